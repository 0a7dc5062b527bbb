// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli.h"

namespace cli {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const store::Error &error)
{
    err() << "quizbank: " << error.message << Qt::endl;
    if (!error.detail.isEmpty())
        err() << "  " << error.detail << Qt::endl;
    return Failure;
}

int usage(const QString &message)
{
    err() << "quizbank: " << message << QStringLiteral("用 quizbank --help 查看用法。") << Qt::endl;
    return Usage;
}

} // namespace cli
