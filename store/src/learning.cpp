// SPDX-License-Identifier: GPL-3.0-or-later
// The record of drills: the facade's operations and what every backend shares of them.
#include "store/learning.h"

#include "store/questionstore.h"

#include "backend.h"

#include <QSet>

#include <algorithm>

namespace store {

// Every Scope but Marked is written as 全部; scopeOf reads both texts back, so the pair round-trips
// All and Marked.
QString scopeText(Scope scope)
{
    return scope == Scope::Marked ? QStringLiteral("常错") : QStringLiteral("全部");
}

std::optional<Scope> scopeOf(const QString &text)
{
    if (text == QLatin1String("全部"))
        return Scope::All;
    if (text == QStringLiteral("常错"))
        return Scope::Marked;
    // Any other text, an empty one included, is no scope.
    return std::nullopt;
}

QString recordTime(const QDateTime &time)
{
    // Times are kept in UTC with milliseconds, so a record made under one time zone reads back as
    // the same moment under another.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime recordTimeOf(const QString &text)
{
    // Text not in that form gives an invalid QDateTime rather than an error, so a caller sees an
    // invalid time.
    return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
}

namespace detail {

namespace {
Error noRecords(const QString &context, const ConnectionSettings &settings)
{
    return Error::failed(context
                         + QStringLiteral("题库“%1”不能保存练习记录。").arg(settings.describe()));
}
} // namespace

// Without records the writes fail, while the reads below report nothing: no newest round, no
// showing or round passed to the callback, and keepsRecords false, so a backend that keeps none
// looks empty rather than broken.
Result<qint64> Backend::startRound(const QString &, const QString &, const QString &context)
{
    return noRecords(context, m_settings);
}

Status Backend::recordShowing(const Showing &, const QString &context)
{
    return noRecords(context, m_settings);
}

Result<std::optional<Backend::RoundShown>> Backend::newestRound(const QString &, const QString &,
                                                                const QString &)
{
    return std::optional<RoundShown>();
}

Status Backend::readShowings(const std::function<bool(const ShowingRecord &)> &, const QString &)
{
    return Status();
}

Result<bool> Backend::keepsRecords(const QString &)
{
    return false;
}

Status Backend::readRounds(const std::function<bool(const RoundRecord &)> &, const QString &)
{
    return Status();
}

Status Backend::clearRecords(const QString &context)
{
    // Clearing refuses too, so copyRecordsFrom into such a backend stops here once the source is
    // found to keep records.
    return noRecords(context, m_settings);
}

Status Backend::insertRound(const RoundRecord &, const QString &context)
{
    return noRecords(context, m_settings);
}

Status Backend::insertShowing(const ShowingRecord &, const QString &context)
{
    return noRecords(context, m_settings);
}

} // namespace detail

Result<qint64> QuestionStore::startRound(const QString &bank, Scope scope)
{
    return m_backend->startRound(bank, scopeText(scope), QStringLiteral("无法开始记录这次练习："));
}

Status QuestionStore::recordShowing(const Showing &showing)
{
    return m_backend->recordShowing(showing, QStringLiteral("这道题的练习记录没有保存："));
}

Result<std::optional<UnfinishedRound>> QuestionStore::findUnfinishedRound(const QString &bank,
                                                                          Scope scope)
{
    const QString context = QStringLiteral("无法读取上次的练习记录：");
    auto newest = m_backend->newestRound(bank, scopeText(scope), context);
    if (!newest.ok())
        return newest.error();
    // A round with no question shown yet counts as not begun and is not offered.
    if (!newest.value() || newest.value()->showings == 0)
        return std::optional<UnfinishedRound>();
    // What the bank holds now decides: a question deleted meanwhile is not offered again, and
    // one added meanwhile is part of what is left.
    auto numbers = ListQuestionNumbers(bank, scope);
    if (!numbers.ok())
        return numbers.error();
    const QList<qint64> &shownList = newest.value()->numbers;
    const QSet<qint64> shown(shownList.cbegin(), shownList.cend());
    UnfinishedRound round;
    round.round = newest.value()->round;
    round.shown = newest.value()->showings;
    // Example: shown {3, 5} and the bank now [5, 7, 3, 9] give remaining [7, 9]; had 7 and 9 gone
    // too, the empty list means no unfinished round.
    for (const qint64 number : std::as_const(numbers.value())) {
        if (!shown.contains(number))
            round.remaining.append(number);
    }
    if (round.remaining.isEmpty())
        return std::optional<UnfinishedRound>();
    // Sorted ascending, whatever order the listing gave.
    std::sort(round.remaining.begin(), round.remaining.end());
    return std::optional<UnfinishedRound>(std::move(round));
}

Status QuestionStore::readShowings(const std::function<bool(const ShowingRecord &)> &showing)
{
    return m_backend->readShowings(showing, QStringLiteral("无法读取练习记录："));
}

// Replaces this store's drill record by the source's: rounds first, then showings, each read
// stopping at the first insert that fails because the callback then returns false, and
// recordsInserted closes the copy.
Status QuestionStore::copyRecordsFrom(QuestionStore &source)
{
    const QString context = QStringLiteral("练习记录没有复制：");
    auto kept = source.m_backend->keepsRecords(context);
    if (!kept.ok())
        return kept.error();
    // A backup made before the record existed: the record here stays as it is.
    if (!kept.value())
        return Status();
    // Cleared before anything is copied, so the result replaces the record here instead of adding
    // to it.
    if (Status s = m_backend->clearRecords(context); !s.ok())
        return s;
    Status written;
    Status read = source.m_backend->readRounds(
        [&](const detail::Backend::RoundRecord &round) {
            written = m_backend->insertRound(round, context);
            return written.ok();
        },
        context);
    // When both the read and an insert failed, the read's error is the one returned; otherwise
    // whichever of them failed.
    if (!read.ok() || !written.ok())
        return read.ok() ? written : read;
    read = source.m_backend->readShowings(
        [&](const ShowingRecord &showing) {
            written = m_backend->insertShowing(showing, context);
            return written.ok();
        },
        context);
    if (!read.ok() || !written.ok())
        return read.ok() ? written : read;
    return m_backend->recordsInserted(context);
}

} // namespace store
