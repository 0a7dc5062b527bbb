// SPDX-License-Identifier: GPL-3.0-or-later
#include "pdfreader.h"

#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace testsupport {

namespace {

// Gives the tool two minutes; output is returned only on a normal exit with code 0, otherwise it
// is empty and ok is false.
QByteArray run(const QString &program, const QStringList &arguments, bool *ok = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(120000);
    const bool good
        = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (ok)
        *ok = good;
    return good ? process.readAllStandardOutput() : QByteArray();
}

} // namespace

QString PdfReader::text() const
{
    // "-" sends the text to standard output instead of a file.
    return QString::fromUtf8(
        run(QStringLiteral("pdftotext"),
            { QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-") }));
}

int PdfReader::pages() const
{
    bool ok = false;
    const QString info = QString::fromUtf8(run(QStringLiteral("pdfinfo"), { path }, &ok));
    // Multiline mode lets ^ and $ match pdfinfo's "Pages:" line among the others; -1 results if
    // the tool failed or printed no such line.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                                             QRegularExpression::MultilineOption)
                                              .match(info);
    return ok && match.hasMatch() ? match.captured(1).toInt() : -1;
}

QList<PdfReader::Font> PdfReader::fonts() const
{
    // name  type  encoding  emb  sub  uni  object ID, after two lines of heading; the type
    // holds a space ("CID TrueType"), so the columns are read from the right.
    QList<Font> fonts;
    const QStringList lines
        = QString::fromUtf8(run(QStringLiteral("pdffonts"), { path })).split(u'\n');
    // Skips pdffonts' two heading lines.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList fields = lines.at(i).split(u' ', Qt::SkipEmptyParts);
        // Blank and short lines, such as the trailing empty split, are skipped.
        if (fields.size() < 7)
            continue;
        // The object ID takes the last two fields and uni and sub the two before, so the emb
        // column is the fifth from the right. The name, having no spaces, is the first field.
        fonts.append({ fields.first(), fields.at(fields.size() - 5) == QStringLiteral("yes") });
    }
    return fonts;
}

QList<PdfReader::Word> PdfReader::words() const
{
    QList<Word> words;
    // -bbox makes pdftotext print XHTML, with a page element per page and a word element per word
    // carrying its box.
    QXmlStreamReader xml(run(QStringLiteral("pdftotext"),
                             { QStringLiteral("-bbox"), QStringLiteral("-enc"),
                               QStringLiteral("UTF-8"), path, QStringLiteral("-") }));
    QSizeF page;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto value = [&](const char *name) {
            return xml.attributes().value(QLatin1String(name)).toDouble();
        };
        if (xml.name() == QLatin1String("page")) {
            // Each word takes the size of the most recent page element, the page that contains it.
            page = QSizeF(value("width"), value("height"));
        } else if (xml.name() == QLatin1String("word")) {
            const QRectF box(QPointF(value("xMin"), value("yMin")),
                             QPointF(value("xMax"), value("yMax")));
            // readElementText reads through the word's end element, leaving the reader on it.
            words.append({ xml.readElementText(), box, page });
        }
    }
    return words;
}

QList<qint64> notebookNumbers(const QString &text)
{
    QList<qint64> numbers;
    static const QRegularExpression heading(QStringLiteral("第 (\\d+) 题 · 题库："));
    for (const QRegularExpressionMatch &match : heading.globalMatch(text))
        numbers.append(match.captured(1).toLongLong());
    return numbers;
}

QString withoutLayout(const QString &text)
{
    static const QRegularExpression pageNumber(QStringLiteral("第 ?\\d+ ?页"));
    static const QRegularExpression space(QStringLiteral("\\s+"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    QString bare = text;
    bare.remove(pageNumber);
    // All white space goes, Unicode included: "第 3 页\nab c" becomes "abc".
    bare.remove(space);
    return bare;
}

} // namespace testsupport
