// SPDX-License-Identifier: GPL-3.0-or-later
#include "faultvfs.h"
#include "tempdatabase.h"

#include "store/backup.h"
#include "store/questionstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTest>

#include <limits>

using store::BackupFolder;
using store::BackupSettings;
using store::DatabaseCopy;
using testsupport::Backend;
using testsupport::TempDatabase;

// Backups of a SQLite database: copies that are whole while another program writes, the rule of
// which stay, a disk short of room, and the automatic backup before the first write; and the
// restore of every row, numbers kept, on both backends.
class TestBackup : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these private slots in the order declared here, and each slot with a matching
    // name_data slot runs once per row that slot adds, with the row's values read back by QFETCH.
    void copyHoldsAPrefixOfAnotherProgramsWrites();
    void copyNeverOverwritesAndLeavesNothingWhenStopped();
    void copyOfWhatIsNoDatabase_data();
    void copyOfWhatIsNoDatabase();
    void fullDiskDuringCopy();
    void shortDiskSkipsTheBackup();
    void keepRule_data();
    void keepRule();
    void pruneRemovesOnlyOldBackups_data();
    void pruneRemovesOnlyOldBackups();
    void anHourOld_data();
    void anHourOld();
    void automaticBackupHoldsTheRowsBeforeTheWrite();
    void automaticBackupThatCannotBeMadeIsToldOnce();
    void replaceAllRowsKeepsNumbers_data();
    void replaceAllRowsKeepsNumbers();
    void replaceAllRowsFailsWhole_data();
    void replaceAllRowsFailsWhole();
    void replaceAllRowsHoldsNumbersToTheImportsBound_data();
    void replaceAllRowsHoldsNumbersToTheImportsBound();

private:
    static QList<store::QuestionRow> rowsOf(const QString &file);
    static QStringList filesIn(const QString &folder);
};

// Opens the file in the store's UntrustedSource mode and returns every row. It returns an empty
// list when the file cannot be opened or fails checkIntegrity, so a torn or damaged copy fails the
// callers' size and list comparisons.
QList<store::QuestionRow> TestBackup::rowsOf(const QString &file)
{
    store::ConnectionSettings settings;
    settings.fileName = file;
    auto db = store::QuestionStore::open(settings, store::QuestionStore::OpenMode::UntrustedSource);
    if (!db.ok()) {
        // The open error is printed here because the caller only sees an empty list and could not
        // tell why.
        qWarning("%s", qPrintable(db.error().text()));
        return {};
    }
    if (!db.value()->checkIntegrity().ok())
        return {};
    return db.value()->ListAllRows().value();
}

// Files only, hidden ones included, so a leftover dot-file or partial copy still shows up.
// Directories are not listed. The default QDir sort is by name, so newer timestamped backup names
// come last.
QStringList TestBackup::filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// The writer writes round after round over the same rows, a note and then a count per row. A copy
// of one moment holds the rows up to some row in round r and the rest in round r - 1, never a
// row of a later round before one of an earlier.
void TestBackup::copyHoldsAPrefixOfAnotherProgramsWrites()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    // Large enough for a copy to take many steps.
    const QString filler(1500, QChar(u'题'));
    constexpr int kRows = 40;
    // Number of the first row added; the writer is told to start its rounds there.
    qint64 first = 0;
    {
        auto store = db.open();
        QVERIFY(store);
        // All 3000 rows go in through one inTransaction call. The lambda stops at the first
        // failing add and returns its status, and the .ok() check sees it.
        QVERIFY(store
                    ->inTransaction([&] {
                        for (int i = 0; i < 3000; ++i) {
                            auto added = store->AddRow(QStringLiteral("库"), filler, filler);
                            if (!added.ok())
                                return added.status();
                            if (i == 0)
                                first = added.value();
                        }
                        return store::Status();
                    })
                    .ok());
    }

    QProcess writer;
    // The writer gets the database path, the first row number, how many rows to touch (kRows), a
    // further count and the prefix its notes begin with. The regex below reads the round number
    // back out of such a note.
    writer.start(QStringLiteral(WRITER_PATH),
                 { db.path(), QString::number(first), QString::number(kRows), QStringLiteral("30"),
                   QStringLiteral("写") });
    QVERIFY(writer.waitForStarted());
    int copies = 0;
    int duringWrites = 0;
    const QRegularExpression round(QStringLiteral("^写 第(\\d+)轮$"));
    // Without an event loop the process's state changes only in a wait.
    const auto running = [&writer] {
        return !writer.waitForFinished(0) && writer.state() != QProcess::NotRunning;
    };
    // At least three copies are taken, and copying goes on for as long as the writer runs. This
    // makes early copies overlap its writes and lets the last ones see its final state.
    while (copies < 3 || running()) {
        // Sampled before the copy begins. A copy counts as taken during writes only if the writer
        // was still running when it started.
        const bool writing = running();
        // Each copy gets a fresh name because DatabaseCopy::begin refuses a target that already
        // exists.
        const QString target = QDir(db.dir()).filePath(QStringLiteral("copy%1.DLL").arg(copies));
        auto copy = DatabaseCopy::begin(db.path(), target);
        QVERIFY2(copy.ok(), qPrintable(copy.error().text()));
        const store::Status ran = copy.value()->run();
        QVERIFY2(ran.ok(), qPrintable(ran.error().text()));
        ++copies;
        duringWrites += writing ? 1 : 0;

        const QList<store::QuestionRow> rows = rowsOf(target);
        // Every copy must hold all 3000 rows. rowsOf gives an empty list for a copy that fails the
        // integrity check, so a torn copy fails here.
        QCOMPARE(rows.size(), 3000);
        int previous = INT_MAX;
        int lowest = INT_MAX;
        int highest = -1;
        // Only the first kRows rows, in the order ListAllRows gives them, are the writer's. Along
        // them the round may only stay or fall: rounds 5,5,4,4 pass, but 4,5 fails. A note that
        // does not match yields -1, which fits after any round. previous starts at INT_MAX so the
        // first row is always accepted.
        for (int i = 0; i < kRows; ++i) {
            const store::QuestionRow &row = rows[i];
            const auto match = round.match(store::orEmpty(row.note));
            const int r = match.hasMatch() ? match.captured(1).toInt() : -1;
            QVERIFY2(r <= previous,
                     qPrintable(QStringLiteral("row %1 is of round %2 after %3")
                                    .arg(row.number)
                                    .arg(r)
                                    .arg(previous)));
            previous = r;
            lowest = std::min(lowest, r);
            highest = std::max(highest, r);
            // The count follows its note: of the same round, or still of the one before.
            const QStringList counts { QString::number(std::max(r, 0)),
                                       QString::number(std::max(r - 1, 0)) };
            // For a note of round 3 the count must be "3" or "2". For r of 0 or -1 both entries
            // are "0", so a row the writer has not reached yet must still have count "0".
            QVERIFY2(counts.contains(store::orEmpty(row.count)),
                     qPrintable(QStringLiteral("row %1: note of round %2, count %3")
                                    .arg(row.number)
                                    .arg(r)
                                    .arg(store::orEmpty(row.count))));
        }
        // Rounds seen in one copy differ by at most one. For example, rounds 3 and 4 pass, but 2
        // and 4 fail, and an unwritten row (-1) beside round 1 fails.
        QVERIFY(highest - lowest <= 1);
        // Removed once checked, so copies do not pile up in the folder.
        QFile::remove(target);
    }
    // The loop exits only after running() reported false, so the writer must be done by now.
    QCOMPARE(writer.state(), QProcess::NotRunning);
    // Every write of the other program went through, none refused as locked.
    QVERIFY2(writer.exitStatus() == QProcess::NormalExit && writer.exitCode() == 0,
             writer.readAllStandardError().constData());
    // Without a copy that started while the writer ran, none of the checks above says anything
    // about copying during writes.
    QVERIFY2(duringWrites >= 1, "no copy was taken while the other program wrote");
    qInfo("%d copies, %d of them while the other program wrote", copies, duringWrites);
}

void TestBackup::copyNeverOverwritesAndLeavesNothingWhenStopped()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    for (int i = 0; i < 200; ++i)
        db.add(QStringLiteral("库"), QString(2000, QChar(u'问')));
    const QString folder = QDir(db.dir()).filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = QDir(folder).filePath(QStringLiteral("copy.DLL"));

    {
        // A file the user owns stands at the target. begin must refuse it with the
        // will-not-overwrite message and leave its bytes alone.
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
    }
    auto refused = DatabaseCopy::begin(db.path(), target);
    QVERIFY(!refused.ok());
    QVERIFY(refused.error().message.contains(QStringLiteral("不会覆盖")));
    // Cleared so that the next begin calls are accepted.
    QFile::remove(target);

    // Stopped midway by its progress, and given up before it ran: nothing left either way.
    auto stopped = DatabaseCopy::begin(db.path(), target);
    QVERIFY(stopped.ok());
    int steps = 0;
    // The callback ignores both progress numbers and returns false at its first call, since steps
    // becomes 1 and 1 < 1 fails. run must then fail and leave the folder empty.
    const store::Status s = stopped.value()->run([&](qint64, qint64) { return ++steps < 1; });
    QVERIFY(!s.ok());
    QCOMPARE(filesIn(folder), QStringList());
    {
        // begin alone already puts a file into the folder, as the next check shows. Destroying the
        // copy object without running it must remove that file.
        auto abandoned = DatabaseCopy::begin(db.path(), target);
        QVERIFY(abandoned.ok());
        QVERIFY(!filesIn(folder).isEmpty());
    }
    QCOMPARE(filesIn(folder), QStringList());
    // Neither the refused, stopped nor abandoned copy changed the source: all 200 rows are still
    // there.
    QCOMPARE(rowsOf(db.path()).size(), 200);
}

// Three sources that are not databases. The first is missing altogether, the second is plain text,
// and the third has the 16-byte SQLite header followed by 4080 bytes of filler, 4096 bytes in all.
void TestBackup::copyOfWhatIsNoDatabase_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("text") << QByteArray("所属题库,题目\n库,问\n") << true;
    QTest::newRow("a SQLite header and garbage")
        << (QByteArray("SQLite format 3\0", 16) + QByteArray(4080, '\xab')) << true;
}

void TestBackup::copyOfWhatIsNoDatabase()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("db.DLL"));
    if (exists) {
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    const QString target = dir.filePath(QStringLiteral("copy.DLL"));
    auto copy = DatabaseCopy::begin(source, target);
    // The failure may come from begin or from run, so the status is taken from whichever step
    // failed.
    store::Status status = copy.ok() ? copy.value()->run() : copy.status();
    // Assigning an Error destroys the held copy object here. Its cleanup has therefore run before
    // the folder is inspected.
    copy = store::Error();
    QVERIFY(!status.ok());
    QVERIFY(status.error().message.contains(QStringLiteral("无法备份")));
    QVERIFY(!QFileInfo::exists(target));
    // Only the source remains, if it existed, and no partial target or other side file is left.
    QCOMPARE(filesIn(dir.path()),
             exists ? QStringList { QStringLiteral("db.DLL") } : QStringList());
    // The source's bytes must be exactly as written, so a failed backup never alters what it read.
    if (exists) {
        QFile file(source);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void TestBackup::fullDiskDuringCopy()
{
    auto *vfs = testsupport::FaultVfs::install();
    QVERIFY(vfs);
    TempDatabase db;
    QVERIFY(db.isValid());
    for (int i = 0; i < 300; ++i)
        db.add(QStringLiteral("库"), QString(1000, QChar(u'问')));
    const QList<store::QuestionRow> before = rowsOf(db.path());
    const QString folder = QDir(db.dir()).filePath(QStringLiteral("backups"));

    // The disk fills at the 1st, 5th and 40th file operation of the copy. Armed persistently, the
    // fault stays until disarm, so every later operation of that kind fails too.
    for (const int nth : { 1, 5, 40 }) {
        store::ConnectionSettings settings = db.settings();
        // A fresh BackupFolder each round. Its settings hold the folder, a keep count of 10, and
        // backups turned on.
        BackupFolder backups(settings, BackupSettings { folder, 10, true });
        // A zero reserve keeps the free-space check, tested below, from refusing the start, so the
        // fault is what stops the copy.
        backups.setReserve(0);
        auto copy = backups.start(db.path(), QDateTime::currentDateTime());
        QVERIFY2(copy.ok(), qPrintable(copy.error().text()));
        vfs->arm(testsupport::FaultVfs::Fault::DiskFull, nth, true);
        const store::Status ran = copy.value()->run();
        const int injected = vfs->injectedSinceArm();
        vfs->disarm();
        QVERIFY(injected > 0);
        QVERIFY(!ran.ok());
        QVERIFY2(ran.error().message.contains(QStringLiteral("磁盘已满")),
                 qPrintable(ran.error().text()));
        // After each failed copy the folder holds nothing, not even a partial file.
        QCOMPARE(filesIn(folder), QStringList());
    }
    // All three faulted copies together left the source's rows unchanged.
    QCOMPARE(rowsOf(db.path()), before);
}

void TestBackup::shortDiskSkipsTheBackup()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("库"), QStringLiteral("问"));
    const QString folder = QDir(db.dir()).filePath(QStringLiteral("backups"));
    BackupFolder backups(db.settings(), BackupSettings { folder, 10, true });
    // prepare makes the folder, so QStorageInfo below measures the disk the folder is on.
    QVERIFY(backups.prepare().ok());
    // Whatever this disk has, a backup would leave less than this free, even when other programs
    // free some of it meanwhile.
    backups.setReserve(QStorageInfo(folder).bytesAvailable() + (qint64(1) << 40));
    auto copy = backups.start(db.path(), QDateTime::currentDateTime());
    QVERIFY(!copy.ok());
    QVERIFY2(copy.error().message.contains(QStringLiteral("磁盘空间不足")),
             qPrintable(copy.error().text()));
    // The refusal is a single line of text.
    QVERIFY(!copy.error().message.contains(u'\n'));
    // A refused start creates no file at all.
    QCOMPARE(filesIn(folder), QStringList());

    // With the reserve back at zero the same folder object makes exactly one backup.
    backups.setReserve(0);
    auto made = backups.start(db.path(), QDateTime::currentDateTime());
    QVERIFY(made.ok());
    QVERIFY(made.value()->run().ok());
    QCOMPARE(filesIn(folder).size(), 1);
}

void TestBackup::keepRule_data()
{
    // Ages of the backups, in hours before noon of the day of the prune; which of them stay.
    QTest::addColumn<QList<int>>("ages");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QList<int>>("kept");

    QList<int> twelve;
    for (int i = 0; i < 12; ++i)
        twelve << i;
    // Twelve backups, one per hour for the last twelve hours, with keep 10. Hours 0 to 9 stay, and
    // 10 and 11 go.
    QTest::newRow("twelve today: the ten newest") << twelve << 10 << twelve.mid(0, 10);
    QList<int> daily;
    for (int day = 0; day < 40; ++day)
        daily << day * 24;
    // One backup a day at noon for days 0 to 39, with keep 3. All 30 within 30 days (0 to 696
    // hours) stay even though keep is 3, and days 30 to 39 go.
    QTest::newRow("one a day for 40 days: the last 30 days") << daily << 3 << daily.mid(0, 30);
    // Keep 1 with three backups five days back, at 122, 123 and 124 hours, all on one calendar
    // day. The newest backup stays, and of that old day only the 122-hour one, its latest.
    QTest::newRow("several on one old day: its newest")
        << QList<int> { 0, 5 * 24 + 2, 5 * 24 + 3, 5 * 24 + 4 } << 1
        << QList<int> { 0, 5 * 24 + 2 };
    QList<int> old;
    for (int day = 40; day < 55; ++day)
        old << day * 24;
    // Fifteen backups, all older than 30 days (days 40 to 54). Only the count rule applies, so
    // days 40 to 49 stay.
    QTest::newRow("older than 30 days: only the newest ten") << old << 10 << old.mid(0, 10);
    QTest::newRow("nothing to remove") << QList<int> { 1, 30 } << 10 << QList<int> { 1, 30 };
}

void TestBackup::keepRule()
{
    QFETCH(QList<int>, ages);
    QFETCH(int, keep);
    QFETCH(QList<int>, kept);
    QTemporaryDir dir;
    store::ConnectionSettings database;
    database.fileName = dir.filePath(QStringLiteral("db.DLL"));
    const QString folder = dir.filePath(QStringLiteral("backups"));
    const BackupFolder backups(database, BackupSettings { folder, keep, true });
    QVERIFY(backups.prepare().ok());
    // A fixed moment at noon makes every age land on a known name and calendar day.
    const QDateTime now(QDate(2026, 12, 17), QTime(12, 0));
    QStringList expected;
    for (const int age : ages) {
        // The files are all created now, so only the time nameFor writes into each name tells
        // their ages apart.
        const QString name = backups.nameFor(now.addSecs(-3600LL * age));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kept.contains(age))
            expected << QFileInfo(name).fileName();
    }
    // None of ours: another database's backups, and files of the user.
    const QStringList foreign { QStringLiteral("other-20261101-100000.DLL"),
                                QStringLiteral("db-notes.DLL"), QStringLiteral("说明.txt") };
    for (const QString &name : foreign) {
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // prune must remove exactly the backups the rule drops. The foreign files stay, as the check
    // below requires.
    QVERIFY(backups.prune(now).ok());
    expected << foreign;
    QStringList left = filesIn(folder);
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
}

void TestBackup::pruneRemovesOnlyOldBackups_data()
{
    // The folder before the prune at noon of 17 December 2026, one backup just made at that
    // moment besides. A name "name@h" is a file last written h hours before noon (a day before
    // unless said).
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("keep");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("removed");

    // Ten names one hour after now (13:00:00 to 13:00:09). With keep 10 and the made backup there
    // are 11 files, yet none goes because future names do not count.
    QStringList laterToday;
    for (int i = 0; i < 10; ++i)
        laterToday << QStringLiteral("db-20261217-13%1.DLL").arg(i, 4, 10, QLatin1Char('0'));
    QTest::newRow("ten named later today")
        << QStringLiteral("db.DLL") << 10 << laterToday << QStringList();
    // A name five seconds ahead, with keep 1, is still not removed.
    QTest::newRow("keep=1, one named seconds ahead")
        << QStringLiteral("db.DLL") << 1 << QStringList { QStringLiteral("db-20261217-120005.DLL") }
        << QStringList();
    // A name from the future counts for nothing: the real ones go by the rule as if it were not
    // there.
    QTest::newRow("a name from the future beside real ones")
        << QStringLiteral("db.DLL") << 2
        << QStringList { QStringLiteral("db-20261218-090000.DLL"),
                         QStringLiteral("db-20261217-110000.DLL"),
                         QStringLiteral("db-20261217-100000.DLL") }
        << QStringList { QStringLiteral("db-20261217-100000.DLL") };
    QTest::newRow("keep=1, an older one of today goes")
        << QStringLiteral("db.DLL") << 1 << QStringList { QStringLiteral("db-20261217-110000.DLL") }
        << QStringList { QStringLiteral("db-20261217-110000.DLL") };
    // Names that do not fit the backup pattern stay, even when their files are 48 hours old.
    // Examples are a missing .DLL, a missing timestamp, or text after .partial.
    QTest::newRow("files that are not backups")
        << QStringLiteral("db.DLL") << 1
        << QStringList { QStringLiteral("db-notes.partial@48"), QStringLiteral("db-notes.DLL"),
                         QStringLiteral("db-20261217-120000.partial@48"),
                         QStringLiteral("db.DLL.partial@48"),
                         QStringLiteral("db-20261101-100000.DLL.partial.txt@48") }
        << QStringList();
    // Matching is case-sensitive: names that differ only in case from a backup of db.DLL stay.
    QTest::newRow("names in another case")
        << QStringLiteral("db.DLL") << 1
        << QStringList { QStringLiteral("DB-Thesis.Partial@48"),
                         QStringLiteral("DB-20261101-100000.DLL"),
                         QStringLiteral("db-20261101-100000.dll"),
                         QStringLiteral("db-20261101-100000.DLL.PARTIAL@48") }
        << QStringList();
    // The database's name is taken literally, not as a glob. "x-..." stays, while
    // "*-20261101-100000.DLL" is a real backup of "*.DLL" and goes under keep 1.
    QTest::newRow("wildcard characters in the database's name")
        << QStringLiteral("*.DLL") << 1
        << QStringList { QStringLiteral("thesis-final.partial@48"),
                         QStringLiteral("x-20261101-100000.DLL"),
                         QStringLiteral("*-20261101-100000.DLL") }
        << QStringList { QStringLiteral("*-20261101-100000.DLL") };
    // Brackets are literal too: "a-..." is not a backup of "[a].DLL".
    QTest::newRow("a character class in the database's name")
        << QStringLiteral("[a].DLL") << 1
        << QStringList { QStringLiteral("a-notes.partial@48"),
                         QStringLiteral("a-20261101-100000.DLL") }
        << QStringList();
    // A partial file of another database stays whatever its age.
    QTest::newRow(".partial files of other names")
        << QStringLiteral("db.DLL") << 1
        << QStringList { QStringLiteral("other-20261101-100000.DLL.partial@48"),
                         QStringLiteral("db-20261101-100000.DLL.partial@48"),
                         QStringLiteral("db-20261217-110000.DLL.partial@1") }
        // A copy killed midway a day ago is ours; one an hour old may still be written.
        << QStringList { QStringLiteral("db-20261101-100000.DLL.partial") };
}

void TestBackup::pruneRemovesOnlyOldBackups()
{
    QFETCH(QString, database);
    QFETCH(int, keep);
    QFETCH(QStringList, present);
    QFETCH(QStringList, removed);
    QTemporaryDir dir;
    store::ConnectionSettings settings;
    settings.fileName = dir.filePath(database);
    const QString folder = dir.filePath(QStringLiteral("backups"));
    const BackupFolder backups(settings, BackupSettings { folder, keep, true });
    QVERIFY(backups.prepare().ok());
    const QDateTime now(QDate(2026, 12, 17), QTime(12, 0));
    QStringList expected;
    for (const QString &entry : present) {
        // For example, "db-notes.partial@48" gives the file "db-notes.partial" with a time 48
        // hours back. A name without "@" is dated 24 hours back.
        const qsizetype at = entry.indexOf(u'@');
        const QString name = at < 0 ? entry : entry.left(at);
        const int hours = at < 0 ? 24 : entry.mid(at + 1).toInt();
        QFile file(QDir(folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The modification time carries the age here, which is what the prune goes by for partial
        // files.
        QVERIFY(file.setFileTime(now.addSecs(-3600LL * hours), QFileDevice::FileModificationTime));
        if (!removed.contains(name))
            expected << name;
    }
    // The backup just made is handed to prune, and it must be among the files left.
    const QString made = backups.nameFor(now);
    {
        QFile file(made);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    expected << QFileInfo(made).fileName();
    QVERIFY(backups.prune(now, made).ok());
    QStringList left = filesIn(folder);
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
}

void TestBackup::anHourOld_data()
{
    QTest::addColumn<QList<qint64>>("agesSecs");
    QTest::addColumn<bool>("recent");
    QTest::newRow("none") << QList<qint64>() << false;
    // Ages in seconds before now. One backup 59 minutes old is enough, and the 5000-second one
    // does not change that.
    QTest::newRow("59 minutes") << QList<qint64> { 59 * 60, 5000 } << true;
    // A single backup 61 minutes old is not recent.
    QTest::newRow("61 minutes") << QList<qint64> { 61 * 60 } << false;
    // The clock was put back: a backup of the future says nothing of the last hour.
    QTest::newRow("from the future") << QList<qint64> { -600 } << false;
    // The future one is ignored, and the 59-minute one behind it still counts.
    QTest::newRow("a recent one behind one from the future")
        << QList<qint64> { -600, 59 * 60 } << true;
}

void TestBackup::anHourOld()
{
    QFETCH(QList<qint64>, agesSecs);
    QFETCH(bool, recent);
    QTemporaryDir dir;
    store::ConnectionSettings database;
    database.fileName = dir.filePath(QStringLiteral("题库.DLL"));
    // Default settings, and a database name with non-ASCII characters in it.
    const BackupFolder backups(database, BackupSettings());
    QVERIFY(backups.prepare().ok());
    const QDateTime now = QDateTime::currentDateTime();
    for (const qint64 age : agesSecs) {
        // A positive age is in the past. Only the file's name carries the time.
        QFile file(backups.nameFor(now.addSecs(-age)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(backups.recent(now), recent);
}

void TestBackup::automaticBackupHoldsTheRowsBeforeTheWrite()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("库"), QStringLiteral("问"), QStringLiteral("答"),
                                 QStringLiteral("旧的备注"));
    db.add(QStringLiteral("另一库"), QStringLiteral("问二"));
    const QString folder = QDir(db.dir()).filePath(QStringLiteral("备份"));
    auto store = db.open();
    QVERIFY(store);
    QStringList notices;
    // Notices are collected so the test can require that no backup error was reported.
    store->keepBackups(BackupSettings { folder, 10, true },
                       [&](const QString &text) { notices << text; });
    // Turning backups on makes none by itself.
    QCOMPARE(filesIn(folder), QStringList());

    // The first write of the run backs up before writing. waitForBackup lets the file be checked
    // at once.
    QVERIFY(store->WriteNote(number, QStringLiteral("新的备注")).ok());
    store->waitForBackup();
    QStringList made = filesIn(folder);
    QCOMPARE(made.size(), 1);
    QList<store::QuestionRow> copy = rowsOf(QDir(folder).filePath(made.first()));
    QCOMPARE(copy.size(), 2);
    // The backup holds the note as it was before this write.
    QCOMPARE(copy.first().note, store::Text(QStringLiteral("旧的备注")));

    // Later writes of the run, and a bank operation within the hour, make none.
    QVERIFY(store->WriteCount(number, QStringLiteral("3")).ok());
    QVERIFY(store->renameBank(QStringLiteral("另一库"), QStringLiteral("第三库")).ok());
    store->waitForBackup();
    QCOMPARE(filesIn(folder), made);

    // An hour on, a bank operation backs up first: the copy still has the old bank.
    const QString older = QDir(folder).filePath(
        made.first().replace(QRegularExpression(QStringLiteral("-\\d{8}-\\d{6}")),
                             QDateTime::currentDateTime().addSecs(-2 * 3600).toString(
                                 QStringLiteral("-yyyyMMdd-HHmmss"))));
    QVERIFY(QFile::rename(QDir(folder).filePath(filesIn(folder).first()), older));
    QVERIFY(store->deleteBank(QStringLiteral("第三库")).ok());
    store->waitForBackup();
    made = filesIn(folder);
    // Both backups are there, and the name sort puts the newer one last.
    QCOMPARE(made.size(), 2);
    copy = rowsOf(QDir(folder).filePath(made.last()));
    QCOMPARE(copy.size(), 2);
    // The bank still has its old name in the new copy, so the copy was made before deleteBank.
    QCOMPARE(copy.last().bank, store::Text(QStringLiteral("第三库")));
    // The new copy also holds the note written earlier in the run.
    QCOMPARE(copy.first().note, store::Text(QStringLiteral("新的备注")));
    // Any notice posted to the event loop is delivered here before the check.
    QCoreApplication::processEvents();
    QCOMPARE(notices, QStringList());
}

void TestBackup::automaticBackupThatCannotBeMadeIsToldOnce()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("库"), QStringLiteral("问"));
    // A folder that cannot be made, even by root: a file stands in its way.
    const QString blocker = QDir(db.dir()).filePath(QStringLiteral("挡路"));
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto store = db.open();
    QVERIFY(store);
    QStringList notices;
    // Backups are turned on but pointed beneath the blocking file.
    store->keepBackups(BackupSettings { blocker + QStringLiteral("/backups"), 10, true },
                       [&](const QString &text) { notices << text; });
    // The writes themselves still succeed even though the backup cannot be made.
    QVERIFY(store->WriteNote(number, QStringLiteral("一")).ok());
    QVERIFY(store->renameBank(QStringLiteral("库"), QStringLiteral("新库")).ok());
    QVERIFY(store->renameBank(QStringLiteral("新库"), QStringLiteral("库")).ok());
    store->waitForBackup();
    QCoreApplication::processEvents();
    // Three writes and bank operations, yet one notice only.
    QCOMPARE(notices.size(), 1);
    // The notice opens with a line saying the automatic backup was not made, and names the path
    // that failed.
    QVERIFY2(notices.first().startsWith(QStringLiteral("没有做成自动备份。\n")),
             qPrintable(notices.first()));
    QVERIFY(notices.first().contains(blocker));
    // The note written while the backup failed is there.
    QCOMPARE(store->FetchQuestion(number).value()->note, store::Text(QStringLiteral("一")));

    // Turned off, nothing is tried at all.
    auto quiet = db.open();
    QVERIFY(quiet);
    QStringList none;
    // The third setting false turns backups off.
    quiet->keepBackups(BackupSettings { blocker + QStringLiteral("/backups"), 10, false },
                       [&](const QString &text) { none << text; });
    QVERIFY(quiet->deleteBank(QStringLiteral("库")).ok());
    QCoreApplication::processEvents();
    QCOMPARE(none, QStringList());
}

void TestBackup::replaceAllRowsKeepsNumbers_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

void TestBackup::replaceAllRowsKeepsNumbers()
{
    QFETCH(Backend, backend);
    if (backend == Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no test server (scripts/test-postgres)");
    TempDatabase source;
    QVERIFY(source.isValid());
    QList<qint64> numbers;
    // Six rows over two banks. Row 2 has no note and row 3 no count, so empty values are restored
    // too.
    for (int i = 0; i < 6; ++i)
        numbers << source.add(QStringLiteral("库%1").arg(i % 2), QStringLiteral("问%1").arg(i),
                              QStringLiteral("答"),
                              i == 2 ? store::Text() : store::Text(QStringLiteral("注%1").arg(i)),
                              i == 3 ? store::Text() : store::Text(QString::number(i)));
    // Gaps, and a number higher than any the target gave out.
    QVERIFY(source.execute(QStringLiteral("DELETE FROM 题 WHERE 编号 IN (?, ?)"),
                           { numbers[1], numbers[4] }));
    QVERIFY(
        source.execute(QStringLiteral("UPDATE 题 SET 编号 = 5000 WHERE 编号 = ?"), { numbers[5] }));

    TempDatabase target(backend);
    QVERIFY(target.isValid());
    // Nine rows of the target that the restore must replace.
    for (int i = 0; i < 9; ++i)
        target.add(QStringLiteral("别的库"), QStringLiteral("别的问%1").arg(i));
    auto from = source.open();
    auto into = target.open();
    QVERIFY(from && into);
    auto replaced = into->replaceAllRows(*from);
    QVERIFY2(replaced.ok(), qPrintable(replaced.error().text()));
    // The value is the number of rows restored: the four left in the source.
    QCOMPARE(replaced.value(), 4);
    const QList<store::QuestionRow> expected = from->ListAllRows().value();
    QCOMPARE(into->ListAllRows().value(), expected);
    // The highest restored number, 5000, is kept as it was.
    QCOMPARE(expected.last().number, 5000);
    // Numbers go on above every number seen, the restored ones included.
    auto added = into->AddRow(QStringLiteral("库"), QStringLiteral("新题"), QStringLiteral("答"));
    QVERIFY(added.ok());
    QVERIFY(added.value() > 5000);
}

void TestBackup::replaceAllRowsFailsWhole_data()
{
    // Runs on the same two backends.
    replaceAllRowsKeepsNumbers_data();
}

void TestBackup::replaceAllRowsFailsWhole()
{
    QFETCH(Backend, backend);
    if (backend == Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no test server (scripts/test-postgres)");
    TempDatabase source;
    QVERIFY(source.isValid());
    for (int i = 0; i < 50; ++i)
        source.add(QStringLiteral("库"), QStringLiteral("问%1").arg(i));
    TempDatabase target(backend);
    QVERIFY(target.isValid());
    for (int i = 0; i < 5; ++i)
        target.add(QStringLiteral("旧库"), QStringLiteral("旧问%1").arg(i));
    auto from = source.open();
    auto into = target.open();
    QVERIFY(from && into);
    const QList<store::QuestionRow> before = into->ListAllRows().value();
    // Writes to the target fail from here on, so the restore meets a failure partway.
    QVERIFY(target.failWrites());
    auto replaced = into->replaceAllRows(*from);
    // Writes are turned back on before any check, since a failing QVERIFY returns at once and
    // would leave them off.
    QVERIFY(target.failWrites(false));
    QVERIFY(!replaced.ok());
    // The message says the rows were not restored.
    QVERIFY2(replaced.error().message.contains(QStringLiteral("没有恢复")),
             qPrintable(replaced.error().text()));
    // A failed restore leaves every old row in place.
    QCOMPARE(into->ListAllRows().value(), before);
}

void TestBackup::replaceAllRowsHoldsNumbersToTheImportsBound_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<qint64>("number"); // of one row of the backup
    QTest::addColumn<bool>("restored");
    const std::pair<const char *, Backend> backends[]
        = { { "sqlite", Backend::Sqlite }, { "postgresql", Backend::Postgres } };
    for (const auto &[name, backend] : backends) {
        // kLargestNumber itself is restored, while one above it, the 64-bit maximum, 0 and
        // negative numbers are each refused.
        QTest::addRow("%s: the largest number", name) << backend << store::kLargestNumber << true;
        QTest::addRow("%s: one above", name) << backend << store::kLargestNumber + 1 << false;
        QTest::addRow("%s: the largest of 64 bits", name)
            << backend << std::numeric_limits<qint64>::max() << false;
        QTest::addRow("%s: 0", name) << backend << qint64(0) << false;
        QTest::addRow("%s: below 0", name) << backend << qint64(-3) << false;
    }
}

// A restore keeps the numbers an import keeps, and refuses the others: above the bound the
// database would have no number left for the next question added.
void TestBackup::replaceAllRowsHoldsNumbersToTheImportsBound()
{
    QFETCH(Backend, backend);
    QFETCH(qint64, number);
    QFETCH(bool, restored);
    if (backend == Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no test server (scripts/test-postgres)");
    TempDatabase source;
    QVERIFY(source.isValid());
    source.add(QStringLiteral("库"), QStringLiteral("问一"));
    const qint64 high = source.add(QStringLiteral("库"), QStringLiteral("问二"));
    // The second source row takes the number under test.
    QVERIFY(
        source.execute(QStringLiteral("UPDATE 题 SET 编号 = ? WHERE 编号 = ?"), { number, high }));
    TempDatabase target(backend);
    QVERIFY(target.isValid());
    target.add(QStringLiteral("旧库"), QStringLiteral("旧问"));
    auto from = source.open();
    auto into = target.open();
    QVERIFY(from && into);
    const QList<store::QuestionRow> before = into->ListAllRows().value();

    auto replaced = into->replaceAllRows(*from);
    if (restored) {
        QVERIFY2(replaced.ok(), qPrintable(replaced.error().text()));
        QCOMPARE(into->ListAllRows().value(), from->ListAllRows().value());
    } else {
        QVERIFY(!replaced.ok());
        // The refusal names the offending number.
        QVERIFY2(replaced.error().message.contains(QStringLiteral("没有恢复"))
                     && replaced.error().message.contains(QString::number(number)),
                 qPrintable(replaced.error().text()));
        // Nothing of the target changed.
        QCOMPARE(into->ListAllRows().value(), before);
    }
    // A question can still be added, after every number there.
    auto added = into->AddRow(QStringLiteral("库"), QStringLiteral("新题"), QStringLiteral("答"));
    QVERIFY2(added.ok(), qPrintable(added.error().text()));
    // The new number is above the restored number, or, after a refusal, above the target's highest
    // old row.
    QVERIFY(added.value() > (restored ? number : before.last().number));
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
