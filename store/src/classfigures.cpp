// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's figures: the facade's reads. Each backend counts in one statement of its own
// (sqlitefigures.cpp, postgresfigures.cpp).
#include "store/classfigures.h"

#include "store/questionstore.h"

#include "backend.h"

namespace store {

Result<QList<LearnerFigures>> QuestionStore::learnerFigures(const QDate &since)
{
    return m_backend->learnerFigures(since, QStringLiteral("无法统计学员的练习情况："));
}

Result<QList<QuestionFigures>> QuestionStore::questionFigures(const std::optional<QString> &bank)
{
    return m_backend->questionFigures(bank, QStringLiteral("无法统计全班每道题的情况："));
}

} // namespace store
