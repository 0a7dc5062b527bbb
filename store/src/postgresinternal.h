// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the parts of the server's backend share.

#include "store/status.h"

#include <QSqlError>
#include <QString>
#include <QStringList>

#include <libpq-fe.h>

#include <memory>

namespace store::detail {

// The server's functions are named in pg_catalog wherever an argument is not of their exact
// type (a name for a text, a text for a regclass): there a function of the same name and a better
// match that someone made in a schema of the search_path would be preferred, and would run with
// the rights of the program's user.

// The longest bank name, in bytes, that the b-tree indexes of the reads hold. A b-tree entry
// takes at most about a third of a page (2,704 bytes); a longer name would make the insert of its
// row fail. Longer names are left out of those indexes by their predicate.
constexpr int kIndexedNameBytes = 2000;

// Rows whose bank name those indexes hold. Every read through them names this predicate word for
// word: only then does the planner know the partial index covers it.
QString indexedName();

// Whether an error means the connection is gone: SQLSTATE class 08 (connection exception), or
// the server shutting down or restarting (57P01..57P03). The driver gives no state when the
// socket simply broke.
bool connectionLost(const QSqlError &error);

// Why an encrypted connection was refused, from libpq's text (it gives no SQLSTATE for these);
// empty when the error is not about TLS. Names the setting to look at, never a file's content.
QString tlsReason(const QString &text);

struct ResultFree
{
    void operator()(PGresult *result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// The learners' accounts (postgreslearners.cpp, postgreslearnerlist.cpp).
extern const QString kGroupTable; // where init --learner-role notes the learners' groups
extern const QStringList kRecordTables; // a learner's records, in the order they are deleted
// The FROM and WHERE that give the learners among the members of the groups in `groups`.
QString learnerMembers(const QString &groups);
// The checks of a learner's name that need no server.
Status checkLearnerName(const QString &name, const QString &context);
Error notALearner(const QString &context);

} // namespace store::detail
