// SPDX-License-Identifier: GPL-3.0-or-later
#include "longtextdelegate.h"

#include "store/showntext.h"

#include "bankeditor/questiontablemodel.h"

#include <QPainter>

namespace bankeditor {

namespace {
QPalette::ColorGroup colorGroupOf(const QStyleOptionViewItem &option)
{
    if (!(option.state & QStyle::State_Enabled))
        return QPalette::Disabled;
    return (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

// The background the view itself paints under an item.
QBrush backgroundOf(const QStyleOptionViewItem &option)
{
    const QPalette::ColorGroup group = colorGroupOf(option);
    if (option.state & QStyle::State_Selected)
        return option.palette.brush(group, QPalette::Highlight);
    if (option.backgroundBrush.style() != Qt::NoBrush)
        return option.backgroundBrush;
    if (option.features & QStyleOptionViewItem::Alternate)
        return option.palette.brush(group, QPalette::AlternateBase);
    return option.palette.brush(group, QPalette::Base);
}
// Only the start of a text can show in one line: the grid's model hands out no more of it.
QString lineStart(const QModelIndex &index)
{
    const QVariant start = index.data(QuestionTableModel::LineStartRole);
    return start.isValid() ? start.toString() : index.data(Qt::DisplayRole).toString();
}
} // namespace

LongTextDelegate::LongTextDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void LongTextDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The raw text: the option's copy has its line breaks turned into line separators. Only
    // its start can show in one line.
    paintLongText(painter, cell, lineStart(index));
}

QSize LongTextDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // One line, whatever the text holds; the base class would lay out every line of it.
    const QString text = lineStart(index);
    const QFontMetrics metrics(option.font);
    const QString shown = visiblePart(text, 1000);
    return QSize(metrics.horizontalAdvance(shown), metrics.height());
}

void LongTextDelegate::paintLongText(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QString &text)
{
    const QRect rect = option.rect;
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->fillRect(rect, backgroundOf(option));
    const QPalette::ColorRole role
        = (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
    painter->setPen(option.palette.color(colorGroupOf(option), role));
    painter->setFont(option.font);
    QString line = visiblePart(text, rect.width());
    // Qt's single-line drawing turns some line breaks into spaces but starts a new line at
    // others (the paragraph and line separators); none of them may break the line here.
    for (QChar &c : line) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    painter->drawText(
        rect, Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter | Qt::TextSingleLine, line);
    painter->restore();
}

QString LongTextDelegate::visiblePart(const QString &text, int width)
{
    // A glyph narrower than a quarter of a pixel is a combining mark or an invisible character;
    // allowing four characters per pixel, and some more, keeps everything that can show.
    const qsizetype limit = qsizetype(qMax(width, 0)) * 4 + 64;
    return store::leftWhole(text, limit);
}

} // namespace bankeditor
