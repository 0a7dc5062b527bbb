// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include <QTest>

#include <memory>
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
};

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

void TestServerBackend::createRefusesExistingTable()
{
    TempDatabase tmp(Backend::Postgres);
    const qint64 n = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
    const store::Status again = QuestionStore::create(tmp.settings());
    QVERIFY(!again.ok());
    QVERIFY(again.error().message.contains(QStringLiteral("已经有表")));
    QVERIFY(tmp.open()->FetchQuestion(n).value().has_value());
}

QTEST_GUILESS_MAIN(TestServerBackend)
#include "tst_server.moc"
