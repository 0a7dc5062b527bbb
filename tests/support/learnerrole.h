// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "tempdatabase.h"

namespace testsupport {

// A learner's role on a database of the test server, set up as `quizbank init --learner-role`
// does, with a password of the test's own; dropped with the object. Roles belong to the whole
// server, so each gets a name of its own and tests beside it never meet it.
class LearnerRole
{
public:
    explicit LearnerRole(const TempDatabase &db);
    ~LearnerRole();
    LearnerRole(const LearnerRole &) = delete;
    LearnerRole &operator=(const LearnerRole &) = delete;

    bool isValid() const { return m_valid; }
    const QString &name() const { return m_name; }
    // The database's settings, logged in as the learner.
    const store::ConnectionSettings &settings() const { return m_settings; }

private:
    QString m_name;
    store::ConnectionSettings m_settings;
    bool m_valid = false;
};

} // namespace testsupport
