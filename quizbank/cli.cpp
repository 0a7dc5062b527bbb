// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli.h"

namespace cli {

QTextStream &out()
{
    // The stream is a function-local static, so every command shares one buffered stream on
    // stdout. Text appears on Qt::endl, Qt::flush or an explicit flush.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

QString printable(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        const char16_t code = c.unicode();
        // Each code below 0x20 moves to its picture at 0x2400 plus the code: ESC, 0x1b, becomes
        // 0x241b. DEL is handled on its own because its picture is at 0x2421, not at 0x2400 +
        // 0x7f.
        if (code < 0x20)
            c = QChar(char16_t(0x2400 + code));
        else if (code == 0x7f)
            c = QChar(char16_t(0x2421));
        else if (code >= 0x80 && code < 0xa0)
            c = QChar::ReplacementCharacter;
    }
    return shown;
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
    // The help hint is appended right after the message with no separator, so messages end in
    // their own punctuation.
    err() << "quizbank: " << message << QStringLiteral("用 quizbank --help 查看用法。") << Qt::endl;
    return Usage;
}

} // namespace cli
