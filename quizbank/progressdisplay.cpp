// SPDX-License-Identifier: GPL-3.0-or-later
#include "progressdisplay.h"

#include <unistd.h>

namespace {

// A display for a fraction of a second is flicker; start only when the import takes a while.
constexpr qint64 kFirstAfterMs = 500;
constexpr qint64 kEveryMs = 200;

} // namespace

ProgressDisplay::ProgressDisplay(std::FILE *stream, const QString &action)
    : m_stream(stream)
    , m_action(action)
    , m_enabled(isatty(fileno(stream)) == 1)
{
    m_sinceStart.start();
}

ProgressDisplay::~ProgressDisplay()
{
    finish();
}

void ProgressDisplay::update(qint64 done, qint64 total, qint64 rows)
{
    if (!m_enabled)
        return;
    const qint64 now = m_sinceStart.elapsed();
    if (now < kFirstAfterMs || (m_lastMs >= 0 && now - m_lastMs < kEveryMs))
        return;
    m_lastMs = now;
    const qint64 percent = total > 0 ? qMin<qint64>(100, done * 100 / total) : 0;
    QString line = rows < 0 ? QStringLiteral("%1…… %2%").arg(m_action).arg(percent)
        : total > 0 ? QStringLiteral("%1…… %2%，已读 %3 道题").arg(m_action).arg(percent).arg(rows)
                    : QStringLiteral("%1…… 已读 %2 道题").arg(m_action).arg(rows);
    std::fprintf(m_stream, "\r%s\x1b[K", line.toLocal8Bit().constData());
    std::fflush(m_stream);
    m_shown = true;
}

void ProgressDisplay::finish()
{
    if (m_shown) {
        std::fputs("\r\x1b[K", m_stream);
        std::fflush(m_stream);
        m_shown = false;
    }
}
