// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace store {

// One showing of a question in a drill, written when the drill moves on from it
// (QuestionStore::recordShowing()). Times in UTC.
struct Showing
{
    qint64 round = 0; // 轮次, from QuestionStore::startRound()
    qint64 number = 0; // 编号 of the question shown
    QDateTime shownAt;
    std::optional<QDateTime> revealedAt; // none when the answer was not revealed
    // The count was raised by 错题标注 while the question was shown, and not taken back or
    // cleared afterwards.
    bool markedWrong = false;
};

// The newest round of a bank and scope that still has questions left
// (QuestionStore::findUnfinishedRound()).
struct UnfinishedRound
{
    qint64 round = 0;
    qint64 shown = 0; // showings recorded in the round so far
    // The numbers of the bank and scope now, minus those shown in the round: a question deleted
    // meanwhile is left out. Ascending.
    QList<qint64> remaining;
};

// One recorded showing as QuestionStore::readShowings() hands it over, with its round's bank and
// scope.
struct ShowingRecord
{
    qint64 sequence = 0; // 序: the order of showings, whatever the clock said
    QString learner; // 学员: the role's name on a server, empty on a file
    qint64 round = 0;
    QString bank;
    QString scope; // 范围 as stored: "全部" or "常错"
    qint64 number = 0;
    QDateTime shownAt;
    std::optional<QDateTime> revealedAt;
    bool markedWrong = false;
};

// 范围 of a round as stored, and back; std::nullopt for a text that is neither.
QString scopeText(Scope scope);
std::optional<Scope> scopeOf(const QString &text);

// How times of the records are stored on a file and written to CSV: ISO 8601 in UTC with
// milliseconds, "2026-12-17T21:55:00.123Z".
QString recordTime(const QDateTime &time);
QDateTime recordTimeOf(const QString &text);

} // namespace store
