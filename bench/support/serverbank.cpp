// SPDX-License-Identifier: GPL-3.0-or-later
#include "serverbank.h"

#include "store/questionstore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace benchsupport {

namespace {

store::ConnectionSettings serverSettings(const QString &database)
{
    store::ConnectionSettings s;
    s.backend = store::ConnectionSettings::Backend::Postgres;
    s.host = qEnvironmentVariable("QUIZ_TEST_PG_HOST");
    s.port = qEnvironmentVariableIntValue("QUIZ_TEST_PG_PORT");
    s.user = qEnvironmentVariable("QUIZ_TEST_PG_USER");
    s.password = qEnvironmentVariable("QUIZ_TEST_PG_PASSWORD");
    s.databaseName = database;
    return s;
}

void admin(const QString &sql)
{
    const store::ConnectionSettings s = serverSettings(QStringLiteral("postgres"));
    {
        QSqlDatabase db
            = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("admin"));
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setPassword(s.password);
        db.setDatabaseName(s.databaseName);
        QSqlQuery query(db);
        if (!db.open() || !query.exec(sql)) {
            std::fprintf(
                stderr, "%s: %s\n", qPrintable(sql),
                qPrintable(db.isOpen() ? query.lastError().text() : db.lastError().text()));
            std::abort();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("admin"));
}

void check(const store::Status &status)
{
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(status.error().text()));
        std::abort();
    }
}

} // namespace

bool ServerBank::available()
{
    return !qEnvironmentVariable("QUIZ_TEST_PG_HOST").isEmpty();
}

ServerBank::ServerBank(const GeneratedBank &source)
{
    const QString name = QStringLiteral("quizbench_%1").arg(source.questions());
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    admin(QStringLiteral("CREATE DATABASE %1").arg(name));
    m_settings = serverSettings(name);
    check(store::QuestionStore::create(m_settings));

    auto from = store::QuestionStore::open(source.settings());
    auto to = store::QuestionStore::open(m_settings);
    check(from.status());
    check(to.status());
    const auto rows = from.value()->ListAllRows();
    check(rows.status());
    store::QuestionStore &target = *to.value();
    check(target.inTransaction([&] {
        for (const store::QuestionRow &row : rows.value()) {
            if (store::Status s = target.insertRow(row, true).status(); !s.ok())
                return s;
        }
        return store::Status();
    }));
}

ServerBank::~ServerBank()
{
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_settings.databaseName));
}

ServerBank &ServerBank::shared(int questions)
{
    static std::map<int, std::unique_ptr<ServerBank>> banks;
    auto &bank = banks[questions];
    if (!bank)
        bank = std::make_unique<ServerBank>(GeneratedBank::shared(questions));
    return *bank;
}

} // namespace benchsupport
