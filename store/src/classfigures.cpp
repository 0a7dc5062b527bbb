// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's figures: the facade's reads. Each backend counts in one statement of its own
// (sqlitefigures.cpp, postgresfigures.cpp).
#include "store/classfigures.h"

#include "store/questionstore.h"

#include "backend.h"

namespace store {

namespace detail {

Result<bool> Backend::keepsClassMarks(const QString &)
{
    return false;
}

Result<QList<ClassMarks>> Backend::countClassMarks(const QString &)
{
    return QList<ClassMarks>();
}

} // namespace detail

Result<QList<LearnerFigures>> QuestionStore::learnerFigures(const QDate &since)
{
    return m_backend->learnerFigures(since, QStringLiteral("无法统计学员的练习情况："));
}

Result<QList<QuestionFigures>> QuestionStore::questionFigures(const std::optional<QString> &bank)
{
    return m_backend->questionFigures(bank, QStringLiteral("无法统计全班每道题的情况："));
}

Result<bool> QuestionStore::keepsClassMarks()
{
    return m_backend->keepsClassMarks(QStringLiteral("无法读取学员的标记："));
}

Result<QList<ClassMarks>> QuestionStore::countClassMarks()
{
    return m_backend->countClassMarks(QStringLiteral("无法统计错题人数："));
}

} // namespace store
