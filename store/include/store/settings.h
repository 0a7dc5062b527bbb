// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/status.h"

#include <QString>

#include <optional>

namespace store {

// How to reach the question database.
//
// Settings come from an INI file named quizbank.ini, looked up first in the working directory and
// then in the user's configuration folder (~/.config/quizbank/quizbank.ini). For the embedded
// database, the default:
//
//     [database]
//     file=db.DLL        ; the SQLite file, relative to the working directory
//
// For a PostgreSQL server:
//
//     [database]
//     backend=postgresql
//     host=localhost     ; or a socket folder, or several tried in turn (a,b); empty:
//                        ; libpq's default
//     port=5432
//     name=quizbank      ; the database on the server
//     user=learner
//     password=...       ; only in a file that its owner alone can read
//     service=...        ; instead of the above: a service of ~/.pg_service.conf
//     sslmode=verify-full ; libpq's: disable, allow, prefer (its default), require, verify-ca
//     sslrootcert=root.crt ; the certificate of the authority that signed the server's
//     sslcert=learner.crt  ; the client's own certificate and key, for a server that asks
//     sslkey=learner.key
//
// Without a password setting libpq's own mechanisms apply (~/.pgpass, PGPASSFILE, services).
// A relative certificate or key file is taken from the settings file's folder. Every value is
// read whole, as written: a comma in it is part of it.
struct ConnectionSettings
{
    enum class Backend { Sqlite, Postgres };

    Backend backend = Backend::Sqlite;
    QString fileName = QStringLiteral("db.DLL"); // SQLite only
    QString host; // PostgreSQL only, as are the rest but password
    int port = 0; // 0: libpq's default
    QString databaseName;
    QString user;
    QString service;
    QString sslMode; // libpq's sslmode; empty: libpq's default
    QString sslRootCert; // absolute paths, or empty for libpq's defaults
    QString sslCert;
    QString sslKey; // never read here; only its path is passed on
    QString password; // never shown or logged; must stay empty for SQLite
    QString source; // the settings file these came from; empty for the defaults

    // Where the data lives, fit for messages: the file name, or user@host:port/name. Never
    // contains the password.
    QString describe() const;

    // The settings file that would be read, or an empty string when there is none.
    static QString locate();

    // Reads the settings file found by locate(), or returns the defaults when there is none.
    // Fails with BadSettings when the file cannot be read or parsed, holds a key or section
    // other than those above (or the [backup] section, read by the backup feature), names an
    // unknown backend or sslmode,
    // sets a password or a TLS setting for a SQLite file (which has none, so the password would be
    // silently ignored), or holds a password while others than its owner may read it.
    static Result<ConnectionSettings> load();

    // Reads one given settings file; same errors as load().
    static Result<ConnectionSettings> loadFile(const QString &path);

    // The database a command names: the SQLite file `fileName` when one is given, else the one
    // load() finds. Same errors as load().
    static Result<ConnectionSettings> fileOrLoad(const std::optional<QString> &fileName);
};

} // namespace store
