// SPDX-License-Identifier: GPL-3.0-or-later
#include "seededpicker.h"
#include "tempdatabase.h"
#include "writelog.h"

#include "quizdrill/drill.h"

#include <QTest>

using quizdrill::Draw;
using quizdrill::Drill;
using store::Scope;
using store::ShowingRecord;

// The drill's record of what it showed: one showing each time it moves on from a shown question,
// nothing at the draw itself; and going on with a round left unfinished.
class TestDrillRecords : public QObject
{
    Q_OBJECT
private slots:
    // Each _data slot fills the rows for the slot of the same name that follows it, and QtTest
    // runs that slot once for each row.
    void showingAtEachMoveOn_data();
    void showingAtEachMoveOn();
    void markedWhileShown_data();
    void markedWhileShown();
    void drawWritesNothing();
    void resumeGoesOnWithTheRound();
    void readOnlyFileDrillsWithoutRecord();
};

namespace {

// Reads every showing record through a store of its own, not the drill's. If the file cannot be
// opened it returns an empty list. If reading fails it logs a warning and returns whatever records
// arrived before the failure.
QList<ShowingRecord> showingsOf(const testsupport::TempDatabase &db)
{
    QList<ShowingRecord> records;
    auto store = db.open();
    if (!store)
        return records;
    const store::Status read = store->readShowings([&](const ShowingRecord &record) {
        records.append(record);
        return true;
    });
    if (!read.ok())
        qWarning("%s", qPrintable(read.error().text()));
    return records;
}

} // namespace

// Each row names one way of moving on from the first shown question and says whether its answer
// was revealed first. That flag must match whether the single record carries a revealedAt time.
void TestDrillRecords::showingAtEachMoveOn_data()
{
    QTest::addColumn<QString>("moveOn");
    QTest::addColumn<bool>("reveal");
    QTest::newRow("the next draw") << "draw" << true;
    QTest::newRow("the next draw, answer not seen") << "draw" << false;
    QTest::newRow("a load") << "load" << true;
    QTest::newRow("the window closing") << "leave" << false;
    QTest::newRow("the drill going away") << "destroy" << true;
}

void TestDrillRecords::showingAtEachMoveOn()
{
    QFETCH(QString, moveOn);
    QFETCH(bool, reveal);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"));
    auto store = db.open();
    QVERIFY(store);
    // The seeded picker fixes the draw order, so every row of the table sees the same first
    // question.
    auto drill = std::make_unique<Drill>(*store, quizdrilltest::seededPicker(3));
    // Taken before the load, so the record's shownAt can be checked against the span from this
    // moment to `after`.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QVERIFY(drill->load(QStringLiteral("数学"), Scope::All).ok());
    QVERIFY(drill->round());
    QVERIFY(!drill->recordError());
    const Draw first = drill->draw();
    QCOMPARE(first.outcome, Draw::Outcome::Shown);
    if (reveal)
        drill->reveal();
    // Neither the draw nor the reveal has written a showing yet: the record is written only on
    // moving on.
    QVERIFY(showingsOf(db).isEmpty());

    // For "destroy", resetting the unique_ptr runs the drill's destructor, and that is what must
    // write the record.
    if (moveOn == QLatin1String("draw"))
        drill->draw();
    else if (moveOn == QLatin1String("load"))
        QVERIFY(drill->load(QStringLiteral("数学"), Scope::All).ok());
    else if (moveOn == QLatin1String("leave"))
        drill->leaveQuestion();
    else
        drill.reset();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const QList<ShowingRecord> records = showingsOf(db);
    QCOMPARE(records.size(), 1);
    const ShowingRecord &record = records.first();
    QCOMPARE(record.number, first.row.number);
    QCOMPARE(record.bank, QStringLiteral("数学"));
    // Scope::All is stored under this fixed text, not as the enum value.
    QCOMPARE(record.scope, QStringLiteral("全部"));
    // One millisecond of slack is allowed below `before`.
    QVERIFY(record.shownAt >= before.addMSecs(-1) && record.shownAt <= after);
    QCOMPARE(record.revealedAt.has_value(), reveal);
    if (reveal)
        QVERIFY(*record.revealedAt >= record.shownAt && *record.revealedAt <= after);
    QVERIFY(!record.markedWrong);
    // Moving on twice from the same question records it once.
    if (drill) {
        // Only in the "draw" row is a second question now on show, so leaving it writes a second
        // record (2). In "load" and "leave" nothing is shown any more, and the count stays 1. In
        // "destroy" the drill is gone and this block is skipped.
        drill->leaveQuestion();
        QCOMPARE(showingsOf(db).size(), moveOn == QLatin1String("draw") ? 2 : 1);
    }
}

// Each row is a sequence of presses on the revealed question, with the markedWrong flag the single
// record must end with. The question starts with a count of "1", yet "nothing pressed" expects
// false: the flag follows what was done during this showing, not the stored count.
void TestDrillRecords::markedWhileShown_data()
{
    QTest::addColumn<QStringList>("presses");
    QTest::addColumn<bool>("markedWrong");
    QTest::newRow("nothing pressed") << QStringList {} << false;
    QTest::newRow("marked") << QStringList { "mark" } << true;
    QTest::newRow("marked twice") << QStringList { "mark", "mark" } << true;
    QTest::newRow("marked, undone") << QStringList { "mark", "undo" } << false;
    QTest::newRow("marked twice, one undone") << QStringList { "mark", "mark", "undo" } << true;
    QTest::newRow("marked, cleared") << QStringList { "mark", "clear" } << false;
    QTest::newRow("marked, cleared, clear undone")
        << QStringList { "mark", "clear", "undo" } << true;
    QTest::newRow("cleared only") << QStringList { "clear" } << false;
}

void TestDrillRecords::markedWhileShown()
{
    QFETCH(QStringList, presses);
    QFETCH(bool, markedWrong);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"), {}, {}, QStringLiteral("1"));
    auto store = db.open();
    QVERIFY(store);
    Drill drill(*store);
    QVERIFY(drill.load(QStringLiteral("数学"), Scope::All).ok());
    const Draw drawn = drill.draw();
    QCOMPARE(drawn.outcome, Draw::Outcome::Shown);
    drill.reveal();
    // The count text is carried from call to call. Each of mark, clearMark and undoMark takes the
    // count as shown and returns the count to show next.
    QString shown = *drawn.row.count;
    for (const QString &press : std::as_const(presses)) {
        if (press == QLatin1String("mark"))
            shown = drill.mark(shown).count;
        else if (press == QLatin1String("clear"))
            shown = drill.clearMark(shown).count;
        else
            shown = drill.undoMark(shown).count;
    }
    drill.leaveQuestion();
    const QList<ShowingRecord> records = showingsOf(db);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().markedWrong, markedWrong);
}

// The question's row sees no write from a draw, with the record on.
void TestDrillRecords::drawWritesNothing()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"));
    // The log starts before the store is opened, so any write to a question row from here on is
    // caught.
    quizdrilltest::WriteLog log(db);
    QVERIFY(log.isValid());
    auto store = db.open();
    QVERIFY(store);
    Drill drill(*store);
    QVERIFY(drill.load(QStringLiteral("数学"), Scope::All).ok());
    QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
    QVERIFY(showingsOf(db).isEmpty());
    // The second draw moves on from the first question and so writes its showing. The empty log
    // below shows that this record never touches the question's own row.
    QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
    QCOMPARE(showingsOf(db).size(), 1);
    QCOMPARE(log.writes(), QList<quizdrilltest::RowWrite>());
}

// Five questions, two drawn, then the drill goes away. One of the three left is deleted, which
// leaves two. The resumed round must report total 4, answered 2 and remaining 2.
void TestDrillRecords::resumeGoesOnWithTheRound()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    QList<qint64> numbers;
    for (int i = 0; i < 5; ++i)
        numbers << db.add(QStringLiteral("数学"), QString::number(i));
    QList<qint64> shown;
    qint64 round = 0;
    {
        auto store = db.open();
        Drill drill(*store, quizdrilltest::seededPicker(11));
        QVERIFY(drill.load(QStringLiteral("数学"), Scope::All).ok());
        // Kept so that the resumed drill and every record can be checked against the same round
        // number.
        round = *drill.round();
        for (int i = 0; i < 2; ++i)
            shown << drill.draw().row.number;
        // The second is still shown as the drill goes: it counts as shown.
    }
    // One of those left is deleted meanwhile.
    QList<qint64> left;
    for (const qint64 number : std::as_const(numbers)) {
        // `numbers` was filled in the order the rows were added, so `left` is in that order too.
        // That order is what unfinishedRound's `remaining` is compared against.
        if (!shown.contains(number))
            left << number;
    }
    {
        auto store = db.open();
        // takeLast both picks the row to delete and drops it from `left`, so `left` ends up
        // holding exactly the questions that are still to come.
        QVERIFY(store->DeleteRow(left.takeLast()).ok());
    }

    auto store = db.open();
    // A different seed from the first drill. Only the set of remaining numbers is checked, sorted,
    // not the order in which they are drawn.
    Drill drill(*store, quizdrilltest::seededPicker(5));
    auto offered = drill.unfinishedRound(QStringLiteral("数学"), Scope::All);
    QVERIFY2(offered.ok(), qPrintable(offered.error().text()));
    QVERIFY(offered.value());
    QCOMPARE(offered.value()->remaining, left);
    // The unfinished round belongs to Scope::All, so asking under Scope::Marked finds none.
    QVERIFY(!drill.unfinishedRound(QStringLiteral("数学"), Scope::Marked).value());

    QVERIFY(drill.resume(QStringLiteral("数学"), Scope::All).ok());
    QCOMPARE(drill.round(), std::optional<qint64>(round));
    // The deleted question is counted neither in the total nor in the remaining questions.
    QCOMPARE(drill.total(), qsizetype(2 + left.size()));
    QCOMPARE(drill.answered(), qsizetype(2));
    QCOMPARE(drill.remaining(), qsizetype(left.size()));
    QList<qint64> sortedRemaining = drill.remainingNumbers();
    std::sort(sortedRemaining.begin(), sortedRemaining.end());
    QCOMPARE(sortedRemaining, left);
    while (drill.canAsk())
        QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
    // The last question drawn is still on show and is recorded only by this leave. That makes the
    // 2 + 2 = 4 records that follow.
    drill.leaveQuestion();
    const QList<ShowingRecord> records = showingsOf(db);
    QCOMPARE(records.size(), 2 + left.size());
    for (const ShowingRecord &record : records)
        QCOMPARE(record.round, round);
    // All shown: nothing left to go on with.
    QVERIFY(!drill.unfinishedRound(QStringLiteral("数学"), Scope::All).value());
    // Once every question of the round has been shown, resume fails as well as unfinishedRound
    // offering nothing.
    QVERIFY(!drill.resume(QStringLiteral("数学"), Scope::All).ok());
}

void TestDrillRecords::readOnlyFileDrillsWithoutRecord()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"));
    db.add(QStringLiteral("数学"), QStringLiteral("二"));
    {
        auto store = db.open(); // folds the log into the file
    }
    // Opened in UntrustedSource mode. The checks below show that a drill on this store gets no
    // round and reports a ReadOnly record error.
    auto opened = store::QuestionStore::open(db.settings(),
                                             store::QuestionStore::OpenMode::UntrustedSource);
    QVERIFY(opened.ok());
    Drill drill(*opened.value());
    QVERIFY(drill.load(QStringLiteral("数学"), Scope::All).ok());
    QVERIFY(!drill.round());
    QVERIFY(drill.recordError());
    QCOMPARE(drill.recordError()->kind, store::Error::Kind::ReadOnly);
    QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
    drill.reveal();
    QCOMPARE(drill.draw().outcome, Draw::Outcome::Shown);
    drill.leaveQuestion();
    // Answered still counts both questions, though nothing is recorded.
    QCOMPARE(drill.answered(), qsizetype(2));
    // Replaces the store held in `opened` with a failure value before showingsOf opens the file
    // again.
    opened = store::Error::failed(QString());
    QVERIFY(showingsOf(db).isEmpty());
}

// Runs the tests under a core application with no GUI.
QTEST_GUILESS_MAIN(TestDrillRecords)
#include "tst_quizdrill_records.moc"
