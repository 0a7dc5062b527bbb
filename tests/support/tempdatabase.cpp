// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace testsupport {

namespace {

// An unset variable gives an empty string.
QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// Runs statements on a connection of its own, closed afterwards.
bool runOn(const store::ConnectionSettings &settings, const QStringList &statements,
           const QVariantList &values = {})
{
    // A fresh UUID name, so this connection never collides with another registered one.
    const QString name = QUuid::createUuid().toString();
    bool ok = false;
    {
        const bool pg = settings.backend == Backend::Postgres;
        QSqlDatabase db = QSqlDatabase::addDatabase(
            pg ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
        if (pg) {
            db.setHostName(settings.host);
            db.setPort(settings.port);
            db.setDatabaseName(settings.databaseName);
            db.setUserName(settings.user);
            db.setPassword(settings.password);
        } else {
            db.setDatabaseName(settings.fileName);
            // Waits up to five seconds for a lock held by another connection, rather than failing
            // at once as busy.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        }
        ok = db.open();
        if (!ok)
            qWarning("fixture connection failed: %s", qPrintable(db.lastError().text()));
        // Statements run in order and stop at the first failure; `ok` then reports that failure.
        for (const QString &sql : statements) {
            if (!ok)
                break;
            QSqlQuery query(db);
            // With values, every value is bound positionally to each statement in the list.
            if (values.isEmpty()) {
                // Some statements (CREATE DATABASE) cannot be prepared on the server.
                ok = query.exec(sql);
            } else {
                query.prepare(sql);
                for (const QVariant &value : values)
                    query.addBindValue(value);
                ok = query.exec();
            }
            if (!ok)
                qWarning("fixture statement failed: %s", qPrintable(query.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

// Only the host variable decides; port, user and password are taken as they are.
bool TestServer::available()
{
    return !env("QUIZ_TEST_PG_HOST").isEmpty();
}

store::ConnectionSettings TestServer::settings(const QString &databaseName)
{
    store::ConnectionSettings s;
    s.backend = Backend::Postgres;
    s.host = env("QUIZ_TEST_PG_HOST");
    // An unset or non-numeric port becomes 0.
    s.port = env("QUIZ_TEST_PG_PORT").toInt();
    s.user = env("QUIZ_TEST_PG_USER");
    s.password = env("QUIZ_TEST_PG_PASSWORD");
    s.databaseName = databaseName;
    return s;
}

bool TestServer::execute(const QString &sql, const QString &databaseName)
{
    return available() && runOn(settings(databaseName), { sql });
}

PrivateServer::PrivateServer(const QString &tlsFolder, int tcpPort)
    : m_tlsFolder(tlsFolder)
    , m_tcpPort(tcpPort)
{
    // Without the shared server's variables or a successful start, m_settings stays empty and
    // isValid() is false.
    QByteArray output;
    if (!TestServer::available() || !run("start", &output))
        return;
    // The script prints lines of the form: export NAME='value'
    QMap<QByteArray, QString> values;
    // For example, the line export QUIZ_TEST_PG_PORT='5433' gives the key QUIZ_TEST_PG_PORT and
    // the value 5433. 7 is the length of "export ", and quotes are removed only when they enclose
    // the whole value.
    for (QByteArray line : output.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("export "))
            continue;
        const qsizetype eq = line.indexOf('=');
        QByteArray value = line.mid(eq + 1);
        if (value.startsWith('\'') && value.endsWith('\''))
            value = value.mid(1, value.size() - 2);
        values.insert(line.mid(7, eq - 7), QString::fromUtf8(value));
    }
    store::ConnectionSettings s;
    s.backend = Backend::Postgres;
    s.host = values.value("QUIZ_TEST_PG_HOST");
    s.port = values.value("QUIZ_TEST_PG_PORT").toInt();
    s.user = values.value("QUIZ_TEST_PG_USER");
    s.password = values.value("QUIZ_TEST_PG_PASSWORD");
    // Settings are kept, and so isValid() becomes true, only if the question store can be created
    // in the postgres database there.
    s.databaseName = QStringLiteral("postgres");
    if (store::QuestionStore::create(s).ok())
        m_settings = s;
}

PrivateServer::~PrivateServer()
{
    // Called whatever start did; a failure of the script is only warned about.
    run("stop");
}

bool PrivateServer::execute(const QString &sql) const
{
    return isValid() && runOn(m_settings, { sql });
}

bool PrivateServer::halt()
{
    return run("halt");
}

bool PrivateServer::resume()
{
    return run("resume");
}

// Runs the script named by QUIZ_TEST_PG_SCRIPT under bash, with the command and this object's
// temporary folder. The TLS variables are added only when a folder was given. Success means a
// normal exit with code 0 within two minutes.
bool PrivateServer::run(const char *command, QByteArray *output)
{
    QProcess process;
    if (!m_tlsFolder.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUIZ_TEST_PG_TLS"), m_tlsFolder);
        environment.insert(QStringLiteral("QUIZ_TEST_PG_TCP_PORT"), QString::number(m_tcpPort));
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral("bash"),
                  { env("QUIZ_TEST_PG_SCRIPT"), QString::fromLatin1(command), m_dir.path() });
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    // Standard output is handed back even on failure.
    if (output)
        *output = process.readAllStandardOutput();
    if (!ok)
        qWarning("test-postgres %s failed: %s", command,
                 process.readAllStandardError().constData());
    return ok;
}

TempDatabase::TempDatabase(Backend backend)
{
    // Until the database is made, point nowhere: never at a db.DLL in the working directory.
    m_settings.backend = backend;
    // For SQLite the file lives in the object's temporary folder. For the server this is replaced
    // once the database is made. If the server is unavailable, it is left with m_created false.
    m_settings.fileName = m_dir.filePath(QStringLiteral("db.DLL"));
    if (backend == Backend::Postgres) {
        if (!TestServer::available()) {
            qWarning("no test server: scripts/test starts one");
            return;
        }
        // The name is made here from a UUID's digits, so it needs no quoting.
        const QString name
            = QStringLiteral("quiztest_") + QUuid::createUuid().toString(QUuid::Id128).left(20);
        // CREATE DATABASE runs on the maintenance database postgres over a connection of its own.
        // A failure leaves m_created false.
        if (!runOn(TestServer::settings(QStringLiteral("postgres")),
                   { QStringLiteral("CREATE DATABASE %1").arg(name) }))
            return;
        m_settings = TestServer::settings(name);
    }
    // Creates the schema, with table 题, in the new file or database; m_created follows the
    // outcome.
    const store::Status created = store::QuestionStore::create(m_settings);
    if (!created.ok())
        qWarning("cannot create test database: %s", qPrintable(created.error().text()));
    m_created = created.ok();
}

TempDatabase::~TempDatabase()
{
    // Only a server database is dropped; the SQLite file goes with m_dir. WITH (FORCE) ends
    // connections a test left open, which would otherwise block the drop.
    if (m_settings.backend == Backend::Postgres && !m_settings.databaseName.isEmpty()) {
        runOn(TestServer::settings(QStringLiteral("postgres")),
              { QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                    .arg(m_settings.databaseName) });
    }
}

QString TempDatabase::writeSettingsFile(const QString &folder) const
{
    const QString path = QDir(folder).filePath(QStringLiteral("quizbank.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // Permissions are narrowed right after the file is created and before the password is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray ini = "[database]\n";
    if (m_settings.backend == Backend::Postgres) {
        ini += "backend=postgresql\nhost=" + m_settings.host.toUtf8()
            + "\nport=" + QByteArray::number(m_settings.port)
            + "\nname=" + m_settings.databaseName.toUtf8() + "\nuser=" + m_settings.user.toUtf8()
            + "\npassword=" + m_settings.password.toUtf8() + "\n";
    } else {
        // The path is written with forward slashes whatever the platform.
        ini += "file=" + QDir::fromNativeSeparators(m_settings.fileName).toUtf8() + "\n";
    }
    file.write(ini);
    return path;
}

std::unique_ptr<store::QuestionStore> TempDatabase::open() const
{
    // Each call opens a new connection, owned by the caller.
    auto opened = store::QuestionStore::open(m_settings);
    if (!opened.ok()) {
        qWarning("cannot open test database: %s", qPrintable(opened.error().text()));
        return nullptr;
    }
    return std::move(opened).value();
}

qint64 TempDatabase::add(const QString &bank, const QString &question, const QString &answer,
                         const store::Text &note, const store::Text &count) const
{
    // Works over its own connection, which is closed when `db` goes out of scope.
    auto db = open();
    if (!db)
        return -1;
    auto number = db->AddRow(bank, question, answer);
    if (!number.ok())
        return -1;
    if (note && !db->WriteNote(number.value(), *note).ok())
        return -1;
    if (count && !db->WriteCount(number.value(), *count).ok())
        return -1;
    // When no count is given, the column is set to NULL directly after the row is added. This goes
    // through execute, on yet another connection.
    if (!count
        && !execute(QStringLiteral("UPDATE 题 SET 标记次数 = NULL WHERE 编号 = ?"),
                    { number.value() }))
        return -1;
    return number.value();
}

bool TempDatabase::execute(const QString &sql, const QVariantList &values) const
{
    // Refuses before the database exists, so a fixture never runs against the placeholder
    // settings.
    if (!m_created)
        return false;
    return runOn(m_settings, { sql }, values);
}

bool TempDatabase::failWrites(bool fail) const
{
    if (m_settings.backend == Backend::Postgres) {
        if (!fail)
            return execute(QStringLiteral("DROP TRIGGER IF EXISTS test_fail ON 题"));
        // On the server, a plpgsql function raises an exception, and a row trigger calls it on
        // insert, update and delete. Both statements go through runOn on one connection, stopping
        // at the first failure.
        return runOn(m_settings,
                     { QStringLiteral("CREATE OR REPLACE FUNCTION test_fail() RETURNS trigger AS "
                                      "$$ BEGIN RAISE EXCEPTION 'simulated write failure'; END $$ "
                                      "LANGUAGE plpgsql"),
                       QStringLiteral("CREATE TRIGGER test_fail BEFORE INSERT OR UPDATE OR DELETE "
                                      "ON 题 FOR EACH ROW EXECUTE FUNCTION test_fail()") });
    }
    // A SQLite trigger fires on one event, so three triggers are made, such as test_fail_insert
    // before INSERT. IF NOT EXISTS and IF EXISTS make repeated calls either way succeed.
    static const char *const events[] = { "INSERT", "UPDATE", "DELETE" };
    for (const char *event : events) {
        const QString name
            = QStringLiteral("test_fail_%1").arg(QString::fromLatin1(event).toLower());
        const QString sql = fail ? QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 BEFORE %2 ON 题 "
                                                  "BEGIN SELECT RAISE(ABORT, 'simulated write "
                                                  "failure'); END")
                                       .arg(name, QString::fromLatin1(event))
                                 : QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name);
        // Stops at the first failed statement; triggers already made or dropped stay so.
        if (!execute(sql))
            return false;
    }
    return true;
}

} // namespace testsupport
