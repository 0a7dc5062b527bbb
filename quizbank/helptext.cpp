// SPDX-License-Identifier: GPL-3.0-or-later
#include "helptext.h"

#include <QStringList>

namespace helptext {

namespace {

// The help is read in a terminal of 80 columns, where a Chinese character takes two.
constexpr int kHelpWidth = 79;
constexpr int kCommandIndent = 16;

bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

// A character outside the BMP is one of the wide ones, on its first half.
bool isWide(QChar c)
{
    return c.isSurrogate() || isWide(char32_t(c.unicode()));
}

int columnsOf(QChar c)
{
    return c.isLowSurrogate() ? 0 : (isWide(c) ? 2 : 1);
}

int columnsOf(const QString &text)
{
    int columns = 0;
    for (const QChar c : text)
        columns += columnsOf(c);
    return columns;
}

// Marks a line may not start with, and marks it may not end with.
bool isClosing(QChar c)
{
    return QStringLiteral("，。、；：？！）》」』”’,.;:?!)]").contains(c);
}

bool isOpening(QChar c)
{
    return QStringLiteral("（《「『“‘([").contains(c);
}

// Whether a line may end before text[i]: at a space, or beside a Chinese character, but never
// inside a word of Latin letters and digits such as a command's name, nor between the halves of
// a character outside the BMP.
bool mayBreakBefore(const QString &text, qsizetype i)
{
    const QChar before = text.at(i - 1);
    const QChar at = text.at(i);
    if (at.isLowSurrogate())
        return false;
    if (before == u' ')
        return at != u' ';
    if (at == u' ' || isClosing(at) || isOpening(before))
        return false;
    return isWide(before) || isWide(at);
}

// The text in lines of at most `width` columns; a line break in the text starts a new line.
QStringList wrapped(const QString &text, int width)
{
    QStringList lines;
    for (const QString &paragraph : text.split(u'\n')) {
        QString rest = paragraph;
        while (columnsOf(rest) > width) {
            qsizetype cut = -1;
            int columns = 0;
            for (qsizetype i = 0; i < rest.size() && columns <= width; ++i) {
                if (i > 0 && mayBreakBefore(rest, i))
                    cut = i;
                columns += columnsOf(rest.at(i));
            }
            if (cut <= 0)
                break; // one word longer than a line: left whole
            lines << rest.left(cut).trimmed();
            rest = rest.mid(cut).trimmed();
        }
        lines << rest;
    }
    return lines;
}

// Each entry's head at the left, its text beside it from column `indent`, or beneath it when
// the head is longer.
QString helpSection(const QString &title, const QList<std::pair<QString, QString>> &entries,
                    int indent)
{
    QString out = title + QLatin1Char('\n');
    const QString margin(indent, u' ');
    for (const auto &[head, text] : entries) {
        const QString lead = QStringLiteral("  ") + head;
        const QStringList lines = wrapped(text, kHelpWidth - indent);
        qsizetype first = 0;
        if (columnsOf(lead) + 2 <= indent) {
            out += lead + QString(indent - columnsOf(lead), u' ') + lines.first() + u'\n';
            first = 1;
        } else {
            // A long synopsis goes on over as many lines as it takes, a little indented.
            const QStringList heads = wrapped(head, kHelpWidth - 4);
            out += QStringLiteral("  ") + heads.first() + u'\n';
            for (qsizetype i = 1; i < heads.size(); ++i)
                out += QStringLiteral("    ") + heads.at(i) + u'\n';
        }
        for (qsizetype i = first; i < lines.size(); ++i)
            out += margin + lines.at(i) + u'\n';
    }
    return out;
}

} // namespace

QString compose(const QList<std::pair<QString, QString>> &commands, const QString &notes,
                const QList<QCommandLineOption> &options)
{
    QList<std::pair<QString, QString>> optionEntries;
    int widest = 0;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        for (const QString &name : option.names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString head = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            head += QStringLiteral(" <%1>").arg(option.valueName());
        widest = qMax(widest, columnsOf(head));
        optionEntries.append({ head, option.description() });
    }
    return QStringLiteral("用法：quizbank 命令 [FILE] [选项]\n题库命令行工具。\n\n")
        + helpSection(QStringLiteral("命令："), commands, kCommandIndent) + u'\n'
        + wrapped(notes, kHelpWidth).join(u'\n') + QStringLiteral("\n\n")
        + helpSection(QStringLiteral("选项："), optionEntries, widest + 4);
}

} // namespace helptext
