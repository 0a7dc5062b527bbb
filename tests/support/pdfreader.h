// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QRectF>
#include <QString>

namespace testsupport {

// A PDF read back with poppler's tools, as a reader's viewer would see it: its text as copied
// out of the file, its pages, its fonts and where its words lie.
struct PdfReader
{
    explicit PdfReader(const QString &file)
        : path(file)
    {
    }

    // The text of every page in reading order, pages separated by form feeds. Empty on error.
    QString text() const;
    // The number of pages, or -1 when the file is no PDF poppler can read.
    int pages() const;
    // One entry per font: its name, and whether the file carries it.
    struct Font
    {
        QString name;
        bool embedded = false;
    };
    QList<Font> fonts() const;
    // The box of every word, in points from the top left of its page; and the page's size.
    struct Word
    {
        QString text;
        QRectF box;
        QSizeF page;
    };
    QList<Word> words() const;

    QString path;
};

// The numbers of the questions the notebook text prints, in order: those of "第 N 题 · 题库：".
QList<qint64> notebookNumbers(const QString &text);

// Text as compared with what a PDF gives back: a viewer breaks lines where the page ends, so
// every white space is taken out, and the page numbers at the foot of each page with it (a
// viewer may join the number to 页).
QString withoutLayout(const QString &text);

} // namespace testsupport
