// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStyledItemDelegate>

namespace bankeditor {

// Draws a long text (question, answer, note) the way the grid shows it: the whole text on one
// line from the cell's very left edge, vertically centred, cut at the cell's edges, with no
// ellipsis; line breaks in the text do not start new lines. The cell is first filled with the
// background the grid uses for it, the selection colour on the selected row.
//
// Only the cells the view asks for are drawn, and only as much of a text as can reach the right
// edge is laid out, so neither a million rows nor a megabyte answer slows the grid down.
class LongTextDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit LongTextDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // One cell: `option` gives the rectangle, the state (selected or not), palette and font.
    static void paintLongText(QPainter *painter, const QStyleOptionViewItem &option,
                              const QString &text);

    // The beginning of `text` that can reach the right edge of a cell `width` pixels wide; the
    // rest would be clipped away anyway. Never splits a surrogate pair.
    static QString visiblePart(const QString &text, int width);
};

} // namespace bankeditor
