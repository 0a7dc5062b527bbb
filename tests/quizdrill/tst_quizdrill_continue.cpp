// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "tempdatabase.h"

#include <QTest>

using quizdrilltest::DrillWindow;
using store::Scope;

Q_DECLARE_METATYPE(store::Scope)

// 继续上次（还剩 N 题）: offered right of 确定 when the bank and scope chosen have a round left
// unfinished, and going on with it where the learner stopped.
class TestContinue : public QObject
{
    Q_OBJECT
private slots:
    void continueWhereStopped_data();
    void continueWhereStopped();
    void readOnlyFileSaysSoOnce();
};

namespace {

QPushButton *continueButton(const DrillWindow &window)
{
    return window.control<QPushButton>("continueButton");
}

// Chooses the bank and scope as the learner does, without pressing 确定.
void choose(DrillWindow &window, const QString &bank, Scope scope)
{
    window.banks()->setCurrentText(bank);
    window.click(window.scopeButton(scope));
}

} // namespace

void TestContinue::continueWhereStopped_data()
{
    QTest::addColumn<Scope>("scope");
    QTest::newRow("all questions") << Scope::All;
    QTest::newRow("marked questions") << Scope::Marked;
}

void TestContinue::continueWhereStopped()
{
    QFETCH(Scope, scope);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    for (int i = 0; i < 5; ++i)
        db.add(QStringLiteral("数学"), QString::number(i), QStringLiteral("答"), {},
               QStringLiteral("1"));
    db.add(QStringLiteral("语文"), QStringLiteral("另一个题库"));
    const QString math = QStringLiteral("数学");
    const Scope other = scope == Scope::All ? Scope::Marked : Scope::All;

    {
        DrillWindow window(db);
        QVERIFY(continueButton(window));
        choose(window, math, scope);
        QVERIFY(!continueButton(window)->isVisible());
        window.load(math, scope);
        // A fresh round, nothing shown yet: nothing to go on with.
        QVERIFY(!continueButton(window)->isVisible());
        window.draw();
        window.reveal();
        window.draw();
        QCOMPARE(window.counters(), std::make_pair(2, 3));
        window.form().close();
    }

    DrillWindow window(db);
    choose(window, math, scope);
    QVERIFY(continueButton(window)->isVisible());
    QCOMPARE(continueButton(window)->text(), QStringLiteral("继续上次（还剩 3 题）"));
    // Right of 确定, in the same bar.
    const QPushButton *load = window.button(DrillWindow::Action::Load);
    QCOMPARE(continueButton(window)->parentWidget(), load->parentWidget());
    QVERIFY(continueButton(window)->x() > load->geometry().right());
    // Only for that bank and scope.
    choose(window, math, other);
    QVERIFY(!continueButton(window)->isVisible());
    choose(window, QStringLiteral("语文"), scope);
    QVERIFY(!continueButton(window)->isVisible());
    choose(window, math, scope);
    QVERIFY(continueButton(window)->isVisible());

    window.click(continueButton(window));
    QCOMPARE(window.counters(), std::make_pair(2, 3));
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：5"));
    QCOMPARE(window.remainingBox()->toPlainText().split(QLatin1Char('\n')).size(), 3);
    QVERIFY(window.messages.informed.isEmpty());
    window.draw();
    QCOMPARE(window.counters(), std::make_pair(3, 2));
    window.draw();
    // The showing before is in the round: one fewer left of it.
    QCOMPARE(window.drill().unfinishedRound(math, scope).value()->remaining.size(), 2);
    // 确定 starts afresh, as it always did.
    window.load(math, scope);
    QCOMPARE(window.counters(), std::make_pair(0, 5));
    QVERIFY(!continueButton(window)->isVisible());
}

void TestContinue::readOnlyFileSaysSoOnce()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"));
    {
        auto store = db.open(); // folds the log into the file
    }
    auto opened = store::QuestionStore::open(db.settings(),
                                             store::QuestionStore::OpenMode::UntrustedSource);
    QVERIFY(opened.ok());
    DrillWindow window(std::move(opened).value());
    window.load(QStringLiteral("数学"));
    QCOMPARE(window.messages.informed,
             QStringList { QStringLiteral("题库文件是只读的，这次练习不做记录。") });
    window.draw();
    window.draw();
    window.load(QStringLiteral("数学"));
    QCOMPARE(window.messages.informed.size(), 1);
    QCOMPARE(window.counters(), std::make_pair(0, 2));
}

QTEST_MAIN(TestContinue)
#include "tst_quizdrill_continue.moc"
