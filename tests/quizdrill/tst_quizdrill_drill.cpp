// SPDX-License-Identifier: GPL-3.0-or-later
#include "seededpicker.h"
#include "tempdatabase.h"
#include "writelog.h"

#include "quizdrill/drill.h"

#include <QSet>
#include <QTest>

using quizdrill::Draw;
using quizdrill::Drill;
using quizdrill::Mark;
using store::Scope;

// Registers the enums so they can be carried in QTest data columns and read back with QFETCH and
// QTEST.
Q_DECLARE_METATYPE(store::Scope)
Q_DECLARE_METATYPE(quizdrill::Mark::Outcome)

// The drill's rules on a real database, without a window.
class TestDrill : public QObject
{
    Q_OBJECT
private slots:
    void selectsExactlyTheBank_data();
    void selectsExactlyTheBank();
    void drawsEveryQuestionOnce();
    void orderIsUniform();
    void states_data();
    void states();
    void questionDeletedAfterLoad();
    void failedFetch();
    void failedLoadDropsTheList();
    void mark_data();
    void mark();
    void failedWritesChangeNothing_data();
    void failedWritesChangeNothing();
    void noteAlreadyStoredIsNotWritten();
};

// The rows cover a bank name with an apostrophe, with quotes and statement text, an empty name and
// a leading blank, all matched literally. A prefix, an unknown name and a "%" wildcard match
// nothing. Under Scope::Marked only rows whose count is neither "0" nor missing are selected: q1
// ("2") in 数学, and q5 ("3") under the empty name.
void TestDrill::selectsExactlyTheBank_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<QList<int>>("rows"); // indexes into the rows added in the test

    const QString math = QStringLiteral("数学");
    QTest::newRow("all") << math << Scope::All << QList<int> { 0, 1, 2 };
    QTest::newRow("marked: neither \"0\" nor missing") << math << Scope::Marked << QList<int> { 1 };
    QTest::newRow("apostrophe") << QStringLiteral("数学'") << Scope::All << QList<int> { 3 };
    QTest::newRow("quotes and semicolon")
        << QStringLiteral("o'brien \"x\"; DROP TABLE 题; --") << Scope::All << QList<int> { 4 };
    QTest::newRow("empty name") << QString() << Scope::All << QList<int> { 5 };
    QTest::newRow("empty name, marked") << QString() << Scope::Marked << QList<int> { 5 };
    QTest::newRow("leading blank is not trimmed")
        << QStringLiteral(" 数学") << Scope::All << QList<int> { 6 };
    QTest::newRow("prefix is no match") << QStringLiteral("数") << Scope::All << QList<int> {};
    QTest::newRow("unknown") << QStringLiteral("物理") << Scope::All << QList<int> {};
    QTest::newRow("wildcard is literal") << QStringLiteral("数%") << Scope::All << QList<int> {};
}

void TestDrill::selectsExactlyTheBank()
{
    QFETCH(QString, bank);
    QFETCH(Scope, scope);
    QFETCH(QList<int>, rows);

    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const QList<qint64> added = {
        db.add(QStringLiteral("数学"), QStringLiteral("q0")),
        db.add(QStringLiteral("数学"), QStringLiteral("q1"), {}, {}, QStringLiteral("2")),
        db.add(QStringLiteral("数学"), QStringLiteral("q2"), {}, {}, std::nullopt),
        db.add(QStringLiteral("数学'"), QStringLiteral("q3")),
        db.add(QStringLiteral("o'brien \"x\"; DROP TABLE 题; --"), QStringLiteral("q4")),
        db.add(QString(), QStringLiteral("q5"), {}, {}, QStringLiteral("3")),
        db.add(QStringLiteral(" 数学"), QStringLiteral("q6")),
    };
    // db.add returns -1 when an insert fails, so every row must have been stored before the
    // selection means anything.
    QVERIFY(!added.contains(-1));

    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(7));
    QVERIFY(drill.load(bank, scope).ok());

    QList<qint64> expected;
    for (int row : rows)
        expected.append(added[row]);
    // The remaining numbers must equal the listed rows in the order they were added.
    QCOMPARE(drill.remainingNumbers(), expected);
    QCOMPARE(drill.total(), expected.size());
    QCOMPARE(drill.answered(), 0);
    // canAsk holds right after a load even when the selection is empty.
    QVERIFY(drill.canAsk());
}

// Five draws must each show a number from bank "B" that was not drawn before. The draw's row must
// carry the same number as current(), and the answered and remaining counters move by one each
// draw. A sixth draw gives NoQuestion without an error, clears current() and leaves the counters
// at 5 and 0.
void TestDrill::drawsEveryQuestionOnce()
{
    testsupport::TempDatabase db;
    QSet<qint64> bank;
    for (int i = 0; i < 5; ++i)
        bank.insert(db.add(QStringLiteral("B"), QStringLiteral("question %1").arg(i)));
    db.add(QStringLiteral("other"), QStringLiteral("not in the bank"));

    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(11));
    QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());

    QSet<qint64> drawn;
    for (int i = 1; i <= 5; ++i) {
        const Draw draw = drill.draw();
        QCOMPARE(draw.outcome, Draw::Outcome::Shown);
        QVERIFY(drill.current());
        QVERIFY(bank.contains(*drill.current()));
        QVERIFY(!drawn.contains(*drill.current()));
        drawn.insert(*drill.current());
        QCOMPARE(draw.row.number, *drill.current());
        QCOMPARE(drill.answered(), i);
        QCOMPARE(drill.remaining(), 5 - i);
        QCOMPARE(drill.canAsk(), i < 5);
        QVERIFY(drill.canSeeAnswer());
    }
    QCOMPARE(drawn, bank);

    const Draw past = drill.draw();
    QCOMPARE(past.outcome, Draw::Outcome::NoQuestion);
    QVERIFY(!past.error);
    QVERIFY(!drill.current());
    QCOMPARE(drill.answered(), 5);
    QCOMPARE(drill.remaining(), 0);
}

// The same drill is loaded and drawn to the end 2000 times. atPlace counts how often each question
// came at each of the five places. Every draw must show a question, and each drill must show all
// five exactly once.
void TestDrill::orderIsUniform()
{
    testsupport::TempDatabase db;
    QList<qint64> bank;
    for (int i = 0; i < 5; ++i)
        bank.append(db.add(QStringLiteral("B"), QStringLiteral("q%1").arg(i)));
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(2024));

    // How often each question came at each place of the drill.
    const int drills = 2000;
    int atPlace[5][5] = {};
    for (int d = 0; d < drills; ++d) {
        QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
        QSet<qint64> seen;
        for (int place = 0; place < 5; ++place) {
            QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
            seen.insert(*drill.current());
            ++atPlace[place][bank.indexOf(*drill.current())];
        }
        QCOMPARE(seen.size(), 5); // none skipped, none repeated
    }

    // Chi-square with 4 degrees of freedom per place; 18.47 is its 99.9 % quantile.
    const double expected = drills / 5.0;
    for (int place = 0; place < 5; ++place) {
        double chiSquare = 0;
        for (int question = 0; question < 5; ++question) {
            const double diff = atPlace[place][question] - expected;
            chiSquare += diff * diff / expected;
        }
        QVERIFY2(chiSquare < 18.47,
                 qPrintable(QStringLiteral("place %1: chi-square %2").arg(place).arg(chiSquare)));
    }
}

void TestDrill::states_data()
{
    // Steps: L load the bank of two, E load an empty selection, D draw, R reveal.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<bool>("canAsk");
    QTest::addColumn<bool>("canSeeAnswer");
    QTest::addColumn<bool>("questionShown");
    QTest::addColumn<bool>("answerShown");
    QTest::addColumn<bool>("over"); // nothing left to draw or to show: only a load goes on

    // Each row gives the flags after the steps. Drawing the last question turns canAsk off, and
    // revealing turns canSeeAnswer off. isOver becomes true only once the last question, or a draw
    // from an empty selection, has been revealed. A second reveal changes nothing, a reveal before
    // any draw does nothing, and any reload returns to the "loaded" state.
    QTest::newRow("no selection") << "" << false << false << false << false << false;
    QTest::newRow("loaded") << "L" << true << false << false << false << false;
    QTest::newRow("asking") << "LD" << true << true << true << false << false;
    QTest::newRow("last asked") << "LDD" << false << true << true << false << false;
    QTest::newRow("revealed") << "LDR" << true << false << true << true << false;
    QTest::newRow("revealed last") << "LDDR" << false << false << true << true << true;
    QTest::newRow("reveal only once") << "LDRR" << true << false << true << true << false;
    QTest::newRow("reload while asking") << "LDL" << true << false << false << false << false;
    QTest::newRow("reload after the end") << "LDDRL" << true << false << false << false << false;
    QTest::newRow("empty selection drawn") << "ED" << false << true << true << false << false;
    QTest::newRow("empty selection drawn, revealed")
        << "EDR" << false << false << true << true << true;
    QTest::newRow("reveal before a draw") << "LR" << true << false << false << false << false;
}

void TestDrill::states()
{
    QFETCH(QString, steps);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("B"), QStringLiteral("q1"));
    db.add(QStringLiteral("B"), QStringLiteral("q2"));
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(3));

    // Runs the steps in order. Only L and E check a result, their load status.
    for (QChar step : steps) {
        switch (step.toLatin1()) {
        case 'L':
            QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
            break;
        case 'E':
            QVERIFY(drill.load(QStringLiteral("B"), Scope::Marked).ok());
            break;
        case 'D':
            drill.draw();
            break;
        case 'R':
            drill.reveal();
            break;
        }
    }
    QTEST(drill.canAsk(), "canAsk");
    QTEST(drill.canSeeAnswer(), "canSeeAnswer");
    QTEST(drill.questionShown(), "questionShown");
    QTEST(drill.answerShown(), "answerShown");
    QTEST(drill.isOver(), "over");
}

// The only row of the bank is deleted after the load. The draw reports Deleted without an error,
// leaves no current question, empties the remaining list and turns canAsk off. With nothing
// current, a note write, a mark and a clear all fail without writing anything.
void TestDrill::questionDeletedAfterLoad()
{
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("B"), QStringLiteral("gone"), QStringLiteral("a"),
                                 QStringLiteral("note"), QStringLiteral("2"));
    quizdrilltest::WriteLog log(db);
    QVERIFY(log.isValid());
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(5));
    QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
    QVERIFY(db.open()->DeleteRow(number).ok());

    const Draw draw = drill.draw();
    QCOMPARE(draw.outcome, Draw::Outcome::Deleted);
    QVERIFY(!draw.error);
    QVERIFY(!drill.current());
    QCOMPARE(drill.remaining(), 0);
    QVERIFY(!drill.canAsk());

    QVERIFY(!drill.writeNote(QStringLiteral("x")).ok());
    QCOMPARE(drill.mark(QStringLiteral("2")).outcome, Mark::Outcome::NotSaved);
    QCOMPARE(drill.clearMark(QStringLiteral("2")).outcome, Mark::Outcome::NotSaved);
    QVERIFY(log.writes().isEmpty());
    // The number was not handed to a new row meanwhile either.
    QVERIFY(!db.open()->FetchQuestion(number).value());
}

void TestDrill::failedFetch()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("B"), QStringLiteral("q1"));
    db.add(QStringLiteral("B"), QStringLiteral("q2"));
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(5));
    QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 题 RENAME TO 旧题")));

    // A fetch that fails reports NoQuestion with the store error attached, which tells it apart
    // from the end of the list (NoQuestion without an error).
    const Draw draw = drill.draw();
    QCOMPARE(draw.outcome, Draw::Outcome::NoQuestion);
    QVERIFY(draw.error);
    QVERIFY(!drill.current());
    // The number is used up all the same, and the counters follow.
    QCOMPARE(drill.answered(), 1);
    QCOMPARE(drill.remaining(), 1);
    QVERIFY(drill.canAsk());
    QVERIFY(drill.canSeeAnswer());
}

// A load that fails after a draw returns its non-empty error text and drops the remaining list and
// the current question. total() keeps the earlier 3. canAsk stays true while canSeeAnswer is
// false, and a note write fails because no question is current.
void TestDrill::failedLoadDropsTheList()
{
    testsupport::TempDatabase db;
    for (int i = 0; i < 3; ++i)
        db.add(QStringLiteral("B"), QStringLiteral("q%1").arg(i));
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(5));
    QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
    QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 题 RENAME TO 旧题")));

    const store::Status loaded = drill.load(QStringLiteral("B"), Scope::All);
    QVERIFY(!loaded.ok());
    QVERIFY(!loaded.error().text().isEmpty());
    QVERIFY(drill.remainingNumbers().isEmpty());
    QVERIFY(!drill.current());
    QCOMPARE(drill.total(), 3);
    QVERIFY(drill.canAsk());
    QVERIFY(!drill.canSeeAnswer());
    QVERIFY(!drill.writeNote(QStringLiteral("x")).ok());
}

void TestDrill::mark_data()
{
    QTest::addColumn<store::Text>("stored");
    QTest::addColumn<Mark::Outcome>("outcome");
    QTest::addColumn<QString>("shown"); // the count box afterwards
    QTest::addColumn<store::Text>("storedAfter");

    using O = Mark::Outcome;
    auto text = [](const char *s) { return store::Text(QString::fromUtf8(s)); };
    QTest::newRow("0") << text("0") << O::Saved << "1" << text("1");
    QTest::newRow("41") << text("41") << O::Saved << "42" << text("42");
    QTest::newRow("negative") << text("-1") << O::Saved << "0" << text("0");
    QTest::newRow("leading zeros dropped") << text("007") << O::Saved << "8" << text("8");
    QTest::newRow("plus sign") << text("+3") << O::Saved << "4" << text("4");
    QTest::newRow("smallest") << text("-2147483648") << O::Saved << "-2147483647"
                              << text("-2147483647");
    QTest::newRow("one below the largest")
        << text("2147483646") << O::Saved << "2147483647" << text("2147483647");
    QTest::newRow("largest does not wrap")
        << text("2147483647") << O::NotANumber << "2147483647" << text("2147483647");
    QTest::newRow("beyond 32 bits")
        << text("2147483648") << O::NotANumber << "2147483648" << text("2147483648");
    QTest::newRow("empty") << text("") << O::NotANumber << "" << text("");
    QTest::newRow("missing") << store::Text() << O::NotANumber << "" << store::Text();
    QTest::newRow("letters") << text("abc") << O::NotANumber << "abc" << text("abc");
    QTest::newRow("fraction") << text("1.5") << O::NotANumber << "1.5" << text("1.5");
    QTest::newRow("hexadecimal") << text("0x10") << O::NotANumber << "0x10" << text("0x10");
    QTest::newRow("full-width digits") << text("３") << O::NotANumber << "３" << text("３");
}

void TestDrill::mark()
{
    QFETCH(store::Text, stored);
    testsupport::TempDatabase db;
    // number > 0 shows the row, with this count, was inserted.
    const qint64 number = db.add(QStringLiteral("B"), QStringLiteral("q"), {}, {}, stored);
    QVERIFY(number > 0);
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(5));
    QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
    const Draw draw = drill.draw();
    QCOMPARE(draw.row.count, stored);

    // Marks with the count exactly as drawn, a missing one passed through store::orEmpty.
    const Mark marked = drill.mark(store::orEmpty(draw.row.count));
    QTEST(marked.outcome, "outcome");
    QTEST(marked.count, "shown");
    QTEST(db.open()->FetchQuestion(number).value()->count, "storedAfter");

    // Clearing works whatever the count held.
    const Mark cleared = drill.clearMark(marked.count);
    QCOMPARE(cleared.outcome, Mark::Outcome::Saved);
    QCOMPARE(cleared.count, QStringLiteral("0"));
    QCOMPARE(db.open()->FetchQuestion(number).value()->count, store::Text(QStringLiteral("0")));
}

void TestDrill::failedWritesChangeNothing_data()
{
    QTest::addColumn<bool>("deleteRow"); // else the database refuses every write
    QTest::newRow("writes refused") << false;
    QTest::newRow("row deleted") << true;
}

// Whether every write is refused or the row is gone, a note write fails and mark and clear report
// NotSaved. Both keep the count they were given ("4"), and the mark carries an error. The row must
// then match the snapshot taken before the failure, or still be missing.
void TestDrill::failedWritesChangeNothing()
{
    QFETCH(bool, deleteRow);
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("B"), QStringLiteral("q"), QStringLiteral("a"),
                                 QStringLiteral("old note"), QStringLiteral("4"));
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(5));
    QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
    QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
    const auto before = db.open()->FetchQuestion(number).value();

    QVERIFY(deleteRow ? db.open()->DeleteRow(number).ok() : db.failWrites());

    QVERIFY(!drill.writeNote(QStringLiteral("new note")).ok());
    const Mark marked = drill.mark(QStringLiteral("4"));
    QCOMPARE(marked.outcome, Mark::Outcome::NotSaved);
    QCOMPARE(marked.count, QStringLiteral("4"));
    QVERIFY(marked.error);
    const Mark cleared = drill.clearMark(QStringLiteral("4"));
    QCOMPARE(cleared.outcome, Mark::Outcome::NotSaved);
    QCOMPARE(cleared.count, QStringLiteral("4"));

    if (deleteRow) {
        QVERIFY(!db.open()->FetchQuestion(number).value());
    } else {
        // Writes are turned back on before the row is read and compared with the snapshot.
        QVERIFY(db.failWrites(false));
        QCOMPARE(db.open()->FetchQuestion(number).value(), before);
    }
}

void TestDrill::noteAlreadyStoredIsNotWritten()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("B"), QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("旧"));
    quizdrilltest::WriteLog log(db);
    QVERIFY(log.isValid());
    auto connection = db.open();
    Drill drill(*connection, quizdrilltest::seededPicker(5));
    QVERIFY(drill.load(QStringLiteral("B"), Scope::All).ok());
    QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);

    // The note the row holds, as drawn and after a write of its own: nothing to write, so nothing
    // can fail either.
    QVERIFY(db.failWrites());
    // "旧" equals the stored note, so no write is tried and the call succeeds even though writes
    // are refused. "新" differs and fails.
    QVERIFY(drill.writeNote(QStringLiteral("旧")).ok());
    QVERIFY(!drill.writeNote(QStringLiteral("新")).ok());
    QVERIFY(db.failWrites(false));
    QVERIFY(drill.writeNote(QStringLiteral("新")).ok());
    QVERIFY(db.failWrites());
    // "新" is now stored, so writing it again succeeds without a write, and the log holds the one
    // write of "新".
    QVERIFY(drill.writeNote(QStringLiteral("新")).ok());
    QVERIFY(db.failWrites(false));
    QCOMPARE(log.notes(), QStringList { QStringLiteral("新") });
}

// Only the drill and the database are used, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestDrill)
#include "tst_quizdrill_drill.moc"
