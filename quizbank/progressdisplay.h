// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// A one-line progress display on a terminal: rewritten in place a few times a second, wiped at
// the end. Writes nothing when the stream is not a terminal (a pipe, a file, a test).
class ProgressDisplay
{
public:
    // `label` opens the line; rows below 0 are not shown.
    explicit ProgressDisplay(std::FILE *stream,
                             const QString &label = QStringLiteral("正在导入……"));
    ~ProgressDisplay();

    // total 0: unknown, show the count only; rows below 0: show the share only.
    void update(qint64 done, qint64 total, qint64 rows);
    void finish();

    bool enabled() const { return m_enabled; }

private:
    std::FILE *m_stream;
    QString m_label;
    bool m_enabled;
    bool m_shown = false;
    QElapsedTimer m_sinceStart;
    qint64 m_lastMs = -1;
};
