// SPDX-License-Identifier: GPL-3.0-or-later
#include "longtextdelegate.h"

#include "desktop/application.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

using bankeditor::LongTextDelegate;

namespace {
const QColor kOutside(Qt::green); // around the cell: must stay untouched
const QColor kBase(Qt::white);
const QColor kText(Qt::black);
const QColor kHighlight(0, 0, 160);
const QColor kHighlightedText(Qt::yellow);

// The cell sits inside a larger image, so drawing past its edges would show.
const QRect kCell(20, 10, 120, 30);

struct Drawing
{
    QImage image;

    bool isInk(int x, int y, const QColor &background) const
    {
        return image.pixelColor(x, y) != background;
    }
    // Leftmost and rightmost columns, top and bottom rows holding anything but `background`
    // inside the cell.
    QRect inkBounds(const QColor &background) const
    {
        QRect bounds;
        for (int y = kCell.top(); y <= kCell.bottom(); ++y)
            for (int x = kCell.left(); x <= kCell.right(); ++x)
                if (isInk(x, y, background))
                    bounds |= QRect(x, y, 1, 1);
        return bounds;
    }
    bool outsideUntouched() const
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!kCell.contains(x, y) && image.pixelColor(x, y) != kOutside)
                    return false;
        return true;
    }
};

QFont cellFont()
{
    return desktop::interfaceFont(11);
}

Drawing draw(const QString &text, bool selected)
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), text);
    QStyleOptionViewItem option;
    option.rect = kCell;
    option.font = cellFont();
    option.fontMetrics = QFontMetrics(option.font);
    option.state = QStyle::State_Enabled | QStyle::State_Active;
    if (selected)
        option.state |= QStyle::State_Selected;
    QPalette palette;
    palette.setColor(QPalette::Base, kBase);
    palette.setColor(QPalette::Text, kText);
    palette.setColor(QPalette::Highlight, kHighlight);
    palette.setColor(QPalette::HighlightedText, kHighlightedText);
    option.palette = palette;

    Drawing drawing { QImage(kCell.right() + 40, kCell.bottom() + 20, QImage::Format_RGB32) };
    drawing.image.fill(kOutside);
    QPainter painter(&drawing.image);
    LongTextDelegate delegate;
    delegate.paint(&painter, option, model.index(0, 0));
    painter.end();
    return drawing;
}
} // namespace

// Renders the long-text cells into an image and looks at the pixels.
class TestDelegate : public QObject
{
    Q_OBJECT
private slots:
    void fillsWithTheRowBackground_data();
    void fillsWithTheRowBackground();
    void startsAtTheLeftEdge();
    void lineBreaksDoNotStartNewLines();
    void longTextIsCutAtTheRightEdgeWithoutEllipsis();
    void megabyteTextIsDrawnFromItsBeginning();
    void visiblePartKeepsSurrogatePairs();
};

void TestDelegate::fillsWithTheRowBackground_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("textColour");
    QTest::newRow("plain row") << false << kBase << kText;
    QTest::newRow("selected row") << true << kHighlight << kHighlightedText;
}

void TestDelegate::fillsWithTheRowBackground()
{
    QFETCH(bool, selected);
    QFETCH(QColor, background);
    QFETCH(QColor, textColour);
    const Drawing drawing = draw(QStringLiteral("█一"), selected);
    // The corners hold no text: they show the fill.
    QCOMPARE(drawing.image.pixelColor(kCell.topLeft()), background);
    QCOMPARE(drawing.image.pixelColor(kCell.bottomRight()), background);
    QCOMPARE(drawing.image.pixelColor(kCell.topRight()), background);
    QVERIFY(drawing.outsideUntouched());
    // The text is drawn in the colour that goes with the background.
    bool found = false;
    for (int x = kCell.left(); x <= kCell.right() && !found; ++x)
        for (int y = kCell.top(); y <= kCell.bottom() && !found; ++y)
            found = drawing.image.pixelColor(x, y) == textColour;
    QVERIFY(found);
}

void TestDelegate::startsAtTheLeftEdge()
{
    // A full block has no side bearing: its ink starts where the text starts.
    const Drawing drawing = draw(QStringLiteral("█"), false);
    const QRect ink = drawing.inkBounds(kBase);
    QVERIFY(ink.isValid());
    QVERIFY2(
        ink.left() <= kCell.left() + 1,
        qPrintable(
            QStringLiteral("text starts at %1, cell at %2").arg(ink.left()).arg(kCell.left())));
    // Vertically centred: the band of ink is as far from the top as from the bottom.
    const int above = ink.top() - kCell.top();
    const int below = kCell.bottom() - ink.bottom();
    QVERIFY2(qAbs(above - below) <= 2,
             qPrintable(QStringLiteral("%1 above, %2 below").arg(above).arg(below)));
}

void TestDelegate::lineBreaksDoNotStartNewLines()
{
    const QString oneLine = QStringLiteral("一二三");
    const Drawing single = draw(oneLine, false);
    const Drawing broken = draw(QStringLiteral("一\n二\r\n三"), false);
    const QRect singleInk = single.inkBounds(kBase);
    const QRect brokenInk = broken.inkBounds(kBase);
    // The same height as a single line, and wider than any of the three lines alone: all three
    // sit side by side.
    QCOMPARE(brokenInk.height(), singleInk.height());
    QCOMPARE(brokenInk.top(), singleInk.top());
    const int lineWidth = QFontMetrics(cellFont()).horizontalAdvance(QStringLiteral("一"));
    QVERIFY2(brokenInk.width() > 2 * lineWidth,
             qPrintable(
                 QStringLiteral("ink %1 wide, one line %2").arg(brokenInk.width()).arg(lineWidth)));
}

void TestDelegate::longTextIsCutAtTheRightEdgeWithoutEllipsis()
{
    const Drawing drawing = draw(QString(60, QChar(u'█')), false);
    QVERIFY(drawing.outsideUntouched());
    // Cut in the middle of a block: the last column of the cell is inked over the whole height
    // of the glyphs, which an ellipsis would never do.
    const QRect ink = drawing.inkBounds(kBase);
    QCOMPARE(ink.right(), kCell.right());
    int inkedInLastColumn = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        inkedInLastColumn += drawing.isInk(kCell.right(), y, kBase);
    QCOMPARE(inkedInLastColumn, ink.height());
}

void TestDelegate::megabyteTextIsDrawnFromItsBeginning()
{
    const QString huge = QStringLiteral("█") + QString(512 * 1024, QChar(u'答'));
    const Drawing drawing = draw(huge, true);
    const Drawing start = draw(huge.left(20), true);
    QCOMPARE(drawing.image, start.image);
}

void TestDelegate::visiblePartKeepsSurrogatePairs()
{
    const QString emoji = QStringLiteral("😀");
    QString text;
    for (int i = 0; i < 1000; ++i)
        text += emoji;
    text.prepend(QChar(u'a')); // puts a high surrogate at every even cut
    for (int width : { 0, 1, 10, 100 }) {
        const QString part = LongTextDelegate::visiblePart(text, width);
        QVERIFY(part.size() < text.size());
        QVERIFY(!part.back().isHighSurrogate());
        QVERIFY(text.startsWith(part));
    }
    QCOMPARE(LongTextDelegate::visiblePart(QStringLiteral("短"), 10), QStringLiteral("短"));
}

QTEST_MAIN(TestDelegate)
#include "tst_bankeditor_delegate.moc"
