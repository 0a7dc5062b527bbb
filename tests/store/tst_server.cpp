// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"
#include "postgresbackend.h"
#include "serversession.h"
#include "tempdatabase.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using store::ConnectionSettings;
using store::Error;
using store::QuestionStore;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// What only the server backend can go through: wrong connection settings, and a server that
// goes away while a program runs.
class TestServerBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void connectionRefused_data();
    void connectionRefused();
    void serverStopsMidRun();
    void serverFull();
    void createRefusesExistingTable();
    void serverStopsMidImport();
    void importGoesInOneCopy();
    void readsComeFromTheIndexAlone_data();
    void readsComeFromTheIndexAlone();
    void bankOperationsUseTheBTrees_data();
    void bankOperationsUseTheBTrees();
    void newDatabaseHasNoHashIndex();
    void openDropsHashIndexesBesideTheBTrees();
    void openKeepsHashIndexesWhileTheBTreesWait();
    void openAddsTheReadIndexes();
    void openWithoutRightsToIndexGoesOn();
    void writesGiveUpOnALockedRow_data();
    void writesGiveUpOnALockedRow();
};

using testsupport::ServerSession;

namespace {

// The read indexes a table has, and whether it has the column of the long names' digests.
QStringList readIndexesOf(const ServerSession &db)
{
    QStringList names = db.lines(QStringLiteral(
        "SELECT indexname FROM pg_indexes WHERE tablename = '题' AND indexname IN ('题_题库_编号', "
        "'题_题库_常错题', '题_题库摘要_编号', '题_题库摘要_常错题', '题_长题库名')"));
    names += db.lines(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                     "table_name = '题' AND column_name = '题库摘要'"));
    names.sort();
    return names;
}

const QStringList kAllReadIndexes { QStringLiteral("题_题库_常错题"),
                                    QStringLiteral("题_题库_编号"),
                                    QStringLiteral("题_题库摘要_常错题"),
                                    QStringLiteral("题_题库摘要_编号"),
                                    QStringLiteral("题库摘要") };

// The hash indexes on the bank name a table has.
QStringList hashIndexesOf(const ServerSession &db)
{
    QStringList names = db.lines(
        QStringLiteral("SELECT i.relname FROM pg_index AS x JOIN pg_class AS i ON i.oid = "
                       "x.indexrelid JOIN pg_am AS a ON a.oid = i.relam WHERE x.indrelid = "
                       "'题'::regclass AND a.amname = 'hash'"));
    names.sort();
    return names;
}

const QStringList kOldHashIndexes { QStringLiteral("题_常错题"), QStringLiteral("题_所属题库") };

// The hash indexes that earlier versions made beside the b-trees.
const QString kAddHashIndexes
    = QStringLiteral("CREATE INDEX 题_所属题库 ON 题 USING hash (所属题库); "
                     "CREATE INDEX 题_常错题 ON 题 USING hash (所属题库) WHERE 标记次数 <> '0'");

// A table as made before the read indexes and the names' digests existed.
const QString kMakeOld
    = QStringLiteral(
          "DROP INDEX 题_题库_编号, 题_题库_常错题, 题_题库摘要_编号, 题_题库摘要_常错题; "
          "ALTER TABLE 题 DROP COLUMN 题库摘要; ")
    + kAddHashIndexes;

// Past the longest name the b-tree indexes hold (3,000 bytes in UTF-8).
const QString kLongName = QString(1000, QChar(u'长'));

} // namespace

void TestServerBackend::init()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

void TestServerBackend::connectionRefused_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<Error::Kind>("kind");
    QTest::addColumn<QString>("mentions");

    QTest::newRow("wrong password")
        << "password"
        << "wrong-password" << Error::Kind::BadSettings << QStringLiteral("用户名或密码不对");
    QTest::newRow("wrong user") << "user"
                                << "nobody" << Error::Kind::BadSettings
                                << QStringLiteral("用户名或密码不对");
    QTest::newRow("no such database")
        << "name"
        << "quiztest_missing" << Error::Kind::NotFound << QStringLiteral("没有这个数据库");
    QTest::newRow("wrong port") << "port"
                                << "1" << Error::Kind::Failed
                                << QStringLiteral("无法连接数据库服务器");
    QTest::newRow("nothing listening on the host")
        << "host"
        << "127.0.0.1" << Error::Kind::Failed << QStringLiteral("无法连接数据库服务器");
    QTest::newRow("no such service")
        << "service"
        << "no-such-service" << Error::Kind::Failed << QStringLiteral("无法打开题库");
}

void TestServerBackend::connectionRefused()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(Error::Kind, kind);
    QFETCH(QString, mentions);

    TempDatabase tmp(Backend::Postgres);
    QVERIFY(tmp.isValid());
    ConnectionSettings settings = tmp.settings();
    if (field == QStringLiteral("password"))
        settings.password = value;
    else if (field == QStringLiteral("user"))
        settings.user = value;
    else if (field == QStringLiteral("name"))
        settings.databaseName = value;
    else if (field == QStringLiteral("port"))
        settings.port = value.toInt();
    else if (field == QStringLiteral("host"))
        settings.host = value, settings.port = 1;
    else if (field == QStringLiteral("service"))
        settings.service = value;

    auto opened = QuestionStore::open(settings);
    QVERIFY(!opened.ok());
    QCOMPARE(opened.error().kind, kind);
    QVERIFY2(opened.error().message.contains(mentions), qPrintable(opened.error().text()));
    // The password is never part of what is shown or could be logged.
    QVERIFY(!opened.error().text().contains(tmp.settings().password));
    QVERIFY(!opened.error().text().contains(QStringLiteral("wrong-password")));
}

void TestServerBackend::serverStopsMidRun()
{
    testsupport::PrivateServer server;
    QVERIFY(server.isValid());
    auto opened = QuestionStore::open(server.settings());
    QVERIFY(opened.ok());
    QuestionStore &db = *opened.value();
    const qint64 n = db.AddRow(QStringLiteral("b"), QStringLiteral("q"), QString()).value();
    QVERIFY(db.WriteNote(n, QStringLiteral("before")).ok());

    QVERIFY(server.halt());
    const store::Status during = db.WriteNote(n, QStringLiteral("during"));
    const store::Status reconnect = db.WriteNote(n, QStringLiteral("while down"));
    const bool resumed = server.resume();
    QVERIFY(resumed);
    QVERIFY(!during.ok());
    QVERIFY2(during.error().message.contains(QStringLiteral("备注没有保存")),
             qPrintable(during.error().text()));
    QVERIFY(!reconnect.ok());
    QVERIFY2(reconnect.error().message.contains(QStringLiteral("无法连接数据库服务器")),
             qPrintable(reconnect.error().text()));

    // The same store object works again, on a fresh connection; nothing that failed landed.
    QCOMPARE(db.FetchQuestion(n).value()->note, QStringLiteral("before"));
    QVERIFY2(db.WriteNote(n, QStringLiteral("after")).ok(), "no reconnect after the restart");
    auto other = QuestionStore::open(server.settings());
    QVERIFY(other.ok());
    QCOMPARE(other.value()->FetchQuestion(n).value()->note, QStringLiteral("after"));
}

void TestServerBackend::serverFull()
{
    testsupport::PrivateServer server;
    QVERIFY(server.isValid());
    // A server of five connections, every one of them taken: the sixth program is turned away.
    QVERIFY(server.execute(QStringLiteral("ALTER SYSTEM SET max_connections = 5")));
    QVERIFY(server.halt());
    QVERIFY(server.resume());
    std::vector<std::unique_ptr<QuestionStore>> open;
    store::Result<std::unique_ptr<QuestionStore>> refused = Error();
    for (int i = 0; i < 6; ++i) {
        auto opened = QuestionStore::open(server.settings());
        if (!opened.ok()) {
            refused = std::move(opened);
            break;
        }
        open.push_back(std::move(opened).value());
    }
    QVERIFY2(!refused.ok() && !open.empty(), "the server took every connection asked for");
    QVERIFY2(refused.error().message.contains(QStringLiteral("连接数已满（max_connections）")),
             qPrintable(refused.error().text()));
    QVERIFY(!refused.error().text().contains(server.settings().password));

    // Once a program closes, the next one gets in.
    open.pop_back();
    QVERIFY(QTest::qWaitFor([&] { return QuestionStore::open(server.settings()).ok(); }, 10000));
}

// The server goes away while the rows of an import are on their way: the import fails saying
// so, without the password, and nothing of it is there once the server is back.
void TestServerBackend::serverStopsMidImport()
{
    testsupport::PrivateServer server;
    QVERIFY(server.isValid());
    auto opened = QuestionStore::open(server.settings());
    QVERIFY(opened.ok());
    QuestionStore &db = *opened.value();
    const qint64 before
        = db.AddRow(QStringLiteral("b"), QStringLiteral("before"), QString()).value();

    bool halted = false;
    auto imported = db.importRows(false, [&](store::RowImport &target) -> store::Status {
        for (int n = 0; n < 400000; ++n) {
            if (n == 20000)
                halted = server.halt();
            if (store::Status s
                = target.add({ 0, QStringLiteral("b"), QStringLiteral("q%1").arg(n),
                               QString(200, QChar(u'答')), std::nullopt, QStringLiteral("0") });
                !s.ok())
                return s;
        }
        return store::Status();
    });
    const bool resumed = server.resume();
    QVERIFY(halted && resumed);
    QVERIFY(!imported.ok());
    const QString text = imported.error().text();
    QVERIFY2(imported.error().message.contains(QStringLiteral("题目没有导入")), qPrintable(text));
    QVERIFY2(imported.error().message.contains(QStringLiteral("无法连接数据库服务器")),
             qPrintable(text));
    QVERIFY(!text.contains(server.settings().password));

    auto other = QuestionStore::open(server.settings());
    QVERIFY(other.ok());
    const auto rows = other.value()->ListAllRows().value();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().number, before);
    auto after = db.AddRow(QStringLiteral("b"), QStringLiteral("after"), QString());
    QVERIFY2(after.ok(), "no reconnect after the restart");

    // A bank's numbers, read past Qt's driver, meet the same: a lost connection said as such,
    // and a fresh one at the next call.
    QVERIFY(server.halt());
    auto lost = db.ListQuestionNumbers(QStringLiteral("b"), store::Scope::All);
    QVERIFY(server.resume());
    QVERIFY(!lost.ok());
    QVERIFY2(lost.error().message.contains(QStringLiteral("无法连接数据库服务器")),
             qPrintable(lost.error().text()));
    auto numbers = db.ListQuestionNumbers(QStringLiteral("b"), store::Scope::All);
    QVERIFY2(numbers.ok(), qPrintable(numbers.error().text()));
    QCOMPARE(numbers.value(), (QList<qint64> { before, after.value() }));
}

// The rows travel in one COPY, not one insert each (a million would take a minute): the server
// says where its refusal of a row came from.
void TestServerBackend::importGoesInOneCopy()
{
    TempDatabase tmp(Backend::Postgres);
    auto db = tmp.open();
    QVERIFY(db);
    QVERIFY(tmp.failWrites());
    auto imported = db->importRows(false, [](store::RowImport &target) {
        return target.add({ 0, QStringLiteral("b"), QStringLiteral("q"), QStringLiteral("a"),
                            std::nullopt, QStringLiteral("0") });
    });
    QVERIFY(tmp.failWrites(false));
    QVERIFY(!imported.ok());
    QVERIFY2(imported.error().detail.contains(QStringLiteral("simulated write failure"))
                 && imported.error().detail.contains(QStringLiteral("COPY 题")),
             qPrintable(imported.error().text()));
}

void TestServerBackend::createRefusesExistingTable()
{
    TempDatabase tmp(Backend::Postgres);
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    const store::Status again = QuestionStore::create(tmp.settings());
    QVERIFY(!again.ok());
    QVERIFY(again.error().message.contains(QStringLiteral("已经有表")));
    QVERIFY(tmp.open()->FetchQuestion(n).value().has_value());
}

// 3,000 rows over a missing name, the empty one, two long names and three short ones, every
// fifth marked.
bool fillMixedBanks(QuestionStore &db)
{
    return db
        .importRows(false,
                    [](store::RowImport &target) {
                        for (int n = 0; n < 3000; ++n) {
                            const store::Text bankOf = n % 4 == 0 ? store::Text()
                                : n % 4 == 1                      ? QStringLiteral("")
                                : n % 8 == 2 ? kLongName + QStringLiteral("甲乙").mid(n % 16 / 8, 1)
                                             : QStringLiteral("甲乙丙").mid(n % 3, 1);
                            if (store::Status s = target.add(
                                    { 0, bankOf, QStringLiteral("q%1").arg(n), QStringLiteral("a"),
                                      std::nullopt, QString::number(n % 5 == 0) });
                                !s.ok())
                                return s;
                        }
                        return store::Status();
                    })
        .ok();
}

void TestServerBackend::readsComeFromTheIndexAlone_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("bank");
    QTest::newRow("a bank, all") << "all" << QStringLiteral("乙");
    QTest::newRow("a bank, marked") << "marked" << QStringLiteral("乙");
    QTest::newRow("the empty bank, all") << "all" << QString();
    QTest::newRow("the empty bank, marked") << "marked" << QString();
    QTest::newRow("a long name, all") << "all" << kLongName + QStringLiteral("甲");
    QTest::newRow("a long name, marked") << "marked" << kLongName + QStringLiteral("乙");
    QTest::newRow("bank names") << "names" << QString();
    // A learner's own marks, by the server's row rules.
    QTest::newRow("a bank, a learner's marked") << "learner marked" << QStringLiteral("乙");
    QTest::newRow("the empty bank, a learner's marked") << "learner marked" << QString();
    QTest::newRow("a long name, a learner's marked")
        << "learner marked" << kLongName + QStringLiteral("乙");
}

// The plans of the practice program's reads, as the server runs them after a vacuum (which
// marks the table's pages all-visible): the table itself is not read, and the reads that ran
// fetched nothing from it. Both the plan made for the name and the one made for any name, as a
// prepared statement may get. The bank names read one row of each long name's bank.
void TestServerBackend::readsComeFromTheIndexAlone()
{
    QFETCH(QString, read);
    QFETCH(QString, bank);
    TempDatabase tmp(Backend::Postgres);
    auto db = tmp.open();
    QVERIFY(db);
    QVERIFY(fillMixedBanks(*db));
    const bool ofLearner = read == QStringLiteral("learner marked");
    std::optional<testsupport::LearnerRole> learner;
    if (ofLearner) {
        learner.emplace(tmp);
        QVERIFY(learner->isValid());
        QVERIFY(tmp.execute(QStringLiteral("INSERT INTO 学员题记录 (学员, 编号, 标记次数) SELECT "
                                           "?, 编号, CASE WHEN 编号 % 5 < 2 THEN '1' ELSE '0' END "
                                           "FROM 题 WHERE 编号 % 2 = 0"),
                            { learner->name() }));
        QVERIFY(tmp.execute(QStringLiteral("VACUUM ANALYZE 学员题记录")));
    }
    const ConnectionSettings reader = ofLearner ? learner->settings() : tmp.settings();
    ServerSession direct(reader);
    QVERIFY(tmp.execute(QStringLiteral("VACUUM ANALYZE 题")));
    // The table is small: a plain read of it would cost the planner less than the index.
    QCOMPARE(direct.lines(QStringLiteral("SET enable_seqscan = off")), QStringList());

    store::detail::PostgresBackend backend(reader);
    QVERIFY(backend.open(QuestionStore::OpenMode::Normal).ok());
    QString sql = read == QStringLiteral("names")
        ? backend.bankNamesSql()
        : backend.bankNumbersSql(
            bank, read == QStringLiteral("all") ? store::Scope::All : store::Scope::Marked);
    const bool bound = sql.contains(QLatin1Char('?'));
    sql.replace(QLatin1Char('?'), QStringLiteral("$1"));
    QCOMPARE(direct.lines(QStringLiteral("PREPARE r%1 AS %2").arg(bound ? "(text)" : "", sql)),
             QStringList());
    const QString parameter = bound ? QStringLiteral("('%1')").arg(bank) : QString();
    for (const char *mode : { "force_custom_plan", "force_generic_plan" }) {
        direct.lines(QStringLiteral("SET plan_cache_mode = %1").arg(QLatin1String(mode)));
        const QString plan
            = direct
                  .lines(QStringLiteral("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF) EXECUTE r")
                         + parameter)
                  .join(QLatin1Char('\n'));
        QVERIFY2(plan.contains(QStringLiteral("Index Only Scan using \"题_题库")),
                 qPrintable(plan));
        if (ofLearner) {
            QVERIFY2(plan.contains(QStringLiteral("Index Only Scan using \"学员题记录_常错题\"")),
                     qPrintable(plan));
            // Sought by the learner, not a walk over every learner's marks with a filter.
            const QRegularExpression sought(QStringLiteral(
                "Index Only Scan using \"学员题记录_常错题\"[^\\n]*\\n\\s*Index Cond: "
                "\\(+\"学员\" ="));
            QVERIFY2(plan.contains(sought), qPrintable(plan));
        }
        QString fromTheTable = plan;
        if (read == QStringLiteral("names"))
            fromTheTable.remove(QStringLiteral("Index Scan using \"题_题库摘要_编号\""));
        for (const char *other : { "Seq Scan", "Index Scan", "Bitmap Heap Scan" })
            QVERIFY2(!fromTheTable.contains(QLatin1String(other)), qPrintable(plan));
        const QRegularExpression fetched(QStringLiteral("Heap Fetches: [1-9]"));
        QVERIFY2(!plan.contains(fetched), qPrintable(plan));
    }
}

// The b-trees answer every read: a new database keeps up no other index on the bank name.

void TestServerBackend::bankOperationsUseTheBTrees_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("bank");
    for (const char *statement : { "DELETE FROM 题 WHERE ", "SELECT count(*) FROM 题 WHERE ",
                                   "UPDATE 题 SET 题目 = 题目 WHERE " }) {
        QTest::addRow("%sa bank", statement)
            << QString::fromUtf8(statement) << QStringLiteral("乙");
        QTest::addRow("%sthe empty bank", statement) << QString::fromUtf8(statement) << QString();
    }
}

// The bank operations (rename, delete, the counts) find a bank's rows through the b-trees of the
// reads, the only indexes on the name a new database has: never by reading the whole table.
void TestServerBackend::bankOperationsUseTheBTrees()
{
    QFETCH(QString, statement);
    QFETCH(QString, bank);
    TempDatabase tmp(Backend::Postgres);
    auto db = tmp.open();
    QVERIFY(db);
    QVERIFY(fillMixedBanks(*db));
    ServerSession direct(tmp.settings());
    QCOMPARE(direct.lines(QStringLiteral("VACUUM ANALYZE 题")), QStringList());
    QCOMPARE(direct.lines(QStringLiteral("SET enable_seqscan = off")), QStringList());
    store::detail::PostgresBackend backend(tmp.settings());
    QVERIFY(backend.open(QuestionStore::OpenMode::Normal).ok());
    QString sql = statement + backend.bankConditionSql(bank);
    sql.replace(QLatin1Char('?'), QStringLiteral("$1"));
    QCOMPARE(direct.lines(QStringLiteral("PREPARE b(text) AS ") + sql), QStringList());
    for (const char *mode : { "force_custom_plan", "force_generic_plan" }) {
        direct.lines(QStringLiteral("SET plan_cache_mode = %1").arg(QLatin1String(mode)));
        const QString plan
            = direct.lines(QStringLiteral("EXPLAIN (COSTS OFF) EXECUTE b('%1')").arg(bank))
                  .join(QLatin1Char('\n'));
        QVERIFY2(plan.contains(QStringLiteral("\"题_题库_编号\"")), qPrintable(plan));
        QVERIFY2(!plan.contains(QStringLiteral("Seq Scan")), qPrintable(plan));
    }
}

void TestServerBackend::newDatabaseHasNoHashIndex()
{
    TempDatabase tmp(Backend::Postgres);
    QVERIFY(tmp.isValid());
    ServerSession direct(tmp.settings());
    QCOMPARE(readIndexesOf(direct), kAllReadIndexes);
    QCOMPARE(hashIndexesOf(direct), QStringList());
}

// A database made with the b-trees and the hash indexes beside them loses the hash indexes when
// its owner opens it, and reads the same.
void TestServerBackend::openDropsHashIndexesBesideTheBTrees()
{
    TempDatabase tmp(Backend::Postgres);
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"), QString(), std::nullopt,
                             QStringLiteral("1"));
    ServerSession direct(tmp.settings());
    QCOMPARE(direct.lines(kAddHashIndexes), QStringList());
    QCOMPARE(hashIndexesOf(direct), kOldHashIndexes);
    auto db = tmp.open();
    QVERIFY(db);
    QCOMPARE(hashIndexesOf(direct), QStringList());
    QCOMPARE(readIndexesOf(direct), kAllReadIndexes);
    QCOMPARE(db->ListQuestionNumbers(QStringLiteral("b"), store::Scope::Marked).value(),
             QList<qint64> { n });
}

// While another program's writes keep the owner from adding the b-trees, the hash indexes stay:
// the reads still need them.
void TestServerBackend::openKeepsHashIndexesWhileTheBTreesWait()
{
    TempDatabase tmp(Backend::Postgres);
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    ServerSession direct(tmp.settings());
    QCOMPARE(direct.lines(QStringLiteral("DROP INDEX 题_题库_编号; ") + kAddHashIndexes),
             QStringList());
    ServerSession writer(tmp.settings());
    QCOMPARE(writer.run(QStringLiteral("BEGIN; LOCK TABLE 题 IN ROW EXCLUSIVE MODE")), QString());
    {
        auto db = tmp.open();
        QVERIFY(db);
        QCOMPARE(db->ListQuestionNumbers(QStringLiteral("b"), store::Scope::All).value(),
                 QList<qint64> { n });
    }
    QCOMPARE(hashIndexesOf(direct), kOldHashIndexes);
    QVERIFY(!readIndexesOf(direct).contains(QStringLiteral("题_题库_编号")));
    QCOMPARE(writer.run(QStringLiteral("ROLLBACK")), QString());
}

// A database made before the read indexes and the names' digests existed gets them when it is
// next opened, and the indexes that served the reads before are dropped.
void TestServerBackend::openAddsTheReadIndexes()
{
    TempDatabase tmp(Backend::Postgres);
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    const qint64 longOne = tmp.add(kLongName, QStringLiteral("q"));
    ServerSession direct(tmp.settings());
    QCOMPARE(readIndexesOf(direct), kAllReadIndexes);
    QCOMPARE(direct.lines(kMakeOld), QStringList());
    QCOMPARE(direct.lines(QStringLiteral("CREATE INDEX 题_长题库名 ON 题 (编号) "
                                         "WHERE octet_length(所属题库) > 2000")),
             QStringList());
    QCOMPARE(hashIndexesOf(direct), kOldHashIndexes);
    auto db = tmp.open();
    QVERIFY(db);
    QCOMPARE(readIndexesOf(direct), kAllReadIndexes);
    QCOMPARE(hashIndexesOf(direct), QStringList());
    QCOMPARE(db->ListQuestionNumbers(QStringLiteral("b"), store::Scope::All).value(),
             QList<qint64> { n });
    QCOMPARE(db->ListQuestionNumbers(kLongName, store::Scope::All).value(),
             QList<qint64> { longOne });
    QCOMPARE(db->ListBankNames().value(), (QStringList { QStringLiteral("b"), kLongName }));
}

// A role that may read and write the rows but not add an index or a column (it does not own the
// table) opens such a database as before, and reads it, long names too.
void TestServerBackend::openWithoutRightsToIndexGoesOn()
{
    TempDatabase tmp(Backend::Postgres);
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"), QString(), std::nullopt,
                             QStringLiteral("1"));
    const qint64 longOne
        = tmp.add(kLongName, QStringLiteral("q"), QString(), std::nullopt, QStringLiteral("1"));
    ServerSession owner(tmp.settings());
    const QString role = QStringLiteral("reader_%1").arg(QRandomGenerator::global()->generate());
    for (const QString &sql :
         { kMakeOld, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'secret'").arg(role),
           QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON 题 TO %1").arg(role) })
        QCOMPARE(owner.lines(sql), QStringList());
    store::ConnectionSettings settings = tmp.settings();
    settings.user = role;
    settings.password = QStringLiteral("secret");
    {
        auto db = QuestionStore::open(settings);
        QVERIFY2(db.ok(), qPrintable(db.error().text()));
        QCOMPARE(db.value()->ListQuestionNumbers(QStringLiteral("b"), store::Scope::Marked).value(),
                 QList<qint64> { n });
        QCOMPARE(db.value()->ListQuestionNumbers(kLongName, store::Scope::Marked).value(),
                 QList<qint64> { longOne });
        QCOMPARE(db.value()->ListBankNames().value(),
                 (QStringList { QStringLiteral("b"), kLongName }));
    }
    QCOMPARE(readIndexesOf(owner), QStringList());
    // Without the b-trees the hash indexes are what finds a bank's rows.
    QCOMPARE(hashIndexesOf(owner), kOldHashIndexes);
    owner.lines(QStringLiteral("REVOKE ALL ON 题 FROM %1").arg(role));
    owner.lines(QStringLiteral("DROP ROLE %1").arg(role));
}

void TestServerBackend::writesGiveUpOnALockedRow_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("serverLimit"); // the database's lock_timeout; empty: none
    QTest::newRow("a note") << "note"
                            << "1s";
    QTest::newRow("a mark") << "count"
                            << "1s";
    QTest::newRow("modify") << "modify"
                            << "1s";
    QTest::newRow("delete") << "delete"
                            << "1s";
    QTest::newRow("bank rename") << "rename"
                                 << "1s";
    QTest::newRow("bank rename, merging") << "merge"
                                          << "1s";
    QTest::newRow("bank delete") << "delete bank"
                                 << "1s";
    QTest::newRow("a note, no limit of the server's") << "note"
                                                      << "";
}

// A learner may lock rows (its role may write notes): with SELECT … FOR UPDATE in a transaction
// left open, a teacher's write of such a row waits no longer than the lock timeout, then fails
// saying the data is in use, in one line, with nothing of it written; once the lock is let go,
// the same store writes again. Where the server sets no limit, the programs' own ten seconds
// hold; a limit of the database's, short here, stands.
void TestServerBackend::writesGiveUpOnALockedRow()
{
    QFETCH(QString, write);
    QFETCH(QString, serverLimit);
    TempDatabase tmp(Backend::Postgres);
    QVERIFY(tmp.isValid());
    const qint64 first
        = tmp.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"));
    tmp.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("乙"));
    tmp.add(QStringLiteral("代数"), QStringLiteral("一"), QStringLiteral("甲"));
    if (!serverLimit.isEmpty())
        QVERIFY(TestServer::execute(QStringLiteral("ALTER DATABASE %1 SET lock_timeout = '%2'")
                                        .arg(tmp.settings().databaseName, serverLimit)));
    testsupport::LearnerRole learner(tmp);
    QVERIFY(learner.isValid());
    auto opened = QuestionStore::open(tmp.settings());
    QVERIFY(opened.ok());
    QuestionStore &db = *opened.value();
    const auto rows = [&] { return tmp.open()->ListAllRows().value(); };
    const QList<store::QuestionRow> before = rows();

    ServerSession locker(learner.settings());
    // Should a write wait for ever, the server ends the learner's session in the end, and the
    // write goes through: the test fails instead of hanging.
    QCOMPARE(locker.lines(QStringLiteral("SET idle_in_transaction_session_timeout = '60s'")),
             QStringList());
    QCOMPARE(locker.lines(QStringLiteral("BEGIN")), QStringList());
    QCOMPARE(
        locker.lines(QStringLiteral("SELECT 编号 FROM 题 WHERE 编号 = %1 FOR UPDATE").arg(first)),
        QStringList { QString::number(first) });
    const auto attempt = [&]() -> store::Status {
        if (write == QLatin1String("note"))
            return db.WriteNote(first, QStringLiteral("记住"));
        if (write == QLatin1String("count"))
            return db.WriteCount(first, QStringLiteral("1"));
        if (write == QLatin1String("modify"))
            return db.ModifyRow(first, QStringLiteral("数学"), QStringLiteral("改"), QString());
        if (write == QLatin1String("delete"))
            return db.DeleteRow(first);
        if (write == QLatin1String("rename"))
            return db.renameBank(QStringLiteral("数学"), QStringLiteral("几何")).status();
        if (write == QLatin1String("merge"))
            return db.renameBank(QStringLiteral("数学"), QStringLiteral("代数")).status();
        return db.deleteBank(QStringLiteral("数学")).status();
    };
    const store::Status locked = attempt();
    QVERIFY(!locked.ok());
    QCOMPARE(locked.error().kind, Error::Kind::Busy);
    QVERIFY2(locked.error().message.contains(QStringLiteral("正被其他程序占用，请稍后再试")),
             qPrintable(locked.error().text()));
    QVERIFY(!locked.error().message.contains(u'\n'));
    QVERIFY2(locked.error().detail.contains(QStringLiteral("lock timeout")),
             qPrintable(locked.error().detail));
    QCOMPARE(rows(), before);

    QCOMPARE(locker.lines(QStringLiteral("ROLLBACK")), QStringList());
    const store::Status again = attempt();
    QVERIFY2(again.ok(), qPrintable(again.error().text()));
    QVERIFY(rows() != before);
}

QTEST_GUILESS_MAIN(TestServerBackend)
#include "tst_server.moc"
