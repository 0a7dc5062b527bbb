// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "sqlitebackend.h"
#include "store/questionstore.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using testsupport::TempDatabase;

// The plans SQLite makes for the practice program's start on a file: the bank names come from a
// seek per bank in the index of the bank, never from a read of the whole index or table, so that
// the window opens as fast on a million questions as on twenty.
class TestSqlitePlans : public QObject
{
    Q_OBJECT

private slots:
    void bankNamesSeekTheIndex_data();
    void bankNamesSeekTheIndex();
};

namespace {

// The steps of SQLite's plan for `sql`, one line each.
QStringList planOf(const QString &path, const QString &sql)
{
    const QString connection = QUuid::createUuid().toString();
    QStringList steps;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (!db.open() || !query.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql))
            qWarning("%s", qPrintable(query.lastError().text()));
        while (query.next())
            steps << query.value(3).toString();
    }
    QSqlDatabase::removeDatabase(connection);
    return steps;
}

} // namespace

void TestSqlitePlans::bankNamesSeekTheIndex_data()
{
    QTest::addColumn<QStringList>("before"); // run on the file before it is opened
    QTest::addColumn<bool>("seeks"); // else the file is read as before, in one pass
    QTest::newRow("a file the store made") << QStringList() << true;
    // A file made elsewhere keeps the one pass over the table, rather than a pass for each name.
    QTest::newRow("without the index of the bank")
        << QStringList { QStringLiteral("DROP INDEX 题_所属题库") } << false;
    QTest::newRow("an index in another collation than the column's") << QStringList {
        QStringLiteral("DROP INDEX 题_所属题库"),
        QStringLiteral("CREATE INDEX 题_所属题库 ON 题 (所属题库 COLLATE NOCASE)")
    } << false;
}

void TestSqlitePlans::bankNamesSeekTheIndex()
{
    QFETCH(QStringList, before);
    QFETCH(bool, seeks);
    TempDatabase tmp;
    QVERIFY(tmp.isValid());
    for (int i = 0; i < 200; ++i)
        QVERIFY(tmp.add(QStringLiteral("题库%1").arg(i % 20), QStringLiteral("q")) > 0);
    for (const QString &sql : before)
        QVERIFY(tmp.execute(sql));

    store::detail::SqliteBackend backend(tmp.settings());
    QVERIFY(backend.open(store::QuestionStore::OpenMode::Normal).ok());
    const QStringList plan = planOf(tmp.path(), backend.bankNamesSql());
    const QString shown = plan.join(QLatin1Char('\n'));
    const QStringList reads
        = plan.filter(QRegularExpression(QStringLiteral("^(SCAN|SEARCH) 题( |$)")));
    QVERIFY2(!reads.isEmpty(), qPrintable(shown));
    const QStringList scans = reads.filter(QRegularExpression(QStringLiteral("^SCAN ")));
    if (seeks) {
        QVERIFY2(scans.isEmpty(), qPrintable(shown));
        for (const QString &read : reads)
            QVERIFY2(read.contains(QStringLiteral("USING COVERING INDEX 题_所属题库")),
                     qPrintable(shown));
    } else {
        QCOMPARE(scans.size(), 1);
    }
}

QTEST_GUILESS_MAIN(TestSqlitePlans)
#include "tst_sqliteplans.moc"
