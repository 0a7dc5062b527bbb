// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "script.h"
#include "tablecheck.h"
#include "tempdatabase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <algorithm>

using namespace reliability;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// A process making the programs' writes is killed with SIGKILL at random moments, many times
// over. Every write it had reported as done must be in the file afterwards, the write in flight
// may or may not be, and nothing else may have changed; the file must stay whole and open as
// the programs open it.
class TestCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedWriter_data();
    void killedWriter();
    void killedImport_data();
    void killedImport();
    void cleanupTestCase();

private:
    QString freshCopy(const QString &name);
    store::ConnectionSettings settingsOf(const QString &file) const;

    std::unique_ptr<TempDatabase> m_template;
    Model m_templateRows;
    int m_importMs = 0; // the longest one bulk took when nobody interrupted it

    int m_kills = 0;
    int m_writesChecked = 0;
    int m_importsReported = 0;
    int m_inFlightLanded = 0;
    int m_importsWhole = 0;
    int m_importsNone = 0;
};

namespace {

constexpr int kTemplateRows = 30;
constexpr int kWritesPerChild = 5000; // more than any child gets through before it is killed
constexpr int kImportRows = 300;
constexpr int kImportFirstHandle = 100000;

} // namespace

QString TestCrash::freshCopy(const QString &name)
{
    const QString path = m_template->dir() + QLatin1Char('/') + name;
    for (const char *suffix : { "", "-wal", "-shm" })
        QFile::remove(path + QLatin1String(suffix));
    return QFile::copy(m_template->settings().fileName, path) ? path : QString();
}

store::ConnectionSettings TestCrash::settingsOf(const QString &file) const
{
    store::ConnectionSettings settings;
    settings.fileName = file;
    return settings;
}

void TestCrash::initTestCase()
{
    m_template = std::make_unique<TempDatabase>();
    QVERIFY(m_template->isValid());
    {
        auto db = m_template->open();
        QVERIFY(db);
        const Model rows = templateRows(kTemplateRows);
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            auto number = db->AddRow(*it->bank, *it->question, *it->answer);
            QVERIFY(number.ok());
            QCOMPARE(number.value(), qint64(it.key() + 1));
        }
    }
    // The last connection has closed: the log is folded into the file, which alone is the
    // template.
    QVERIFY(!QFile::exists(m_template->settings().fileName + QStringLiteral("-wal")));
    const TableState state = readTable(m_template->settings(), true);
    QVERIFY2(state.problem.isEmpty(), qPrintable(state.problem));
    m_templateRows = state.rows;
    QCOMPARE(m_templateRows, templateRows(kTemplateRows));
}

void TestCrash::killedWriter_data()
{
    QTest::addColumn<int>("rounds");
    QTest::addColumn<int>("minDelayMs");
    QTest::addColumn<int>("maxDelayMs");
    QTest::addColumn<quint64>("seed");
    // Early kills meet the first writes, right after the log was opened; later ones meet a
    // log of many commits, and the automatic checkpoint that folds it into the file.
    QTest::newRow("soon after start") << 50 << 0 << 15 << quint64(1000);
    QTest::newRow("after many writes") << 50 << 15 << 120 << quint64(2000);
}

void TestCrash::killedWriter()
{
    QFETCH(int, rounds);
    QFETCH(int, minDelayMs);
    QFETCH(int, maxDelayMs);
    QFETCH(quint64, seed);
    QRandomGenerator delays(seed);

    for (int round = 0; round < rounds; ++round) {
        const quint64 scriptSeed = seed + quint64(round);
        const QString file = freshCopy(QStringLiteral("writer.db"));
        QVERIFY(!file.isEmpty());
        ChildProcess child({ QStringLiteral("crash"), file, QString::number(scriptSeed),
                             QString::number(kWritesPerChild) });
        QVERIFY2(child.waitReady(), child.errors().constData());
        QThread::usleep(1000UL * ulong(minDelayMs + delays.bounded(maxDelayMs - minDelayMs + 1)));
        child.kill();
        ++m_kills;
        QVERIFY2(!child.reported("done"), "the child finished before the kill: give it more");
        QVERIFY2(child.errors().isEmpty(), child.errors().constData());
        const int done = child.writesReported();

        // Replay the child's script: after `done` writes, or one more if the write in flight
        // had landed.
        Script script(scriptSeed, m_templateRows, Script::everything(), kTemplateRows, 0);
        for (int i = 0; i < done; ++i)
            script.next();
        const Model before = script.rows();
        const int nextHandle = script.nextHandle();
        script.next();
        const Model after = script.rows();

        const TableState state = readTable(settingsOf(file), true);
        QVERIFY2(state.problem.isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(state.problem)));
        const bool landed = state.rows == after && after != before;
        QVERIFY2(state.rows == before || landed,
                 qPrintable(QStringLiteral("round %1 after %2 writes: %3")
                                .arg(round)
                                .arg(done)
                                .arg(differences(before, state.rows))));
        m_writesChecked += done;
        m_inFlightLanded += landed ? 1 : 0;

        // The file goes on working, and no number handed out before the crash comes back.
        {
            auto db = store::QuestionStore::open(settingsOf(file));
            QVERIFY(db.ok());
            auto number
                = db.value()->AddRow(QStringLiteral("题库"), QStringLiteral("#-1 后来"), QString());
            QVERIFY2(number.ok(), qPrintable(number.error().text()));
            QVERIFY2(
                number.value() >= nextHandle + 1,
                qPrintable(
                    QStringLiteral("round %1: number %2 again").arg(round).arg(number.value())));
        }
    }
}

void TestCrash::killedImport_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<quint64>("seed");
    QTest::newRow("sqlite") << Backend::Sqlite << 40 << quint64(3000);
    // The server rolls back what a client that died had begun.
    QTest::newRow("postgresql") << Backend::Postgres << 12 << quint64(4000);
}

void TestCrash::killedImport()
{
    QFETCH(Backend, backend);
    QFETCH(int, rounds);
    QFETCH(quint64, seed);
    if (backend == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    Model whole = m_templateRows;
    for (const store::QuestionRow &row : importRows(kImportFirstHandle, kImportRows, seed))
        whole.insert(handleOf(row.question), modelOf(row));

    // A file is copied afresh for each round; the server's database is emptied of the bulk.
    std::unique_ptr<TempDatabase> server;
    QString settingsFile;
    if (backend == Backend::Postgres) {
        server = std::make_unique<TempDatabase>(backend);
        QVERIFY(server->isValid());
        auto db = server->open();
        QVERIFY(db);
        for (auto it = m_templateRows.cbegin(); it != m_templateRows.cend(); ++it)
            QVERIFY(db->AddRow(*it->bank, *it->question, *it->answer).ok());
        settingsFile = server->writeSettingsFile(server->dir());
    }
    auto freshTarget = [&](store::ConnectionSettings &settings) -> QString {
        if (server) {
            settings = server->settings();
            return server->execute(QStringLiteral("DELETE FROM 题 WHERE 所属题库 = '导入'"))
                ? settingsFile
                : QString();
        }
        const QString file = freshCopy(QStringLiteral("import.db"));
        settings = settingsOf(file);
        return file;
    };
    const QStringList bulk { QString::number(seed), QStringLiteral("1"),
                             QString::number(kImportRows), QString::number(kImportFirstHandle) };

    // Time one bulk left alone, so that the kills spread over the whole of one.
    store::ConnectionSettings settings;
    int importMs = 0;
    {
        const QString target = freshTarget(settings);
        QVERIFY(!target.isEmpty());
        ChildProcess child(QStringList { QStringLiteral("import"), target } + bulk);
        QVERIFY2(child.waitReady(), child.errors().constData());
        QElapsedTimer timer;
        timer.start();
        QVERIFY(child.finish());
        importMs = int(timer.elapsed());
        QVERIFY2(child.exitedCleanly(), child.errors().constData());
        QVERIFY(child.reported("bulk 0"));
        const TableState state = readTable(settings, false);
        QVERIFY2(state.rows == whole, qPrintable(differences(whole, state.rows)));
    }

    QRandomGenerator delays(seed);
    int wholeRounds = 0;
    int noneRounds = 0;
    // Over the whole bulk and a little past it, so that kills also meet the commit.
    int spanMs = importMs * 6 / 5 + 2;
    // On a busy machine the timed bulk may not stand for the later ones, and every kill can fall
    // on one side of the commit: then go on, a little later or earlier each time, until both
    // sides have been met.
    for (int round = 0;
         round < rounds || (round < 4 * rounds && (wholeRounds == 0 || noneRounds == 0)); ++round) {
        int delayMs = delays.bounded(spanMs);
        if (round >= rounds && wholeRounds == 0) {
            spanMs = spanMs * 3 / 2;
            delayMs = spanMs / 2 + delays.bounded(spanMs / 2 + 1);
        } else if (round >= rounds && noneRounds == 0) {
            delayMs = delays.bounded(importMs / 4 + 1);
        }
        const QString target = freshTarget(settings);
        QVERIFY(!target.isEmpty());
        ChildProcess child(QStringList { QStringLiteral("import"), target } + bulk);
        QVERIFY2(child.waitReady(), child.errors().constData());
        QThread::usleep(1000UL * ulong(delayMs));
        child.kill();
        ++m_kills;
        QVERIFY2(child.errors().isEmpty(), child.errors().constData());
        const bool committed = child.reported("bulk 0");

        const TableState state = readTable(settings, false);
        QVERIFY2(state.problem.isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round).arg(state.problem)));
        if (committed || state.rows.size() != m_templateRows.size()) {
            QVERIFY2(state.rows == whole,
                     qPrintable(QStringLiteral("round %1 (%2): %3")
                                    .arg(round)
                                    .arg(committed ? "reported done" : "not reported")
                                    .arg(differences(whole, state.rows))));
            ++wholeRounds;
        } else {
            QCOMPARE(state.rows, m_templateRows);
            ++noneRounds;
        }
        m_importsReported += committed ? 1 : 0;
    }
    m_importsWhole += wholeRounds;
    m_importsNone += noneRounds;
    m_importMs = std::max(m_importMs, importMs);
    // Kills that all fell before or after the bulk would prove nothing about the middle.
    QVERIFY2(wholeRounds > 0 && noneRounds > 0,
             qPrintable(QStringLiteral("whole %1, none %2").arg(wholeRounds).arg(noneRounds)));
}

void TestCrash::cleanupTestCase()
{
    qInfo("crash: %d kills survived; %d writes reported done before a kill, every one found, "
          "%d writes in flight landed whole; %d imports killed: %d whole (%d rows, %d reported "
          "done), %d not at all (a bulk takes up to %d ms)",
          m_kills, m_writesChecked, m_inFlightLanded, m_importsWhole + m_importsNone,
          m_importsWhole, m_importsWhole * kImportRows, m_importsReported, m_importsNone,
          m_importMs);
}

QTEST_GUILESS_MAIN(TestCrash)
#include "tst_crash.moc"
