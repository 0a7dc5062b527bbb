/*
 * Fills a fresh database with 100 rows, then runs two copies of the writer program at once, each
 * on its own half of the rows. Each copy writes a note and a count to each of its rows in every
 * round. After both finish, the test checks that each exited normally with code 0 and reported its
 * full number of writes. It then checks that every row holds the note and count of the last round.
 */
#include "tempdatabase.h"

#include <QProcess>
#include <QTest>

// Two real processes write notes and counts to one file at the same moment; both must succeed
// and every value must be there at the end.
class TestTwoProcess : public QObject
{
    Q_OBJECT

private slots:
    void concurrentWritesAllLand();
};

void TestTwoProcess::concurrentWritesAllLand()
{
    constexpr int kRows = 50;
    constexpr int kRounds = 4; // 400 writes per process
    testsupport::TempDatabase tmp;
    QList<qint64> numbers;
    {
        auto db = tmp.open();
        QVERIFY(db);
        for (int i = 0; i < 2 * kRows; ++i)
            numbers.append(db->AddRow(QStringLiteral("b"), QString::number(i), QString()).value());
    }
    // The writers are given only a first number and a row count, so the numbers must run without
    // gaps; the second half starts at first + kRows.
    QCOMPARE(numbers.last() - numbers.first(), 2 * kRows - 1);

    QProcess a;
    QProcess b;
    const QString writer = QStringLiteral(WRITER_PATH);
    a.start(writer,
            { tmp.path(), QString::number(numbers.first()), QString::number(kRows),
              QString::number(kRounds), QStringLiteral("甲") });
    b.start(writer,
            { tmp.path(), QString::number(numbers.first() + kRows), QString::number(kRows),
              QString::number(kRounds), QStringLiteral("乙") });
    QVERIFY(a.waitForStarted() && b.waitForStarted());
    QVERIFY(a.waitForFinished(120000));
    QVERIFY(b.waitForFinished(120000));
    QVERIFY2(a.exitStatus() == QProcess::NormalExit && a.exitCode() == 0,
             a.readAllStandardError().constData());
    QVERIFY2(b.exitStatus() == QProcess::NormalExit && b.exitCode() == 0,
             b.readAllStandardError().constData());
    // 50 rows times 4 rounds times two writes (note and count) give 400.
    QCOMPARE(a.readAllStandardOutput().trimmed(), QByteArray("400 writes"));
    QCOMPARE(b.readAllStandardOutput().trimmed(), QByteArray("400 writes"));

    // Rows are compared by index, so this relies on ListAllRows returning them in the order they
    // were added.
    const auto rows = tmp.open()->ListAllRows().value();
    QCOMPARE(rows.size(), 2 * kRows);
    for (int i = 0; i < rows.size(); ++i) {
        const QString tag = i < kRows ? QStringLiteral("甲") : QStringLiteral("乙");
        // Only the last round, index 3, should remain, e.g. "甲 第3轮" with count "3" for the first
        // 50 rows.
        QCOMPARE(rows[i].note, QStringLiteral("%1 第%2轮").arg(tag).arg(kRounds - 1));
        QCOMPARE(rows[i].count, QString::number(kRounds - 1));
        QCOMPARE(rows[i].question, QString::number(i));
    }
}

QTEST_GUILESS_MAIN(TestTwoProcess)
#include "tst_twoprocess.moc"
