// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "generatedbank.h"

#include "store/questionrow.h"
#include "store/settings.h"

namespace benchsupport {

// A row read as bytes, as the store's QString row.
store::QuestionRow rowOf(const store::RowBytes &bytes);

// The rows of a generated bank, copied into a new database on a PostgreSQL server for as long as
// the object lives. The server is the one named by the QUIZ_TEST_PG_* variables that
// scripts/test-postgres prints; its user must be allowed to create databases.
class ServerBank
{
public:
    explicit ServerBank(const GeneratedBank &source);
    ~ServerBank();

    static bool available();
    store::ConnectionSettings settings() const { return m_settings; }

    // One copy per size, made the first time it is asked for and kept until dropShared().
    static ServerBank &shared(int questions);
    // Drops the copies shared() made. Called before the application object goes: Qt's driver,
    // which drops them, cannot be loaded without one.
    static void dropShared();

    // On the server the eighth bank has a name longer than a b-tree entry holds (3,000 bytes):
    // its reads go by the name's digest.
    static QString longBankName();

    // A new, empty question database `name` on the server (made afresh if it was there), with
    // the table and indexes the store creates.
    static store::ConnectionSettings emptyDatabase(const QString &name);

private:
    store::ConnectionSettings m_settings;
};

} // namespace benchsupport
