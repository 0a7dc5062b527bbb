// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnerrole.h"

#include <QUuid>

namespace testsupport {

LearnerRole::LearnerRole(const TempDatabase &db)
    : m_name(QStringLiteral("learner_") + QUuid::createUuid().toString(QUuid::Id128).left(16))
{
    const auto done = store::QuestionStore::setUpLearnerRole(db.settings(), m_name);
    if (!done.ok()) {
        qWarning("cannot set up the learner's role: %s", qPrintable(done.error().text()));
        return;
    }
    m_settings = db.settings();
    m_settings.user = m_name;
    m_settings.password = QUuid::createUuid().toString(QUuid::Id128);
    // The name is made of a UUID's digits and needs no quoting; a password cannot be bound.
    m_valid = db.execute(
        QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(m_name, m_settings.password));
}

LearnerRole::~LearnerRole()
{
    // The database goes after the role is dropped from it; the role must hold nothing anywhere.
    TestServer::execute(
        QStringLiteral("DO $$ BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                       "'%1') THEN EXECUTE 'DROP OWNED BY %1'; END IF; END $$")
            .arg(m_name),
        m_settings.databaseName);
    TestServer::execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(m_name));
}

} // namespace testsupport
