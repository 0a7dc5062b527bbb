// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/learners.h"

#include "backend.h"

namespace store {

namespace detail {

namespace {

// The refusal each account operation of the base Backend gives, naming the database by
// settings.describe(); a backend that overrides those operations never reaches it.
Error noAccounts(const ConnectionSettings &settings)
{
    return Error::failed(
        QStringLiteral("题库“%1”是 SQLite 文件：一个文件只有一个学员，没有学员账户；学员账户只能在 "
                       "PostgreSQL 服务器上管理。")
            .arg(settings.describe()));
}

} // namespace

// Arguments are ignored: this and the four operations below fail the same way whatever they are
// given, since there are no accounts to check them against.
Result<QString> Backend::addLearner(const QString &, const std::optional<QString> &,
                                    const std::optional<QString> &)
{
    return noAccounts(m_settings);
}

Result<QList<Learner>> Backend::listLearners()
{
    return noAccounts(m_settings);
}

Result<LearnerRecords> Backend::learnerRecords(const QString &)
{
    return noAccounts(m_settings);
}

Result<LearnerRecords> Backend::removeLearner(const QString &)
{
    return noAccounts(m_settings);
}

Status Backend::setLearnerPassword(const QString &, const QString &)
{
    return noAccounts(m_settings);
}

} // namespace detail

// Each free function makes a backend from the settings for the call and forwards to it, so a
// caller needs no open store; every failure, the refusal above included, comes back in the result.
Result<QString> addLearner(const ConnectionSettings &settings, const QString &name,
                           const QString &password, const std::optional<QString> &group)
{
    return detail::Backend::make(settings)->addLearner(name, password, group);
}

Result<QString> checkNewLearner(const ConnectionSettings &settings, const QString &name,
                                const std::optional<QString> &group)
{
    // Runs addLearner with the password left out (std::nullopt); on the base Backend that ends in
    // the same refusal as an add.
    return detail::Backend::make(settings)->addLearner(name, std::nullopt, group);
}

Result<QList<Learner>> listLearners(const ConnectionSettings &settings)
{
    return detail::Backend::make(settings)->listLearners();
}

Result<LearnerRecords> learnerRecords(const ConnectionSettings &settings, const QString &name)
{
    return detail::Backend::make(settings)->learnerRecords(name);
}

Result<LearnerRecords> removeLearner(const ConnectionSettings &settings, const QString &name)
{
    return detail::Backend::make(settings)->removeLearner(name);
}

Status setLearnerPassword(const ConnectionSettings &settings, const QString &name,
                          const QString &password)
{
    return detail::Backend::make(settings)->setLearnerPassword(name, password);
}

} // namespace store
