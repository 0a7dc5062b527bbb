// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionstore.h"

#include <QTemporaryDir>
#include <QVariantList>

#include <memory>

namespace testsupport {

using Backend = store::ConnectionSettings::Backend;

// The throwaway PostgreSQL server that scripts/test starts, from its QUIZ_TEST_PG_* variables.
struct TestServer
{
    // Whether the variables are there; tests of the server backend skip themselves otherwise.
    static bool available();
    // Settings for one database of the server, as its owner (with the password).
    static store::ConnectionSettings settings(const QString &databaseName);
    // Runs one statement as the server's superuser on `databaseName`, for what belongs to the
    // whole server (roles). False on error.
    static bool execute(const QString &sql,
                        const QString &databaseName = QStringLiteral("postgres"));
};

// A server of the test's own, for tests that stop it: the shared one must stay up for the tests
// running beside them. Started with scripts/test-postgres, stopped and removed with the object.
class PrivateServer
{
public:
    // With `tlsFolder` (holding server.crt and server.key) the server also listens on 127.0.0.1
    // at `tcpPort`, with TLS on; settings() still reach it over its socket.
    explicit PrivateServer(const QString &tlsFolder = QString(), int tcpPort = 0);
    ~PrivateServer();

    bool isValid() const { return !m_settings.host.isEmpty(); }
    // Its one database, made at start, with table 题.
    const store::ConnectionSettings &settings() const { return m_settings; }
    // Runs one statement as the server's superuser, on its database. False on error.
    bool execute(const QString &sql) const;
    // Stops the server at once, as a crash or a power cut would, and starts it again.
    bool halt();
    bool resume();

private:
    bool run(const char *command, QByteArray *output = nullptr);

    QTemporaryDir m_dir;
    QString m_tlsFolder;
    int m_tcpPort = 0;
    store::ConnectionSettings m_settings;
};

// A fresh, empty question database, removed with the object: a file in a temporary folder, or a
// new database on the test server.
class TempDatabase
{
public:
    explicit TempDatabase(Backend backend = Backend::Sqlite);
    ~TempDatabase();

    bool isValid() const { return m_created; }
    Backend backend() const { return m_settings.backend; }
    // A scratch folder that lives as long as the database.
    QString dir() const { return m_dir.path(); }
    // The database file; for the server, where the database is.
    QString path() const { return m_settings.describe(); }
    const store::ConnectionSettings &settings() const { return m_settings; }

    // Writes the settings to a quizbank.ini in `folder` (owner-only, as it may hold a password)
    // and returns its path, for tests that start real programs.
    QString writeSettingsFile(const QString &folder) const;

    // A new connection to the database, or null (with a warning) if it cannot be opened.
    std::unique_ptr<store::QuestionStore> open() const;

    // Adds a row with every column set as given, straight through a new connection.
    qint64 add(const QString &bank, const QString &question, const QString &answer = QString(),
               const store::Text &note = std::nullopt,
               const store::Text &count = QStringLiteral("0")) const;

    // Runs one statement straight through Qt SQL on its own connection, for fixtures the store's
    // API cannot make (a missing count, a dropped column). Returns false on error.
    bool execute(const QString &sql, const QVariantList &values = {}) const;

    // Makes every later write to table 题 (insert, update, delete) fail inside the database, as a
    // full disk or a file made read-only would, until called again with false. Works as root
    // too, where file permissions would not stop a write.
    bool failWrites(bool fail = true) const;

private:
    QTemporaryDir m_dir;
    store::ConnectionSettings m_settings;
    bool m_created = false;
};

} // namespace testsupport
