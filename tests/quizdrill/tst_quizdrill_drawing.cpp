// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "tempdatabase.h"
#include "writelog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QSet>
#include <QTest>

using quizdrilltest::DrillWindow;
using Action = DrillWindow::Action;
using store::Scope;

Q_DECLARE_METATYPE(store::Scope)

namespace {
const QString noQuestion = QStringLiteral("对不起，题库中是否没有题目了？");

// The remaining list as the hidden box holds it.
QList<qint64> remainingLines(const DrillWindow &window)
{
    QList<qint64> numbers;
    const QString text = window.remainingBox()->toPlainText();
    if (text.isEmpty())
        return numbers;
    for (const QString &line : text.split(QLatin1Char('\n')))
        numbers.append(line.toLongLong());
    return numbers;
}
} // namespace

// Loading a selection with "确定" and drawing its questions with "出问题", clicked on the window.
class TestDrawing : public QObject
{
    Q_OBJECT
private slots:
    void fiveQuestionsToTheEnd();
    void markedScopeWithNothingMarked();
    void loadingAgainInTheMiddle();
    void typedBankName_data();
    void typedBankName();
    void longBankName_data();
    void longBankName();
    void questionDeletedAfterLoad();
    void questionChangedByTheEditorAfterLoad();
    void loadFailureShowsTheStoreError();
    void fetchFailureShowsNoQuestion();
};

// Five two-line questions go into one bank and one question into another, so the load must count
// only 5. Each draw must show a question not yet asked and take its number out of the remaining
// list. Draw stays enabled until the fifth draw. Drawing alone must show no message and write
// nothing to the store.
void TestDrawing::fiveQuestionsToTheEnd()
{
    testsupport::TempDatabase db;
    QMap<QString, qint64> numberOf; // question text → number
    for (int i = 1; i <= 5; ++i) {
        // The second line checks that a multi-line question comes back from the question box
        // unchanged, so it can be used as a key into numberOf.
        const QString question = QStringLiteral("第%1题\n第二行").arg(i);
        numberOf[question]
            = db.add(QStringLiteral("数学"), question, QStringLiteral("答%1").arg(i));
    }
    db.add(QStringLiteral("语文"), QStringLiteral("别的题库"));
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);

    window.load(QStringLiteral("数学"));
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：5"));
    QCOMPARE(window.counters(), std::make_pair(0, 5));
    const QList<qint64> loaded = remainingLines(window);
    // Compared as sets, since this case only needs the same numbers and not any order.
    QCOMPARE(QSet<qint64>(loaded.begin(), loaded.end()),
             QSet<qint64>(numberOf.begin(), numberOf.end()));
    QVERIFY(window.button(Action::Draw)->isEnabled());
    QVERIFY(window.questionBox()->isHidden());

    QSet<QString> asked;
    for (int i = 1; i <= 5; ++i) {
        window.draw();
        const QString question = window.questionBox()->toPlainText();
        QVERIFY2(numberOf.contains(question), qPrintable(question));
        QVERIFY2(!asked.contains(question), qPrintable(question));
        asked.insert(question);
        QCOMPARE(window.counters(), std::make_pair(i, 5 - i));
        QCOMPARE(window.button(Action::Draw)->isEnabled(), i < 5);
        QVERIFY(window.button(Action::Reveal)->isEnabled());
        QVERIFY(!window.questionBox()->isHidden());
        // The answer is there already, but hidden until asked for.
        QCOMPARE(window.answerBox()->toPlainText(), QStringLiteral("答%1").arg(question.mid(1, 1)));
        QVERIFY(window.answerBox()->isHidden());
        QVERIFY(!remainingLines(window).contains(numberOf[question]));
        QCOMPARE(remainingLines(window).size(), 5 - i);
    }
    QCOMPARE(asked.size(), 5);
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：5"));
    QVERIFY(window.messages.informed.isEmpty());
    QVERIFY(log.writes().isEmpty());
}

// Neither question counts as marked: q1 keeps db.add's default count and q2 has no count at all.
// The selection is therefore empty, yet Draw stays enabled. The first draw reports noQuestion,
// leaves the counters at 0 and disables Draw while Reveal stays enabled.
void TestDrawing::markedScopeWithNothingMarked()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("q1"));
    db.add(QStringLiteral("数学"), QStringLiteral("q2"), {}, {}, std::nullopt);
    DrillWindow window(db);

    window.load(QStringLiteral("数学"), Scope::Marked);
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：0"));
    QCOMPARE(window.counters(), std::make_pair(0, 0));
    QVERIFY(window.button(Action::Draw)->isEnabled());

    window.draw();
    QCOMPARE(window.messages.informed, QStringList { noQuestion });
    QCOMPARE(window.answeredLabel()->text(), QStringLiteral("已答题目：0"));
    QCOMPARE(window.remainingLabel()->text(), QStringLiteral("还剩题目：0"));
    QVERIFY(!window.button(Action::Draw)->isEnabled());
    QVERIFY(window.button(Action::Reveal)->isEnabled());
}

// Loading again halfway through must reset everything. The counters go back to 0 and 5, and the
// remaining list goes back to all numbers in the order they were added. The text boxes, the count
// field and the mark buttons are emptied and hidden, and Reveal is disabled. None of this may
// write to the store.
void TestDrawing::loadingAgainInTheMiddle()
{
    testsupport::TempDatabase db;
    QList<qint64> numbers;
    for (int i = 0; i < 5; ++i)
        numbers.append(db.add(QStringLiteral("数学"), QStringLiteral("q%1").arg(i),
                              QStringLiteral("a"), QStringLiteral("笔记%1").arg(i)));
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    window.draw();
    window.reveal();
    QCOMPARE(window.counters(), std::make_pair(2, 3));
    QVERIFY(!window.noteBox()->toPlainText().isEmpty());
    const int writesBefore = log.writes().size();

    window.load(QStringLiteral("数学"));
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：5"));
    QCOMPARE(window.counters(), std::make_pair(0, 5));
    QCOMPARE(remainingLines(window), numbers);
    for (QPlainTextEdit *box : { window.questionBox(), window.answerBox(), window.noteBox() }) {
        QVERIFY(box->toPlainText().isEmpty());
        QVERIFY(box->isHidden());
    }
    QVERIFY(window.count()->text().isEmpty());
    for (QWidget *w : { static_cast<QWidget *>(window.count()),
                        static_cast<QWidget *>(window.button(Action::Mark)),
                        static_cast<QWidget *>(window.button(Action::ClearMark)) })
        QVERIFY(w->isHidden());
    QVERIFY(window.button(Action::Draw)->isEnabled());
    QVERIFY(!window.button(Action::Reveal)->isEnabled()); // no current question: nothing to reveal
    // Emptying the note box is not an edit of the note.
    QCOMPARE(log.writes().size(), writesBefore);
    QVERIFY(window.messages.informed.isEmpty());

    // The new drill asks all five again.
    QSet<QString> asked;
    for (int i = 0; i < 5; ++i) {
        window.draw();
        asked.insert(window.questionBox()->toPlainText());
    }
    QCOMPARE(asked.size(), 5);
}

// Bank names must match exactly. Quotes and statement-like text match literally, case matters, a
// prefix or a trailing blank matches nothing, and an empty name finds no bank here. Under
// Scope::Marked only q2, whose count is "1", is selected.
void TestDrawing::typedBankName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<int>("total");
    QTest::newRow("exact") << QStringLiteral("数学") << Scope::All << 2;
    QTest::newRow("quotes") << QStringLiteral("it's \"数学\"") << Scope::All << 1;
    QTest::newRow("statement text") << QStringLiteral("x'; DELETE FROM 题; --") << Scope::All << 1;
    QTest::newRow("prefix of a bank") << QStringLiteral("数") << Scope::All << 0;
    QTest::newRow("trailing blank") << QStringLiteral("数学 ") << Scope::All << 0;
    QTest::newRow("other case") << QStringLiteral("ABC") << Scope::All << 0;
    QTest::newRow("lower case") << QStringLiteral("abc") << Scope::All << 1;
    QTest::newRow("marked") << QStringLiteral("数学") << Scope::Marked << 1;
    QTest::newRow("nothing typed") << QString() << Scope::All << 0;
}

void TestDrawing::typedBankName()
{
    QFETCH(QString, typed);
    QFETCH(Scope, scope);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("q1"));
    db.add(QStringLiteral("数学"), QStringLiteral("q2"), {}, {}, QStringLiteral("1"));
    db.add(QStringLiteral("it's \"数学\""), QStringLiteral("q3"));
    db.add(QStringLiteral("x'; DELETE FROM 题; --"), QStringLiteral("q4"));
    db.add(QStringLiteral("abc"), QStringLiteral("q5"));
    DrillWindow window(db);

    // The typed text must stay in the combo box as typed, including the statement-like row.
    window.load(typed, scope);
    QCOMPARE(window.banks()->currentText(), typed);
    QTEST(window.counters().second, "total");
    // All five rows are still there after every load, statement text included.
    QCOMPARE(db.open()->ListAllRows().value().size(), 5);
}

void TestDrawing::longBankName_data()
{
    QTest::addColumn<bool>("pasted"); // else picked from the list with the arrow keys
    QTest::newRow("picked from the list") << false;
    QTest::newRow("pasted into the box") << true;
}

// A bank name longer than a line edit's default limit must reach the load whole. This is tried
// both by choosing it from the list and by pasting it into the editable box. Two questions are
// expected, whereas the "cut" bank holds one.
void TestDrawing::longBankName()
{
    QFETCH(bool, pasted);
    // Beyond what a line edit holds by default (32,767 characters), and a second bank whose name
    // is exactly what a cut would leave: a cut name would load that bank instead.
    const QString cut(32767, QLatin1Char('x'));
    // 32,767 + 8,000 = 40,767 characters, well past the default limit.
    const QString longName = cut + QString(8000, QChar(0x5C3E));
    testsupport::TempDatabase db;
    db.add(QStringLiteral("短"), QStringLiteral("q0"));
    db.add(longName, QStringLiteral("q1"));
    db.add(longName, QStringLiteral("q2"));
    db.add(cut, QStringLiteral("cut"));
    DrillWindow window(db);
    QComboBox *banks = window.banks();
    const int index = banks->findText(longName);
    QVERIFY(index >= 0);

    // Pasting with Ctrl+V replaces the selected text, so the box then holds only the pasted name.
    if (pasted) {
        QGuiApplication::clipboard()->setText(longName);
        banks->lineEdit()->selectAll();
        QTest::keyClick(banks->lineEdit(), Qt::Key_V, Qt::ControlModifier);
    } else {
        banks->setFocus();
        // Home goes to the first item, then Down moves one item per press until the long name's
        // index is reached.
        QTest::keyClick(banks, Qt::Key_Home);
        for (int i = 0; i < index; ++i)
            QTest::keyClick(banks, Qt::Key_Down);
        QCOMPARE(banks->currentIndex(), index);
    }
    // Checked before pressing Load, so a shortened name would fail here rather than at the total.
    QCOMPARE(banks->currentText().size(), longName.size());
    window.press(Action::Load);

    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：2"));
    QSet<QString> asked;
    for (int i = 0; i < 2; ++i) {
        window.draw();
        asked.insert(window.questionBox()->toPlainText());
    }
    QCOMPARE(asked, (QSet<QString> { QStringLiteral("q1"), QStringLiteral("q2") }));
}

// The drawn row is deleted between the load and the draw. The draw must then clear the boxes and
// the count, show no message, and still use up the number, giving counters of 1 and 0. After that,
// revealing, typing a note, marking and clearing must report failures and write nothing. Those
// actions must also leave another bank's row untouched.
void TestDrawing::questionDeletedAfterLoad()
{
    testsupport::TempDatabase db;
    const qint64 number
        = db.add(QStringLiteral("数学"), QStringLiteral("要删的题"), QStringLiteral("答案"),
                 QStringLiteral("笔记"), QStringLiteral("2"));
    const qint64 kept
        = db.add(QStringLiteral("语文"), QStringLiteral("留下的题"), QStringLiteral("答案"),
                 QStringLiteral("旧笔记"), QStringLiteral("1"));
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);

    // A question of another bank on screen first, so the boxes have something to lose.
    window.load(QStringLiteral("语文"));
    window.draw();
    window.load(QStringLiteral("数学"));
    // Filling the note box at the draw wrote nothing.
    const QList<quizdrilltest::RowWrite> before = log.writes();
    QCOMPARE(before, QList<quizdrilltest::RowWrite>());
    QCOMPARE(quizdrilltest::storedRow(db, kept)->note, store::Text(QStringLiteral("旧笔记")));
    // A second connection deletes the row, so the window's loaded list still holds its number.
    QVERIFY(db.open()->DeleteRow(number).ok());
    window.draw();

    for (QPlainTextEdit *box : { window.questionBox(), window.answerBox(), window.noteBox() })
        QVERIFY(box->toPlainText().isEmpty());
    QVERIFY(window.count()->text().isEmpty());
    QVERIFY(window.messages.informed.isEmpty());
    QCOMPARE(window.counters(), std::make_pair(1, 0));

    // Revealing and using the empty boxes writes nothing anywhere.
    window.reveal();
    quizdrilltest::typeText(window.noteBox(), QStringLiteral("x"));
    window.mark();
    window.clearMark();
    // The whole list is compared, so both the texts and their order count.
    QCOMPARE(window.messages.informed,
             (QStringList { QStringLiteral("备注修改失败！\n没有当前题目。"),
                            QStringLiteral("'' is not a valid integer value"),
                            QStringLiteral("标注保存失败！\n没有当前题目。") }));
    QCOMPARE(log.writes(), before);
    QCOMPARE(quizdrilltest::storedRow(db, kept)->note, store::Text(QStringLiteral("旧笔记")));
    QCOMPARE(quizdrilltest::storedRow(db, kept)->count, store::Text(QStringLiteral("1")));
}

// Loading keeps only the numbers, and each draw fetches the row afresh, so an edit made after the
// load shows at the draw. A note edit and a mark must change only the note and the count, never
// the edited question and answer.
void TestDrawing::questionChangedByTheEditorAfterLoad()
{
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("旧题目"),
                                 QStringLiteral("旧答案"), QStringLiteral("笔记"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    QVERIFY(db.open()
                ->ModifyRow(number, QStringLiteral("数学"), QStringLiteral("新题目"),
                            QStringLiteral("新答案"))
                .ok());

    window.draw();
    QCOMPARE(window.questionBox()->toPlainText(), QStringLiteral("新题目"));
    QCOMPARE(window.answerBox()->toPlainText(), QStringLiteral("新答案"));
    window.reveal();
    quizdrilltest::typeText(window.noteBox(), QStringLiteral("！"));
    window.mark();

    // The learner's writes touch only the note and the count: the editor's change stays.
    const auto row = quizdrilltest::storedRow(db, number);
    QCOMPARE(row->question, store::Text(QStringLiteral("新题目")));
    QCOMPARE(row->answer, store::Text(QStringLiteral("新答案")));
    // The drawn note "笔记" has 2 characters; the typed "！" makes 3.
    QCOMPARE(row->note.value_or(QString()).size(), 3);
    QCOMPARE(row->count, store::Text(QStringLiteral("1")));
    QVERIFY(window.messages.informed.isEmpty());
}

// Renaming the table makes every later query on 题 fail. The second load must then show exactly one
// non-empty message and empty the question box and the remaining list. The labels keep the earlier
// 3 total, 1 answered and 2 remaining, and Reveal is disabled.
void TestDrawing::loadFailureShowsTheStoreError()
{
    testsupport::TempDatabase db;
    for (int i = 0; i < 3; ++i)
        db.add(QStringLiteral("数学"), QStringLiteral("q%1").arg(i));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 题 RENAME TO 旧题")));

    window.load(QStringLiteral("数学"));
    QCOMPARE(window.messages.informed.size(), 1);
    QVERIFY(!window.messages.informed.first().isEmpty());
    QVERIFY(window.questionBox()->toPlainText().isEmpty());
    QVERIFY(window.remainingBox()->toPlainText().isEmpty());
    // The counters keep what they showed.
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：3"));
    QCOMPARE(window.counters(), std::make_pair(1, 2));
    QVERIFY(!window.button(Action::Reveal)->isEnabled());
}

// Renaming the table after the load makes the draw's fetch fail. The window shows noQuestion, the
// number is still used up (1 answered, 1 left), and both Draw and Reveal stay enabled.
void TestDrawing::fetchFailureShowsNoQuestion()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("q1"));
    db.add(QStringLiteral("数学"), QStringLiteral("q2"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 题 RENAME TO 旧题")));

    window.draw();
    QCOMPARE(window.messages.informed, QStringList { noQuestion });
    QCOMPARE(window.counters(), std::make_pair(1, 1));
    QVERIFY(window.button(Action::Draw)->isEnabled());
    QVERIFY(window.button(Action::Reveal)->isEnabled());
    QVERIFY(window.questionBox()->toPlainText().isEmpty());
}

// QTEST_MAIN starts a full GUI application, which the widgets and the clipboard used above need.
QTEST_MAIN(TestDrawing)
#include "tst_quizdrill_drawing.moc"
