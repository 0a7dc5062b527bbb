// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "learnerrole.h"

#include <QTest>

using quizdrilltest::DrillWindow;

// The practice program logged in as a learner's role on the server: everything it writes (notes
// and marks) is stored in the learner's own record, as for the table's owner in 题; 题's own
// note and count stay the owner's.
class TestLearner : public QObject
{
    Q_OBJECT
private slots:
    void notesAndMarksStored();
    void twoLearnersOwnScopes();
};

void TestLearner::notesAndMarksStored()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"),
                                 QStringLiteral("旧"), QStringLiteral("0"));
    testsupport::LearnerRole learner(db);
    QVERIFY(learner.isValid());
    auto opened = store::QuestionStore::open(learner.settings());
    QVERIFY2(opened.ok(), qPrintable(opened.error().text()));

    // What the learner's next program reads.
    const auto ownRow = [&] {
        auto again = store::QuestionStore::open(learner.settings());
        return again.ok() ? again.value()->FetchQuestion(number).value()
                          : std::optional<store::QuestionRow>();
    };
    DrillWindow window(std::move(opened).value());
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    window.noteBox()->moveCursor(QTextCursor::End);
    quizdrilltest::typeText(window.noteBox(), QStringLiteral("记住"));
    // The learner's record starts empty: the owner's note is not theirs.
    QCOMPARE(ownRow()->note, store::Text(QStringLiteral("记住")));
    window.mark();
    window.mark();
    QCOMPARE(ownRow()->count, store::Text(QStringLiteral("2")));
    window.clearMark();
    QCOMPARE(ownRow()->count, store::Text(QStringLiteral("0")));
    QVERIFY2(window.messages.informed.isEmpty(), qPrintable(window.messages.informed.join(u'|')));
    // Nothing of 题 changed, the owner's note and count included.
    const auto row = quizdrilltest::storedRow(db, number);
    QCOMPARE(row->question, store::Text(QStringLiteral("一")));
    QCOMPARE(row->answer, store::Text(QStringLiteral("甲")));
    QCOMPARE(row->note, store::Text(QStringLiteral("旧")));
    QCOMPARE(row->count, store::Text(QStringLiteral("0")));
}

// Two learners drilling one bank on one server: each sees their own notes and their own
// often-wrong scope, never the other's nor the owner's.
void TestLearner::twoLearnersOwnScopes()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    for (const char *question : { "一", "二", "三" })
        QVERIFY(db.add(QStringLiteral("数学"), QString::fromUtf8(question), QStringLiteral("答"),
                       QStringLiteral("老师的"), QStringLiteral("4"))
                > 0);
    testsupport::LearnerRole a(db);
    testsupport::LearnerRole b(db);
    QVERIFY(a.isValid() && b.isValid());
    const auto windowOf = [](const testsupport::LearnerRole &learner) {
        auto opened = store::QuestionStore::open(learner.settings());
        return std::make_unique<DrillWindow>(opened.ok() ? std::move(opened).value() : nullptr);
    };

    // A marks the first question drawn and notes it; B only notes it.
    qint64 drawn = 0;
    {
        auto windowA = windowOf(a);
        windowA->load(QStringLiteral("数学"));
        windowA->draw();
        QVERIFY(windowA->drill().current());
        drawn = *windowA->drill().current();
        QCOMPARE(windowA->noteBox()->toPlainText(), QString());
        quizdrilltest::typeText(windowA->noteBox(), QStringLiteral("甲记"));
        windowA->mark();
        QVERIFY2(windowA->messages.informed.isEmpty(),
                 qPrintable(windowA->messages.informed.join(u'|')));
    }
    {
        auto windowB = windowOf(b);
        windowB->load(QStringLiteral("数学"));
        windowB->draw();
        QCOMPARE(windowB->drill().current(), std::optional<qint64>(drawn));
        QCOMPARE(windowB->noteBox()->toPlainText(), QString());
        quizdrilltest::typeText(windowB->noteBox(), QStringLiteral("乙记"));
    }

    auto windowA = windowOf(a);
    windowA->load(QStringLiteral("数学"), store::Scope::Marked);
    QCOMPARE(windowA->totalLabel()->text(), QStringLiteral("共有题目：1"));
    windowA->draw();
    QCOMPARE(windowA->drill().current(), std::optional<qint64>(drawn));
    QCOMPARE(windowA->noteBox()->toPlainText(), QStringLiteral("甲记"));

    auto windowB = windowOf(b);
    windowB->load(QStringLiteral("数学"), store::Scope::Marked);
    QCOMPARE(windowB->totalLabel()->text(), QStringLiteral("共有题目：0"));
    windowB->load(QStringLiteral("数学"));
    windowB->draw();
    QCOMPARE(windowB->noteBox()->toPlainText(), QStringLiteral("乙记"));

    // The owner's own note and count, untouched.
    const auto row = quizdrilltest::storedRow(db, drawn);
    QCOMPARE(row->note, store::Text(QStringLiteral("老师的")));
    QCOMPARE(row->count, store::Text(QStringLiteral("4")));
}

QTEST_MAIN(TestLearner)
#include "tst_quizdrill_learner.moc"
