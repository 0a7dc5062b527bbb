// SPDX-License-Identifier: GPL-3.0-or-later
// Drilling without the mouse: F2 to F5 press the four buttons of a drill from anywhere in the
// window, Enter in the bank box loads, and the focus waits where the next step is.
#include "drillwindow.h"
#include "tempdatabase.h"
#include "writelog.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using quizdrilltest::DrillWindow;
using Action = DrillWindow::Action;

namespace {
// How far the drill has got when the key is pressed.
enum class Stage { Started, Loaded, Drawn, Revealed };
} // namespace
Q_DECLARE_METATYPE(Stage)
Q_DECLARE_METATYPE(store::Scope)

class TestDrillKeys : public QObject
{
    Q_OBJECT
private slots:
    void keyPressesItsButton_data();
    void keyPressesItsButton();
    void keysTypeNothingIntoTheNote();
    void enterInTheBankBoxLoads();
    void wholeBankByKeyboardAlone();
    void enterAfterTheLastAnswerWritesNothing_data();
    void enterAfterTheLastAnswerWritesNothing();
    void tooltipsNameTheKeys_data();
    void tooltipsNameTheKeys();
};

void TestDrillKeys::keyPressesItsButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Action>("action");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<bool>("pressed"); // whether the button is pressed, or nothing happens

    QTest::newRow("F2 出问题, bank loaded")
        << int(Qt::Key_F2) << Action::Draw << Stage::Loaded << true;
    QTest::newRow("F2 出问题, no bank loaded: disabled")
        << int(Qt::Key_F2) << Action::Draw << Stage::Started << false;
    QTest::newRow("F3 看答案, question drawn")
        << int(Qt::Key_F3) << Action::Reveal << Stage::Drawn << true;
    QTest::newRow("F3 看答案, nothing drawn: disabled")
        << int(Qt::Key_F3) << Action::Reveal << Stage::Loaded << false;
    QTest::newRow("F4 错题标注, answer shown")
        << int(Qt::Key_F4) << Action::Mark << Stage::Revealed << true;
    QTest::newRow("F4 错题标注, answer not shown: hidden")
        << int(Qt::Key_F4) << Action::Mark << Stage::Drawn << false;
    QTest::newRow("F5 清除标注, answer shown")
        << int(Qt::Key_F5) << Action::ClearMark << Stage::Revealed << true;
    QTest::newRow("F5 清除标注, answer not shown: hidden")
        << int(Qt::Key_F5) << Action::ClearMark << Stage::Drawn << false;
}

void TestDrillKeys::keyPressesItsButton()
{
    QFETCH(int, key);
    QFETCH(Action, action);
    QFETCH(Stage, stage);
    QFETCH(bool, pressed);
    testsupport::TempDatabase db;
    const qint64 first = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("1"),
                                std::nullopt, QStringLiteral("2"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("2"), std::nullopt,
           QStringLiteral("2"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    if (stage >= Stage::Loaded)
        window.load(QStringLiteral("数学"));
    if (stage >= Stage::Drawn)
        window.draw();
    if (stage >= Stage::Revealed)
        window.reveal();
    const std::pair<int, int> counters = window.counters();
    QSignalSpy clicked(window.button(action), &QPushButton::clicked);

    // Pressed wherever the focus is: here in the bank box, as a learner leaves it.
    window.banks()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

    QCOMPARE(clicked.count(), pressed ? 1 : 0);
    // What a click does, or nothing at all.
    if (action == Action::Draw)
        QCOMPARE(window.counters(), pressed ? std::make_pair(1, 1) : counters);
    if (action == Action::Reveal)
        QCOMPARE(window.answerBox()->isVisible(), pressed);
    if (action == Action::Mark || action == Action::ClearMark) {
        // The question on screen is the one the key marks.
        const qint64 shown
            = window.questionBox()->toPlainText() == QStringLiteral("一") ? first : first + 1;
        const QString expected = !pressed
            ? QStringLiteral("2")
            : (action == Action::Mark ? QStringLiteral("3") : QStringLiteral("0"));
        QCOMPARE(store::orEmpty(quizdrilltest::storedRow(db, shown)->count), expected);
        QCOMPARE(window.count()->text(), expected);
    }
}

void TestDrillKeys::keysTypeNothingIntoTheNote()
{
    testsupport::TempDatabase db;
    const qint64 first = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("1"),
                                std::nullopt, QStringLiteral("0"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("2"), std::nullopt,
           QStringLiteral("0"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    // After 看答案, with a question still to come, the note box has the focus: the learner
    // types at once.
    const qint64 number
        = window.questionBox()->toPlainText() == QStringLiteral("一") ? first : first + 1;
    QVERIFY(window.noteBox()->hasFocus());
    QTest::keyClick(window.noteBox(), Qt::Key_Space);
    QTest::keyClick(window.noteBox(), Qt::Key_A);
    QTest::keyClick(window.noteBox(), Qt::Key_F4);
    QTest::keyClick(window.noteBox(), Qt::Key_Space);
    // A plain Space is a space; F4 marked the question and typed nothing.
    QCOMPARE(window.noteBox()->toPlainText(), QStringLiteral(" a "));
    const std::optional<store::QuestionRow> stored = quizdrilltest::storedRow(db, number);
    QCOMPARE(stored->note, store::Text(QStringLiteral(" a ")));
    QCOMPARE(stored->count, store::Text(QStringLiteral("1")));
    QVERIFY(window.noteBox()->hasFocus());
}

void TestDrillKeys::enterInTheBankBoxLoads()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("语文"), QStringLiteral("一"), QStringLiteral("1"));
    db.add(QStringLiteral("语文"), QStringLiteral("二"), QStringLiteral("2"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    QLineEdit *bank = window.banks()->lineEdit();
    bank->setFocus();
    bank->selectAll();
    quizdrilltest::typeText(bank, QStringLiteral("语文"));
    QSignalSpy loaded(window.button(Action::Load), &QPushButton::clicked);
    // Keys go where the focus is: the box, which hands them to its line edit.
    QCOMPARE(QApplication::focusWidget(), window.banks());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(window.counters(), std::make_pair(0, 2));
    // The next step is a draw.
    QVERIFY(window.button(Action::Draw)->hasFocus());
}

void TestDrillKeys::wholeBankByKeyboardAlone()
{
    testsupport::TempDatabase db;
    QList<qint64> numbers;
    for (int i = 1; i <= 6; ++i)
        numbers.append(db.add(QStringLiteral("英语"), QStringLiteral("题%1").arg(i),
                              QStringLiteral("答%1").arg(i), std::nullopt, QStringLiteral("0")));
    DrillWindow window(db);
    QVERIFY(window.activate());
    // Type the bank, Enter; then for each question: Enter on 出问题, Enter on 看答案, a note
    // typed straight away, F4 for the odd ones, F2 for the next.
    QLineEdit *bank = window.banks()->lineEdit();
    bank->setFocus();
    bank->selectAll();
    quizdrilltest::typeText(bank, QStringLiteral("英语"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QSet<QString> asked;
    for (int step = 0; step < 6; ++step) {
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused);
        if (step == 0) {
            QCOMPARE(focused, window.button(Action::Draw));
            QTest::keyClick(focused, Qt::Key_Return);
        } else {
            QTest::keyClick(focused, Qt::Key_F2);
        }
        asked.insert(window.questionBox()->toPlainText());
        QCOMPARE(QApplication::focusWidget(), window.button(Action::Reveal));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(window.answerBox()->isVisible());
        if (step < 5) {
            QCOMPARE(QApplication::focusWidget(), window.noteBox());
        } else {
            // The last answer ends the drill: the focus waits on 确定 for the next one, and the
            // note is a click away.
            QCOMPARE(QApplication::focusWidget(), window.button(Action::Load));
            QTest::mouseClick(window.noteBox()->viewport(), Qt::LeftButton);
            QCOMPARE(QApplication::focusWidget(), window.noteBox());
        }
        QTest::keyClicks(window.noteBox(), QStringLiteral("n%1").arg(step));
        if (step % 2 == 1)
            QTest::keyClick(window.noteBox(), Qt::Key_F4);
    }
    // Every question asked once, the drill is over, and every note and mark is stored.
    QCOMPARE(asked.size(), 6);
    QCOMPARE(window.counters(), std::make_pair(6, 0));
    QVERIFY(!window.button(Action::Draw)->isEnabled());
    int marked = 0;
    QSet<QString> notes;
    for (qint64 number : numbers) {
        const std::optional<store::QuestionRow> row = quizdrilltest::storedRow(db, number);
        marked += row->count == store::Text(QStringLiteral("1"));
        notes.insert(store::orEmpty(row->note));
    }
    QCOMPARE(marked, 3);
    QCOMPARE(notes, (QSet<QString> { "n0", "n1", "n2", "n3", "n4", "n5" }));
    QVERIFY(window.messages.informed.isEmpty());
}

void TestDrillKeys::enterAfterTheLastAnswerWritesNothing_data()
{
    QTest::addColumn<int>("questions"); // in the bank, none of them marked
    QTest::addColumn<store::Scope>("scope");
    QTest::addColumn<int>("drawn"); // what the drill asks
    QTest::newRow("bank of three") << 3 << store::Scope::All << 3;
    QTest::newRow("bank of one") << 1 << store::Scope::All << 1;
    // 出问题 finds nothing and says so; 看答案 still shows the empty boxes.
    QTest::newRow("nothing marked") << 2 << store::Scope::Marked << 0;
}

// Enter, the key that drew and revealed every question, after the last answer: it lands in no
// note, and starts the drill again.
void TestDrillKeys::enterAfterTheLastAnswerWritesNothing()
{
    QFETCH(int, questions);
    QFETCH(store::Scope, scope);
    QFETCH(int, drawn);
    testsupport::TempDatabase db;
    for (int i = 1; i <= questions; ++i)
        db.add(QStringLiteral("英语"), QStringLiteral("题%1").arg(i), QStringLiteral("答%1").arg(i),
               std::nullopt, QStringLiteral("0"));
    quizdrilltest::WriteLog log(db);
    QVERIFY(log.isValid());
    DrillWindow window(db);
    QVERIFY(window.activate());
    auto *over = window.control<QLabel>("drillOverLabel");
    QVERIFY(over);
    window.click(window.scopeButton(scope));
    QLineEdit *bank = window.banks()->lineEdit();
    bank->setFocus();
    bank->selectAll();
    quizdrilltest::typeText(bank, QStringLiteral("英语"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    // Enter on 出问题, Enter on 看答案, F2 for the next, to the end.
    for (int step = 0; step < qMax(drawn, 1); ++step) {
        QVERIFY(!over->isVisible());
        QTest::keyClick(QApplication::focusWidget(), step == 0 ? Qt::Key_Return : Qt::Key_F2);
        QCOMPARE(QApplication::focusWidget(), window.button(Action::Reveal));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    QCOMPARE(window.counters(), std::make_pair(drawn, 0));
    // The end is said where the learner looks for the next step, and the focus waits on 确定.
    QVERIFY(over->isVisible());
    QVERIFY2(over->text().startsWith(QStringLiteral("本轮练完了")), qPrintable(over->text()));
    QCOMPARE(QApplication::focusWidget(), window.button(Action::Load));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(log.writes(), QList<quizdrilltest::RowWrite>());
    QCOMPARE(window.noteBox()->toPlainText(), QString());
    // The same selection loaded again: the next drill starts.
    QCOMPARE(window.counters(), std::make_pair(0, drawn));
    QVERIFY(!over->isVisible());
    QCOMPARE(QApplication::focusWidget(), window.button(Action::Draw));
    QCOMPARE(window.messages.informed,
             drawn == 0 ? QStringList { QStringLiteral("对不起，题库中是否没有题目了？") }
                        : QStringList());
}

void TestDrillKeys::tooltipsNameTheKeys_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("tip");
    QTest::newRow("出问题") << Action::Draw << "出问题（F2）";
    QTest::newRow("看答案") << Action::Reveal << "看答案（F3）";
    QTest::newRow("错题标注") << Action::Mark << "点1下标注增加1并自动更新。\n快捷键：F4";
    QTest::newRow("清除标注") << Action::ClearMark << "将标注置0\n快捷键：F5";
    QTest::newRow("确定") << Action::Load << "确定（在题库框中按 Enter）";
}

void TestDrillKeys::tooltipsNameTheKeys()
{
    QFETCH(Action, action);
    QFETCH(QString, tip);
    testsupport::TempDatabase db;
    DrillWindow window(db);
    QCOMPARE(window.button(action)->toolTip(), tip);
}

QTEST_MAIN(TestDrillKeys)
#include "tst_quizdrill_drillkeys.moc"
