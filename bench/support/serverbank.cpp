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

// Keeps an absent column absent rather than making it an empty string; the number is copied as it
// is.
store::QuestionRow rowOf(const store::RowBytes &bytes)
{
    const auto text = [](const std::optional<QByteArrayView> &b) -> store::Text {
        if (!b)
            return std::nullopt;
        return QString::fromUtf8(*b);
    };
    return { bytes.number,       text(bytes.bank), text(bytes.question),
             text(bytes.answer), text(bytes.note), text(bytes.count) };
}

namespace {

// Every field comes from the QUIZ_TEST_PG_* variables. An unset port reads as 0.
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

// Runs by default in the "postgres" database, since a database cannot be dropped or created from
// inside itself. Any failure prints the statement with its error and aborts the run.
void admin(const QString &sql, const QString &database = QStringLiteral("postgres"))
{
    const store::ConnectionSettings s = serverSettings(database);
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

// Ends the benchmark run on any store failure instead of measuring a broken database.
void check(const store::Status &status)
{
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(status.error().text()));
        std::abort();
    }
}

} // namespace

// Looks only at the host variable; nothing is contacted.
bool ServerBank::available()
{
    return !qEnvironmentVariable("QUIZ_TEST_PG_HOST").isEmpty();
}

ServerBank::ServerBank(const GeneratedBank &source)
{
    // One database per size. A copy left over from an earlier run is dropped first, and FORCE ends
    // any sessions still on it.
    const QString name = QStringLiteral("quizbench_%1").arg(source.questions());
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    admin(QStringLiteral("CREATE DATABASE %1").arg(name));
    m_settings = serverSettings(name);
    check(store::QuestionStore::create(m_settings));

    auto from = store::QuestionStore::open(source.settings());
    auto to = store::QuestionStore::open(m_settings);
    check(from.status());
    check(to.status());
    store::QuestionStore &target = *to.value();
    // Streams every row of the SQLite source, read as bytes, through rowOf into the server's
    // import. The callback hands add's success back to readAllRows.
    check(target
              .importRows(false,
                          [&](store::RowImport &into) {
                              return from.value()->readAllRows([&](const store::RowBytes &bytes) {
                                  return into.add(benchsupport::rowOf(bytes)).ok();
                              });
                          })
              .status());
    // The long name is set by SQL after the import, so the rename happens only on the server copy.
    admin(QStringLiteral("UPDATE 题 SET 所属题库 = '%1' WHERE 所属题库 = '%2'")
              .arg(longBankName(), GeneratedBank::bankName(7)),
          name);
    // As autovacuum would some time after a large import: the visibility map set, so that reads
    // are answered from the indexes alone, and the statistics the planner goes by.
    admin(QStringLiteral("VACUUM ANALYZE 题"), name);
}

store::ConnectionSettings ServerBank::emptyDatabase(const QString &name)
{
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    admin(QStringLiteral("CREATE DATABASE %1").arg(name));
    const store::ConnectionSettings settings = serverSettings(name);
    check(store::QuestionStore::create(settings));
    return settings;
}

// Dropping the database needs the Qt driver, so the object must go before the application object.
ServerBank::~ServerBank()
{
    admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_settings.databaseName));
}

QString ServerBank::longBankName()
{
    // 长 is 3 bytes in UTF-8, so the 997 of them alone make 2,991 bytes.
    return GeneratedBank::bankName(7) + QString(997, QChar(u'长'));
}

namespace {

std::map<int, std::unique_ptr<ServerBank>> &sharedBanks()
{
    static std::map<int, std::unique_ptr<ServerBank>> banks;
    return banks;
}

} // namespace

ServerBank &ServerBank::shared(int questions)
{
    // The first request inserts a null entry and fills it here, which also builds the SQLite
    // source via GeneratedBank::shared.
    auto &bank = sharedBanks()[questions];
    if (!bank)
        bank = std::make_unique<ServerBank>(GeneratedBank::shared(questions));
    return *bank;
}

void ServerBank::dropShared()
{
    // Clearing destroys each ServerBank, and each destructor drops its database on the server.
    sharedBanks().clear();
}

} // namespace benchsupport
