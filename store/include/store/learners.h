// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/settings.h"
#include "store/status.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The learners of a class on a PostgreSQL server, each a login role of their own, for the table's
// owner (quizbank learner). A learner is a member of a learners' group: a role that
// `quizbank init --learner-role` set up (QuestionStore::setUpLearnerRole()) and noted in table
// 学员组 of the schema of 题, so that each learner has exactly the group's rights. On a SQLite
// file, which has one learner and no accounts, every call fails saying so.
//
// A name is refused, before anything is sent, when it holds anything but letters, digits and
// _ . - @ (no blanks, quotes or semicolons), is empty, longer than the server's 63 bytes, PUBLIC,
// NONE or begins with pg_, or names the owner of 题 or the user logged in. Every name that goes
// into a statement is quoted by the server (quote_ident) or bound. Passwords are hashed by libpq
// with the server's method before they are sent, so that no statement and no server log holds
// the text typed. Errors are one line of Chinese; nothing is changed on error.
namespace store {

struct Learner
{
    QString name;
    QString group; // the learners' group the role is a member of
    // The newest showing of the learner's in 练习记录 (UTC); none before the first practice, or
    // when the database keeps no record of showings.
    std::optional<QDateTime> lastPractice;
};

// A learner's records: notes and counts (学员题记录), showings (练习记录) and drills (练习轮次).
// A table the database does not have counts 0.
struct LearnerRecords
{
    qint64 notes = 0;
    qint64 showings = 0;
    qint64 rounds = 0;
    // removeLearner(): the learner's sessions it ended, which only a superuser or a member of
    // pg_signal_backend may; others stay open, and the server refuses them every statement.
    qint64 sessionsEnded = 0;
};

// Makes the login role `name` with `password`, a member of `group` or, without one, of the one
// group noted (Failed when none or several are noted, or `group` is no group noted): no superuser,
// CREATEDB, CREATEROLE, REPLICATION or BYPASSRLS, the default connection limit; checked as
// init --learner-role checks a learner's role before it is committed. Failed for an existing role
// and an empty password. Returns the group the learner joined.
Result<QString> addLearner(const ConnectionSettings &settings, const QString &name,
                           const QString &password,
                           const std::optional<QString> &group = std::nullopt);

// The checks of addLearner() that come before the password, so that a name or a database it
// would refuse is refused before the password is asked for: the group it would join.
Result<QString> checkNewLearner(const ConnectionSettings &settings, const QString &name,
                                const std::optional<QString> &group = std::nullopt);

// Every member of a group noted, by name.
Result<QList<Learner>> listLearners(const ConnectionSettings &settings);

// What removeLearner() would delete. Failed for a role that is no learner (no member of a group
// noted).
Result<LearnerRecords> learnerRecords(const ConnectionSettings &settings, const QString &name);

// Deletes the learner's records and drops the role, in one transaction; returns what was
// deleted. A program logged in as the learner meanwhile has its connection ended where the user
// logged in may, and otherwise keeps it, but the server refuses it every read and write from then
// on. Failed for a role that is no learner.
Result<LearnerRecords> removeLearner(const ConnectionSettings &settings, const QString &name);

// Gives the learner a new password. Failed for a role that is no learner and an empty password.
Status setLearnerPassword(const ConnectionSettings &settings, const QString &name,
                          const QString &password);

} // namespace store
