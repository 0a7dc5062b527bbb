// SPDX-License-Identifier: GPL-3.0-or-later
#include "progressdisplay.h"

#include <unistd.h>

namespace {

// A display for a fraction of a second is flicker; start only when the import takes a while.
constexpr qint64 kFirstAfterMs = 500;
// After the first line, the display is redrawn at most every 200 ms. For example, calls at 500,
// 550 and 700 ms draw at 500, skip 550 and draw again at 700.
constexpr qint64 kEveryMs = 200;

} // namespace

ProgressDisplay::ProgressDisplay(std::FILE *stream, const QString &label)
    : m_stream(stream)
    , m_label(label)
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
    // An m_lastMs of -1 means nothing has been drawn yet, so only the 500 ms wait applies to the
    // first line.
    if (now < kFirstAfterMs || (m_lastMs >= 0 && now - m_lastMs < kEveryMs))
        return;
    m_lastMs = now;
    QString line = m_label;
    if (total > 0)
        line += QStringLiteral(" %1%").arg(qMin<qint64>(100, done * 100 / total));
    if (rows >= 0)
        line += total > 0 ? QStringLiteral("，已读 %1 道题").arg(rows)
                          : QStringLiteral(" 已读 %1 道题").arg(rows);
    // "\r" returns to the start of the line and "\x1b[K" erases whatever an earlier, longer line
    // left behind.
    std::fprintf(m_stream, "\r%s\x1b[K", line.toLocal8Bit().constData());
    std::fflush(m_stream);
    m_shown = true;
}

void ProgressDisplay::finish()
{
    // Only a line that was actually drawn is wiped, so the destructor writes nothing after an
    // explicit finish().
    if (m_shown) {
        std::fputs("\r\x1b[K", m_stream);
        std::fflush(m_stream);
        m_shown = false;
    }
}
