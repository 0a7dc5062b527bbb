// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "otherwriter.h"
#include "tempdatabase.h"
#include "writelog.h"

#include <QApplication>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <QUuid>

using quizdrilltest::DrillWindow;
using Action = DrillWindow::Action;
using quizdrilltest::RowWrite;
using store::Scope;

// Makes Backend usable as a QTest data column, which needs a registered metatype.
Q_DECLARE_METATYPE(testsupport::Backend)

namespace {
// The fixed first line of the message shown when storing the note fails. markFailed below is the
// same for the wrong-mark count.
const QString noteFailed = QStringLiteral("备注修改失败！");
const QString markFailed = QStringLiteral("标注保存失败！");

} // namespace

// Revealing the answer, the note stored as it is typed, and the wrong marks.
class TestReview : public QObject
{
    Q_OBJECT
private slots:
    void revealShowsAnswerNoteAndCount();
    void countIsReadableButNotTypable();
    void threeMarksThenMarkedScope();
    void clearStoresZero();
    void missingCount();
    void largestCountDoesNotWrap();
    void noteTypedCharacterByCharacter();
    void typingIntoQuestionOrAnswerStoresNothing();
    void drawNeverWrites_data();
    void drawNeverWrites();
    void failedWritesLoseNothing_data();
    void failedWritesLoseNothing();
    void noteFailureShownOncePerRun_data();
    void noteFailureShownOncePerRun();
    void noteFailureBoxGivesFocusBack();
};

// Revealing shows the answer, the note, the count and both mark buttons. It writes nothing.
void TestReview::revealShowsAnswerNoteAndCount()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("1+1=?"), QStringLiteral("2\n就是二"),
           QStringLiteral("别忘了"), QStringLiteral("3"));
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();

    window.reveal();
    QCOMPARE(window.answerBox()->toPlainText(), QStringLiteral("2\n就是二"));
    QCOMPARE(window.noteBox()->toPlainText(), QStringLiteral("别忘了"));
    QCOMPARE(window.count()->text(), QStringLiteral("3"));
    for (QWidget *w :
         { static_cast<QWidget *>(window.answerBox()), static_cast<QWidget *>(window.noteBox()),
           static_cast<QWidget *>(window.count()),
           static_cast<QWidget *>(window.button(Action::Mark)),
           static_cast<QWidget *>(window.button(Action::ClearMark)) })
        QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(window.count()->isReadOnly());
    QVERIFY(!window.button(Action::Reveal)->isEnabled());
    QVERIFY(!window.button(Action::Draw)->isEnabled()); // it was the only question
    QCOMPARE(log.writes(), QList<RowWrite>());

    // The next draw hides them again.
    db.add(QStringLiteral("数学"), QStringLiteral("2+2=?"));
    // The bank is loaded again so that the newly added question is part of the draw. The next draw
    // then hides the revealed parts.
    window.load(QStringLiteral("数学"));
    window.draw();
    QVERIFY(window.answerBox()->isHidden());
    QVERIFY(window.button(Action::Mark)->isHidden());
    QVERIFY(window.button(Action::Reveal)->isEnabled());
}

void TestReview::countIsReadableButNotTypable()
{
    testsupport::TempDatabase db;
    const qint64 number
        = db.add(QStringLiteral("数学"), QStringLiteral("q"), {}, {}, QStringLiteral("88"));
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    QLineEdit *count = window.count();

    // The number is drawn in the text colour of a box that can be used, not in the pale grey of
    // a disabled one: the darkest pixel of the box is nearer the one than the other.
    const QImage image = count->grab().toImage();
    QColor darkest = Qt::white;
    for (int y = 2; y < image.height() - 2; ++y)
        for (int x = 2; x < image.width() - 2; ++x)
            if (qGray(image.pixel(x, y)) < qGray(darkest.rgb()))
                darkest = image.pixelColor(x, y);
    // Sum of the per-channel differences. For example, with a darkest pixel of (30,30,30), a
    // normal text colour of (0,0,0) and a pale one of (120,120,120), the distances are 90 and 270,
    // and the check passes.
    auto distance = [&darkest](const QColor &c) {
        return qAbs(darkest.red() - c.red()) + qAbs(darkest.green() - c.green())
            + qAbs(darkest.blue() - c.blue());
    };
    const QPalette palette = count->palette();
    const QColor normal = palette.color(QPalette::Active, QPalette::Text);
    const QColor pale = palette.color(QPalette::Disabled, QPalette::Text);
    QVERIFY2(distance(normal) < distance(pale), qPrintable(darkest.name()));

    // Still nothing to type into, and no stop on the way with Tab: Shift+Tab from the mark
    // button passes over it.
    QTest::keyClick(count, Qt::Key_5);
    QTest::keyClick(count, Qt::Key_Backspace);
    QTest::keyClick(count, Qt::Key_Delete);
    QCOMPARE(count->text(), QStringLiteral("88"));
    // Focus moves only within an active window, so the key and focus checks below need this.
    QVERIFY(window.activate());
    window.button(Action::Mark)->setFocus();
    QVERIFY(window.button(Action::Mark)->hasFocus());
    // Shift+Tab from the mark button must land on Memo3, the note box, and pass over the count.
    QTest::keyClick(window.button(Action::Mark), Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Memo3"));
    QVERIFY(log.writes().isEmpty());
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("88")));
}

// The draw order is not fixed here, so the loop draws until the question wanted comes up. Added
// without a count, it reveals as "0".
void TestReview::threeMarksThenMarkedScope()
{
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("难题"));
    db.add(QStringLiteral("数学"), QStringLiteral("易题"), {}, {}, QStringLiteral("0"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    do
        window.draw();
    while (window.questionBox()->toPlainText() != QStringLiteral("难题"));
    window.reveal();
    QCOMPARE(window.count()->text(), QStringLiteral("0"));

    // Each mark raises the shown count and the stored count by one, 0→1→2→3, with no message.
    for (int i = 1; i <= 3; ++i) {
        window.mark();
        QCOMPARE(window.count()->text(), QString::number(i));
        QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QString::number(i)));
    }
    QVERIFY(window.messages.informed.isEmpty());

    // The other question's count is "0", so the Marked scope holds only the question just marked.
    window.load(QStringLiteral("数学"), Scope::Marked);
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：1"));
    window.draw();
    QCOMPARE(window.questionBox()->toPlainText(), QStringLiteral("难题"));
    QCOMPARE(window.count()->text(), QStringLiteral("3"));
}

// A question with count "5" is in the Marked scope. Clearing stores "0", and a fresh load of that
// scope finds nothing.
void TestReview::clearStoresZero()
{
    testsupport::TempDatabase db;
    const qint64 number
        = db.add(QStringLiteral("数学"), QStringLiteral("q"), {}, {}, QStringLiteral("5"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"), Scope::Marked);
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：1"));
    window.draw();
    window.reveal();

    window.clearMark();
    QCOMPARE(window.count()->text(), QStringLiteral("0"));
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("0")));
    QVERIFY(window.messages.informed.isEmpty());

    window.load(QStringLiteral("数学"), Scope::Marked);
    QCOMPARE(window.totalLabel()->text(), QStringLiteral("共有题目：0"));
}

void TestReview::missingCount()
{
    testsupport::TempDatabase db;
    // std::nullopt stores no count at all, which the window shows as an empty box.
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("q"), {}, {}, std::nullopt);
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    QVERIFY(window.count()->text().isEmpty());

    // Marking an empty count fails with a message quoting the empty text. Nothing is written, and
    // the box stays empty.
    window.mark();
    QCOMPARE(window.messages.informed,
             QStringList { QStringLiteral("'' is not a valid integer value") });
    QVERIFY(window.count()->text().isEmpty());
    QVERIFY(log.writes().isEmpty());
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text());

    // Clearing still works on a missing count. It stores "0" and adds no message, so the one from
    // the mark stays the only one.
    window.clearMark();
    QCOMPARE(window.count()->text(), QStringLiteral("0"));
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("0")));
    QCOMPARE(window.messages.informed.size(), 1);
}

// 2147483647 is the largest 32-bit signed value. Marking it is refused with a message rather than
// wrapping to a negative number, and no write is made.
void TestReview::largestCountDoesNotWrap()
{
    testsupport::TempDatabase db;
    const qint64 number
        = db.add(QStringLiteral("数学"), QStringLiteral("q"), {}, {}, QStringLiteral("2147483647"));
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();

    window.mark();
    QCOMPARE(window.messages.informed,
             QStringList { QStringLiteral("'2147483647' is not a valid integer value") });
    QCOMPARE(window.count()->text(), QStringLiteral("2147483647"));
    QVERIFY(log.writes().isEmpty());
    QCOMPARE(quizdrilltest::storedRow(db, number)->count,
             store::Text(QStringLiteral("2147483647")));
}

void TestReview::noteTypedCharacterByCharacter()
{
    testsupport::TempDatabase db;
    const qint64 first = db.add(QStringLiteral("数学"), QStringLiteral("q1"));
    db.add(QStringLiteral("数学"), QStringLiteral("q2"));
    quizdrilltest::WriteLog log(db);
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    const qint64 current = *window.drill().current();
    window.reveal();

    // Each keystroke writes the whole note text again. Four characters, Return and two Backspaces
    // give the seven values in `expected`, in order.
    quizdrilltest::typeText(window.noteBox(), QStringLiteral("ab记忆"));
    QTest::keyClick(window.noteBox(), Qt::Key_Return);
    QTest::keyClick(window.noteBox(), Qt::Key_Backspace);
    QTest::keyClick(window.noteBox(), Qt::Key_Backspace);
    const QStringList expected
        = { QStringLiteral("a"),      QStringLiteral("ab"),       QStringLiteral("ab记"),
            QStringLiteral("ab记忆"), QStringLiteral("ab记忆\n"), QStringLiteral("ab记忆"),
            QStringLiteral("ab记") };
    QCOMPARE(log.notes(), expected);
    // Every write goes to the drawn question's row and to no other.
    for (const RowWrite &write : log.writes())
        QCOMPARE(write.number, current);
    QCOMPARE(quizdrilltest::storedRow(db, current)->note, store::Text(QStringLiteral("ab记")));
    QVERIFY(window.messages.informed.isEmpty());

    // Drawing the next question loses nothing of it.
    window.draw();
    QCOMPARE(quizdrilltest::storedRow(db, current)->note, store::Text(QStringLiteral("ab记")));
    // The two questions were added one after the other, so the number of the other is first or
    // first + 1.
    const qint64 other = current == first ? first + 1 : first;
    QCOMPARE(*window.drill().current(), other);
    // q2 has no note, so the box is empty after the draw, while q1's stored note stays as typed.
    QVERIFY(window.noteBox()->toPlainText().isEmpty());
}

void TestReview::typingIntoQuestionOrAnswerStoresNothing()
{
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("题"), QStringLiteral("答"),
                                 QStringLiteral("注"), QStringLiteral("1"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    // The log starts only after the reveal, so only the typing below is watched.
    quizdrilltest::WriteLog log(db); // from here on
    const auto before = quizdrilltest::storedRow(db, number);

    quizdrilltest::typeText(window.questionBox(), QStringLiteral("改题目"));
    quizdrilltest::typeText(window.answerBox(), QStringLiteral("改答案"));
    // 4 is the question's one character plus the three typed. The box takes the keys on screen,
    // yet nothing is stored.
    QCOMPARE(window.questionBox()->toPlainText().size(), 4);
    QVERIFY(window.questionBox()->toPlainText().contains(QStringLiteral("改题目")));
    QVERIFY(window.answerBox()->toPlainText().contains(QStringLiteral("改答案")));
    QVERIFY(log.writes().isEmpty());
    QCOMPARE(quizdrilltest::storedRow(db, number), before);
    QVERIFY(window.messages.informed.isEmpty());
}

void TestReview::drawNeverWrites_data()
{
    // Two questions drawn one after the other; what the note box held before each draw differs
    // from the note drawn in most rows, which is where a write-back would happen.
    QTest::addColumn<store::Text>("note1");
    QTest::addColumn<store::Text>("note2");
    QTest::addColumn<bool>("failing"); // every write to the table fails
    const store::Text same = QStringLiteral("同一条");
    // "empty and missing" sets an empty string against no note at all. "line breaks as stored"
    // keeps a \r\n in the row.
    const QList<std::pair<const char *, std::pair<store::Text, store::Text>>> notes = {
        { "same note twice", { same, same } },
        { "different notes", { QStringLiteral("甲"), QStringLiteral("乙") } },
        { "line breaks as stored", { QStringLiteral("第一行\r\n第二行"), QStringLiteral("乙") } },
        { "no notes", { store::Text(), store::Text() } },
        { "empty and missing", { QString(), store::Text() } },
    };
    // Each case is run twice: once as it is, and once with every write failing, where any write
    // attempt would turn into a message.
    for (const auto &[name, pair] : notes) {
        QTest::addRow("%s", name) << pair.first << pair.second << false;
        QTest::addRow("%s, writes failing", name) << pair.first << pair.second << true;
    }
}

void TestReview::drawNeverWrites()
{
    QFETCH(store::Text, note1);
    QFETCH(store::Text, note2);
    QFETCH(bool, failing);
    testsupport::TempDatabase db;
    const qint64 n1 = db.add(QStringLiteral("数学"), QStringLiteral("q1"), {}, note1);
    const qint64 n2 = db.add(QStringLiteral("数学"), QStringLiteral("q2"), {}, note2);
    const auto before1 = quizdrilltest::storedRow(db, n1);
    const auto before2 = quizdrilltest::storedRow(db, n2);
    quizdrilltest::WriteLog log(db);
    QVERIFY(log.isValid());
    // Failure is switched on after the log starts and before the window exists, so it covers the
    // load and both draws.
    if (failing)
        QVERIFY(db.failWrites());
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    for (int i = 0; i < 2; ++i) {
        window.draw();
        const qint64 current = *window.drill().current();
        // The box still shows the drawn question's own note.
        const QString shown = store::orEmpty(current == n1 ? note1 : note2);
        QCOMPARE(window.noteBox()->toPlainText(),
                 QString(shown).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }

    // No message either: with writes failing, any write a draw attempted would have shown one.
    QCOMPARE(window.messages.informed, QStringList());
    QCOMPARE(log.writes(), QList<RowWrite>());
    // Failure is switched off again before the rows are read back and compared with their state
    // before.
    QVERIFY(db.failWrites(false));
    QCOMPARE(quizdrilltest::storedRow(db, n1), before1);
    QCOMPARE(quizdrilltest::storedRow(db, n2), before2);
}

void TestReview::failedWritesLoseNothing_data()
{
    QTest::addColumn<QString>("action"); // note, mark or clear
    QTest::addColumn<QString>("failure"); // refused, deleted or locked
    QTest::addColumn<QString>("message"); // the fixed first line and the store's reason

    // Each failure name is paired with the reason line the store gives for it. The message is the
    // prefix for the action, then that reason.
    const QList<std::pair<const char *, QString>> reasons = {
        { "refused", QStringLiteral("数据库出错。") },
        { "deleted", QStringLiteral("这道题已不存在（可能已被另一个程序删除）。") },
    };
    const QString notePrefix = noteFailed + QStringLiteral("\n备注没有保存：");
    const QString markPrefix = markFailed + QStringLiteral("\n错题标注没有保存：");
    // Three actions times two failures gives six rows. A seventh row for a lock only covers
    // "mark".
    for (const auto &[failure, reason] : reasons) {
        QTest::addRow("note, %s", failure) << "note" << failure << notePrefix + reason;
        QTest::addRow("mark, %s", failure) << "mark" << failure << markPrefix + reason;
        QTest::addRow("clear, %s", failure) << "clear" << failure << markPrefix + reason;
    }
    // Waits out the store's busy timeout once.
    QTest::newRow("mark, locked by another program")
        << "mark"
        << "locked" << markPrefix + QStringLiteral("题库文件正被其他程序占用，请稍后再试。");
}

void TestReview::failedWritesLoseNothing()
{
    QFETCH(QString, action);
    QFETCH(QString, failure);
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("q"), QStringLiteral("a"),
                                 QStringLiteral("旧笔记"), QStringLiteral("4"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    // Taken after the reveal, so the row compared at the end is as it stood just before the
    // failing write.
    const auto before = quizdrilltest::storedRow(db, number);
    QVERIFY(before);

    std::unique_ptr<testsupport::OtherWriter> other;
    if (failure == QLatin1String("refused"))
        QVERIFY(db.failWrites());
    else if (failure == QLatin1String("deleted"))
        QVERIFY(db.open()->DeleteRow(number).ok());
    else {
        // Another writer holds the file locked until it is released after the action.
        other = std::make_unique<testsupport::OtherWriter>(db.path());
        QVERIFY(other->isLocked());
    }

    if (action == QLatin1String("note"))
        quizdrilltest::typeText(window.noteBox(), QStringLiteral("新"));
    else if (action == QLatin1String("mark"))
        window.mark();
    else
        window.clearMark();
    // Releases the lock, if one was taken, so that the rows can be read back below.
    other.reset();

    // All messages are joined with '|'. A second message would show up as extra text and fail the
    // comparison with the single expected one.
    QTEST(window.messages.informed.join(QLatin1Char('|')), "message");
    // A count that was not stored is not shown as if it were.
    QCOMPARE(window.count()->text(), QStringLiteral("4"));
    // A deleted row stays deleted. In the other cases the row must be byte for byte as it was,
    // including the count "4" and the note.
    if (failure == QLatin1String("deleted")) {
        QVERIFY(!quizdrilltest::storedRow(db, number));
    } else {
        QVERIFY(db.failWrites(false));
        QCOMPARE(quizdrilltest::storedRow(db, number), before);
    }
}

void TestReview::noteFailureShownOncePerRun_data()
{
    QTest::addColumn<testsupport::Backend>("backend");
    QTest::newRow("sqlite") << testsupport::Backend::Sqlite;
    QTest::newRow("postgresql") << testsupport::Backend::Postgres;
}

void TestReview::noteFailureShownOncePerRun()
{
    QFETCH(testsupport::Backend, backend);
    // Without a PostgreSQL server the row is skipped, not failed.
    if (backend == testsupport::Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(backend);
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("q"), QStringLiteral("a"),
                                 QStringLiteral("旧"), QStringLiteral("4"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    QPlainTextEdit *note = window.noteBox();
    // The cursor is put at the end so that the typed text follows the stored note "旧".
    note->moveCursor(QTextCursor::End);
    QVERIFY(db.failWrites());

    // Ten failing keystrokes: one message, every key kept in the box.
    const QString typed = QStringLiteral("一二三四五六七八九十");
    // Each of the ten keystrokes fails to store. Only the first of the run is told, yet every key
    // stays in the box.
    quizdrilltest::typeText(note, typed);
    QCOMPARE(window.messages.informed.size(), 1);
    const QStringList lines = window.messages.informed.first().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), noteFailed);
    QVERIFY2(lines.last().startsWith(QStringLiteral("备注没有保存：")), qPrintable(lines.last()));
    QCOMPARE(note->toPlainText(), QStringLiteral("旧") + typed);
    QCOMPARE(quizdrilltest::storedRow(db, number)->note, store::Text(QStringLiteral("旧")));

    // The next keystroke that can be stored stores all of it and ends the run.
    QVERIFY(db.failWrites(false));
    // One keystroke that stores writes the whole box: "旧", the ten characters and "!". No new
    // message is shown.
    quizdrilltest::typeText(note, QStringLiteral("!"));
    QCOMPARE(window.messages.informed.size(), 1);
    QCOMPARE(quizdrilltest::storedRow(db, number)->note,
             store::Text(QStringLiteral("旧") + typed + QStringLiteral("!")));

    // A later failure is a new run, told again, once.
    QVERIFY(db.failWrites());
    // "ab" and a Backspace make three failing writes. That is a new run, which brings one more
    // message, identical to the first.
    quizdrilltest::typeText(note, QStringLiteral("ab"));
    QTest::keyClick(note, Qt::Key_Backspace);
    QCOMPARE(window.messages.informed.size(), 2);
    QCOMPARE(window.messages.informed.last(), window.messages.informed.first());
    QVERIFY(db.failWrites(false));
    // The stored note is still the one from the last successful write.
    QCOMPARE(quizdrilltest::storedRow(db, number)->note,
             store::Text(QStringLiteral("旧") + typed + QStringLiteral("!")));
}

void TestReview::noteFailureBoxGivesFocusBack()
{
    // The real message box this time, answered as soon as it shows.
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("B"), QStringLiteral("q"), QStringLiteral("a"),
                                 QStringLiteral("旧"), QStringLiteral("4"));
    auto connection = db.open();
    QVERIFY(connection);
    // Built directly with BoxMessages, so a failure opens a real modal message box instead of
    // being collected in a list.
    quizdrill::Drill drill(*connection, quizdrilltest::seededPicker(1));
    desktop::BoxMessages boxes;
    quizdrill::TForm1 form(drill, boxes);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto *bank = form.findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    bank->lineEdit()->selectAll();
    QTest::keyClicks(bank->lineEdit(), "B");
    // Clicks these three buttons in this order. The note box must be visible afterwards.
    for (const char *name : { "Button5", "Button1", "Button2" })
        QTest::mouseClick(form.findChild<QPushButton *>(QLatin1String(name)), Qt::LeftButton);
    auto *note = form.findChild<QPlainTextEdit *>(QStringLiteral("Memo3"));
    QVERIFY(note->isVisible());
    note->setFocus();
    note->moveCursor(QTextCursor::End);
    QVERIFY(db.failWrites());

    QStringList shown;
    // With a zero interval the timer also fires inside the modal box's own event loop. It then
    // records the active box's text and accepts it.
    QTimer answer;
    answer.setInterval(0);
    connect(&answer, &QTimer::timeout, [&shown] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown.append(box->text());
            box->accept();
        }
    });
    answer.start();
    quizdrilltest::typeText(note, QStringLiteral("abcdefghij"));
    answer.stop();

    // Ten failing keystrokes, one box, as in the run rule above.
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown.first().startsWith(noteFailed + QLatin1Char('\n')));
    // After the box closes, the form must be the active window again, with focus back in the note
    // box.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), note);
    QCOMPARE(note->toPlainText(), QStringLiteral("旧abcdefghij"));
    QVERIFY(db.failWrites(false));
    // All ten characters stay in the box, while the stored note is still the old one.
    QCOMPARE(quizdrilltest::storedRow(db, number)->note, store::Text(QStringLiteral("旧")));
}

// A full QApplication, since these tests create widgets.
QTEST_MAIN(TestReview)
#include "tst_quizdrill_review.moc"
