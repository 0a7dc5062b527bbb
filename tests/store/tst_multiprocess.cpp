// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include <QProcess>
#include <QTest>

#include <memory>

using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Several real processes write notes and counts to one database at the same moment; all must
// succeed and every value must be there at the end.
class TestMultiProcess : public QObject
{
    Q_OBJECT

private slots:
    void concurrentWritesAllLand_data();
    void concurrentWritesAllLand();
};

// Each row names a backend and how many writers run at once; four at most, since each process
// takes one of the four tags below.
void TestMultiProcess::concurrentWritesAllLand_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<int>("processes");
    QTest::newRow("sqlite, two processes") << Backend::Sqlite << 2;
    QTest::newRow("sqlite, four processes") << Backend::Sqlite << 4;
    QTest::newRow("postgresql, four processes") << Backend::Postgres << 4;
}

void TestMultiProcess::concurrentWritesAllLand()
{
    QFETCH(Backend, backend);
    QFETCH(int, processes);
    if (backend == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");

    constexpr int kRows = 50;
    constexpr int kRounds = 4; // 400 writes per process
    TempDatabase tmp(backend);
    QList<qint64> numbers;
    {
        auto db = tmp.open();
        QVERIFY(db);
        for (int i = 0; i < processes * kRows; ++i)
            numbers.append(db->AddRow(QStringLiteral("b"), QString::number(i), QString()).value());
    }
    // The numbers must run without gaps, so that process p's block, starting at numbers.first() +
    // p * kRows, holds only its own rows: with four processes there are 200 rows, and last minus
    // first is 199.
    QCOMPARE(numbers.last() - numbers.first(), processes * kRows - 1);
    // A SQLite writer is given the database file itself; a PostgreSQL writer is given a settings
    // file written into the temporary directory.
    const QString target
        = backend == Backend::Sqlite ? tmp.settings().fileName : tmp.writeSettingsFile(tmp.dir());

    const QStringList tags { QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"),
                             QStringLiteral("丁") };
    std::vector<std::unique_ptr<QProcess>> writers;
    for (int p = 0; p < processes; ++p) {
        auto writer = std::make_unique<QProcess>();
        // Each writer gets its target, the first number of its block, the block's length, the
        // rounds and its tag, so no two processes share a row.
        writer->start(QStringLiteral(WRITER_PATH),
                      { target, QString::number(numbers.first() + p * kRows),
                        QString::number(kRows), QString::number(kRounds), tags[p] });
        writers.push_back(std::move(writer));
    }
    for (auto &writer : writers) {
        // Each writer has up to two minutes; on failure, its standard error becomes the message.
        QVERIFY(writer->waitForFinished(120000));
        QVERIFY2(writer->exitStatus() == QProcess::NormalExit && writer->exitCode() == 0,
                 writer->readAllStandardError().constData());
        QCOMPARE(writer->readAllStandardOutput().trimmed(), QByteArray("400 writes"));
    }

    const auto rows = tmp.open()->ListAllRows().value();
    QCOMPARE(rows.size(), processes * kRows);
    for (int i = 0; i < rows.size(); ++i) {
        // Row i falls in process i / kRows's block (row 120 in the third, tag 丙) and must hold the
        // last round's values, round kRounds - 1, that is 3.
        QCOMPARE(rows[i].note, QStringLiteral("%1 第%2轮").arg(tags[i / kRows]).arg(kRounds - 1));
        QCOMPARE(rows[i].count, QString::number(kRounds - 1));
        QCOMPARE(rows[i].question, QString::number(i));
    }
}

QTEST_GUILESS_MAIN(TestMultiProcess)
#include "tst_multiprocess.moc"
