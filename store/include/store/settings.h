#pragma once

#include "store/status.h"

#include <QString>

namespace store {

// How to reach the question database.
//
// Settings come from an INI file named quizbank.ini, looked up first in the working directory and
// then in the user's configuration folder (~/.config/quizbank/quizbank.ini):
//
//     [database]
//     file=db.DLL        ; the SQLite file, relative to the working directory
//     password=          ; must stay empty for SQLite
struct ConnectionSettings
{
    QString fileName = QStringLiteral("db.DLL");
    QString password;
    QString source; // the settings file these came from; empty for the defaults

    // The settings file that would be read, or an empty string when there is none.
    static QString locate();

    // Reads the settings file found by locate(), or returns the defaults when there is none.
    // Fails with BadSettings when the file cannot be read or parsed, or when it sets a password
    // for a SQLite file (which has none, so the password would be silently ignored).
    static Result<ConnectionSettings> load();

    // Reads one given settings file; same errors as load().
    static Result<ConnectionSettings> loadFile(const QString &path);
};

} // namespace store
