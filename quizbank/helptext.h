// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <utility>

// The text of quizbank --help, set for a terminal of 80 columns where a Chinese character takes
// two: set here rather than by QCommandLineParser, which breaks lines inside words and counts a
// Chinese character as one column.
namespace helptext {

QString compose(const QList<std::pair<QString, QString>> &commands, const QString &notes,
                const QList<QCommandLineOption> &options);

} // namespace helptext
