// SPDX-License-Identifier: GPL-3.0-or-later
#include "quizbankrun.h"
#include "tempdatabase.h"

#include "store/questionstore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using testsupport::Backend;
using testsupport::TempDatabase;

// Registers Backend with the meta-type system so it can be a QTest data column and fetched with
// QFETCH.
Q_DECLARE_METATYPE(Backend)

// quizbank export --records as a user runs it: the record of drills as CSV.
class TestRecordsCli : public QObject
{
    Q_OBJECT
private slots:
    void exportRecords_data();
    void exportRecords();
    void exportRecordsRefused_data();
    void exportRecordsRefused();
    void backupThenRestoreCarriesRecords();
};

namespace {

// Gives the file's bytes, or the marker "(missing)" when it cannot be opened, so a test can tell a
// missing file from an empty one.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The expected first line: the UTF-8 byte-order mark, then the column titles, ended by CRLF like
// every row.
const QByteArray kHeader = "\xef\xbb\xbf学员,轮次,所属题库,范围,编号,出题时间,看答案时间,标错\r\n";

} // namespace

void TestRecordsCli::exportRecords_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<bool>("drilled");
    QTest::newRow("file") << Backend::Sqlite << true;
    // With no showings the export must still be written, holding only the header.
    QTest::newRow("file never drilled") << Backend::Sqlite << false;
    QTest::newRow("server") << Backend::Postgres << true;
}

void TestRecordsCli::exportRecords()
{
    QFETCH(Backend, backend);
    QFETCH(bool, drilled);
    if (backend == Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(backend);
    QVERIFY(db.isValid());
    // The bank name holds a comma and double quotes to exercise the CSV quoting: it must come out
    // as "数学, ""初二""", inner quotes doubled and the whole cell quoted.
    const QString bank = QStringLiteral("数学, \"初二\"");
    const qint64 first = db.add(bank, QStringLiteral("一"));
    const qint64 second = db.add(bank, QStringLiteral("二"));
    qint64 round = 0;
    if (drilled) {
        auto store = db.open();
        QVERIFY(store);
        // The Marked scope is what the range column shows as 常错 in the expected rows.
        round = store->startRound(bank, store::Scope::Marked).value();
        const QDateTime shown
            = QDateTime::fromString(QStringLiteral("2026-12-17T21:55:00.123Z"), Qt::ISODateWithMs);
        // The answer was seen 4500 ms after the question, so the expected times are 21:55:00.123Z
        // and 21:55:04.623Z; the last field marks the question wrong, written as 1.
        QVERIFY(store->recordShowing({ round, second, shown, shown.addMSecs(4500), true }).ok());
        // The clock went back: the order stays that of the showings.
        QVERIFY(
            store->recordShowing({ round, first, shown.addDays(-1), std::nullopt, false }).ok());
    }

    QTemporaryDir dir;
    QStringList args { QStringLiteral("export"), QStringLiteral("--records"),
                       QStringLiteral("记录.csv") };
    // A file database is named with --from; a server one is reached through a settings file
    // written into the working directory, which is why quizbank.ini may stay there below.
    if (backend == Backend::Sqlite)
        args << QStringLiteral("--from") << db.path();
    else
        QVERIFY(!db.writeSettingsFile(dir.path()).isEmpty());
    const auto r = testsupport::runQuizbank(args, dir.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The summary line carries the number of showings exported, 2 or 0.
    QVERIFY2(
        r.out.contains(QStringLiteral("已把 %1 条练习记录导出到“记录.csv”").arg(drilled ? 2 : 0)),
        qPrintable(r.out));

    QByteArray expected = kHeader;
    if (drilled) {
        // The learner cell is empty for a file database and holds the settings' user name for the
        // server.
        const QByteArray learner
            = backend == Backend::Sqlite ? QByteArray() : db.settings().user.toUtf8();
        const QByteArray lead = "\"" + learner + "\"," + QByteArray::number(round)
            + ",\"数学, \"\"初二\"\"\",\"常错\",";
        expected += lead + QByteArray::number(second)
            + ",2026-12-17T21:55:00.123Z,2026-12-17T21:55:04.623Z,1\r\n";
        // This showing has no answer time, so that cell is empty, and it was not marked, so the
        // last cell is 0.
        expected += lead + QByteArray::number(first) + ",2026-12-16T21:55:00.123Z,,0\r\n";
    }
    QCOMPARE(contentOf(QDir(dir.path()).filePath(QStringLiteral("记录.csv"))), expected);
    // Nothing else is left in the folder: the temporary file became the export.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("记录.csv"));
    left.removeAll(QStringLiteral("quizbank.ini"));
    QCOMPARE(left, QStringList());
}

void TestRecordsCli::exportRecordsRefused_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("fileThere");
    QTest::addColumn<QString>("said");
    // Each case must fail with a nonzero code and the given text on standard error; --bank and
    // --format are options that --records refuses to be combined with.
    QTest::newRow("file already there") << QStringList {} << true << QStringLiteral("已存在");
    QTest::newRow("with --bank") << QStringList { "--bank", "数学" } << false
                                 << QStringLiteral("--records 不能和");
    QTest::newRow("with --format")
        << QStringList { "--format", "xlsx" } << false << QStringLiteral("--records 不能和");
}

void TestRecordsCli::exportRecordsRefused()
{
    QFETCH(QStringList, options);
    QFETCH(bool, fileThere);
    QFETCH(QString, said);
    TempDatabase db;
    QVERIFY(db.isValid());
    // One showing is recorded so the export would have something to write; the refusal cannot come
    // from an empty record.
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"));
    {
        auto store = db.open();
        const qint64 round = store->startRound(QStringLiteral("数学"), store::Scope::All).value();
        QVERIFY(store
                    ->recordShowing(
                        { round, number, QDateTime::currentDateTimeUtc(), std::nullopt, false })
                    .ok());
    }
    QTemporaryDir dir;
    const QString out = QDir(dir.path()).filePath(QStringLiteral("记录.csv"));
    // A file already there must keep its content "mine"; in the other cases no file may be
    // created.
    if (fileThere) {
        QFile file(out);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    const auto r = testsupport::runQuizbank(
        QStringList { QStringLiteral("export"), QStringLiteral("--records"),
                      QStringLiteral("记录.csv"), QStringLiteral("--from"), db.path() }
            + options,
        dir.path());
    QVERIFY(r.code != 0);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    QCOMPARE(contentOf(out), fileThere ? QByteArray("mine") : QByteArray("(missing)"));
}

namespace {
// Opens the store anew and counts the showings read back; -1 means opening or reading failed,
// which no real count can equal.
qsizetype showingsIn(const store::ConnectionSettings &settings)
{
    auto store = store::QuestionStore::open(settings);
    if (!store.ok())
        return -1;
    qsizetype count = 0;
    if (!store.value()
             ->readShowings([&](const store::ShowingRecord &) {
                 ++count;
                 return true;
             })
             .ok())
        return -1;
    return count;
}
} // namespace

// quizbank backup then restore: the showings recorded after the backup go, those before come back.
void TestRecordsCli::backupThenRestoreCarriesRecords()
{
    TempDatabase db;
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"));
    qint64 round = 0;
    {
        auto store = db.open();
        round = store->startRound(QStringLiteral("数学"), store::Scope::All).value();
        QVERIFY(store
                    ->recordShowing(
                        { round, number, QDateTime::currentDateTimeUtc(), std::nullopt, false })
                    .ok());
    }
    QTemporaryDir dir;
    // The backup goes into the temporary folder under a relative name, resolved against the
    // working directory passed to runQuizbank.
    auto r = testsupport::runQuizbank(
        { QStringLiteral("backup"), db.path(), QStringLiteral("--to"), QStringLiteral("备份.db") },
        dir.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    {
        // A second showing, this one marked wrong, is recorded after the backup, so the database
        // now holds two.
        auto store = db.open();
        QVERIFY(store
                    ->recordShowing(
                        { round, number, QDateTime::currentDateTimeUtc(), std::nullopt, true })
                    .ok());
    }
    QCOMPARE(showingsIn(db.settings()), 2);
    r = testsupport::runQuizbank({ QStringLiteral("restore"), QStringLiteral("备份.db"),
                                   QStringLiteral("--into"), db.path() },
                                 dir.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // After the restore only the showing made before the backup remains.
    QCOMPARE(showingsIn(db.settings()), 1);
}

QTEST_GUILESS_MAIN(TestRecordsCli)
#include "tst_quizbank_records.moc"
