// SPDX-License-Identifier: GPL-3.0-or-later
#include "reachable.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <utility>

namespace testsupport {

namespace {

QString nameOf(const QWidget *w)
{
    return QStringLiteral("%1 (%2)").arg(w->objectName(),
                                         QString::fromLatin1(w->metaObject()->className()));
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The widgets a user reads or works: not the inner parts of a box or a grid.
bool isControl(const QWidget *w)
{
    // A line edit inside a combo box is that box's own editor, so it is not counted; the combo box
    // itself is.
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QComboBox *>(w)
        || (qobject_cast<const QLineEdit *>(w)
            && !qobject_cast<const QComboBox *>(w->parentWidget()))
        || qobject_cast<const QAbstractScrollArea *>(w) || qobject_cast<const QLabel *>(w)
        || qobject_cast<const QGroupBox *>(w);
}

} // namespace

QStringList unreachableControls(QWidget *window)
{
    QStringList problems;
    QWidget *top = window->window();
    const QScreen *screen = top->screen();
    if (!screen)
        return { QStringLiteral("the window is on no screen") };
    const QRect area = screen->availableGeometry();
    // Frame geometry includes the title bar and borders, so a window whose decorations go off the
    // free area is reported too.
    if (!area.contains(top->frameGeometry()))
        problems << QStringLiteral("the window %1 reaches past the screen's free area %2")
                        .arg(rectText(top->frameGeometry()), rectText(area));

    QList<std::pair<QWidget *, QRect>> controls; // each with the part of it that must be seen
    // Every descendant is checked, not only direct children, and each is checked against its own
    // parent. Hidden widgets and separate windows are skipped.
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->isWindow())
            continue;
        // The parent in its own coordinates. Because geometry() is relative to the parent, a child
        // fits when its rectangle lies within 0,0 and the parent's size.
        const QRect inside(QPoint(), w->parentWidget()->size());
        // A label may be wider than the room its text needs: only its text must be in sight.
        QRect used = w->geometry();
        if (const auto *label = qobject_cast<const QLabel *>(w);
            label && label->alignment().testFlag(Qt::AlignLeft))
            used.setSize(label->sizeHint().boundedTo(used.size()));
        if (!inside.contains(used))
            problems << QStringLiteral("%1 at %2 reaches outside %3 (%4)")
                            .arg(nameOf(w), rectText(used), nameOf(w->parentWidget()),
                                 rectText(inside));
        if (isControl(w))
            controls.append({ w, used });
    }

    auto *scroll = qobject_cast<QScrollArea *>(top);
    // Without a scroll area holding `window`, each control's rectangle, mapped into the top-level
    // window, must lie inside it.
    if (!scroll || scroll->widget() != window) {
        for (const auto &[w, used] : controls) {
            const QRect shown(w->parentWidget()->mapTo(top, used.topLeft()), used.size());
            if (!top->rect().contains(shown))
                problems << QStringLiteral("%1 at %2 lies outside the window")
                                .arg(nameOf(w), rectText(shown));
        }
        return problems;
    }
    // Each corner of each control, scrolled to as far as the scroll bars go, must come into
    // sight.
    const QWidget *viewport = scroll->viewport();
    for (const auto &[w, used] : controls) {
        const QPoint at = w->parentWidget()->mapTo(window, used.topLeft());
        // The top-left and bottom-right pixels. The bottom-right one is width-1 and height-1 past
        // the top-left: at 10,10 with size 100×20 it is 109,29.
        const QPoint corners[] = { at, at + QPoint(used.width(), used.height()) - QPoint(1, 1) };
        for (const QPoint &corner : corners) {
            // Asks to put the corner at the middle of the viewport. The scroll bars clamp to their
            // range, so a corner beyond what they can reach stays outside.
            scroll->horizontalScrollBar()->setValue(corner.x() - viewport->width() / 2);
            scroll->verticalScrollBar()->setValue(corner.y() - viewport->height() / 2);
            // Mapped after scrolling, so the position is where the corner now sits in the
            // viewport.
            const QPoint shown = window->mapTo(viewport, corner);
            if (!viewport->rect().contains(shown))
                problems << QStringLiteral("%1 cannot be scrolled into sight: its corner %2,%3 "
                                           "stays at %4,%5 outside %6")
                                .arg(nameOf(w))
                                .arg(corner.x())
                                .arg(corner.y())
                                .arg(shown.x())
                                .arg(shown.y())
                                .arg(rectText(viewport->rect()));
        }
    }
    return problems;
}

} // namespace testsupport
