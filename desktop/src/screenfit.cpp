// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/screenfit.h"

#include <QApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QWidget>

namespace desktop {

namespace {

// What a window manager's frame takes at most around a window, in device-independent pixels:
// the frame is drawn only once the window is shown, too late to decide by.
constexpr QSize kFrameAllowance(16, 40);

// Room left around a control scrolled to, so that its frame and the label beside it show too.
constexpr int kFocusMargin = 8;

} // namespace

ScreenFit::ScreenFit(QWidget *window, Shrink shrink)
    : m_window(window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize needed = window->size().expandedTo(window->minimumSizeHint()) + kFrameAllowance;
    if (needed.width() <= area.width() && needed.height() <= area.height())
        return;

    m_frame = std::make_unique<QScrollArea>();
    m_frame->setFrameShape(QFrame::NoFrame);
    m_frame->setWindowTitle(window->windowTitle());
    m_frame->setWindowIcon(window->windowIcon());
    QObject::connect(window, &QWidget::windowTitleChanged, m_frame.get(), &QWidget::setWindowTitle);
    QSize room = area.size() - kFrameAllowance;
    if (shrink == Shrink::Never) {
        // The window keeps its full size inside, so that no control is squeezed or moved.
        window->setMinimumSize(window->size());
    } else {
        // No wider or taller than the window was made, where the screen has room for that.
        room = room.boundedTo(window->size());
    }
    // A frame made larger (maximised on a larger screen) lets the window grow with it, as before.
    m_frame->setWidgetResizable(true);
    m_frame->setWidget(window);
    m_frame->resize(room);
    // Centred across where it is narrower than the screen.
    m_frame->move(
        area.topLeft()
        + QPoint(qMax(0, (area.width() - room.width() - kFrameAllowance.width()) / 2), 0));
    // The scroll area is no stop of Tab: the focus goes round the window's own controls.
    m_frame->setFocusPolicy(Qt::NoFocus);
    // The note box, say, may sit below the fold when the window gives it the focus; and a
    // learner who scrolled away with the wheel types into the box that has it.
    m_keys = std::make_unique<KeyWatch>(this);
    QObject::connect(qApp, &QApplication::focusChanged, m_frame.get(),
                     [this](QWidget *before, QWidget *now) {
                         if (before)
                             before->removeEventFilter(m_keys.get());
                         if (now && m_window->isAncestorOf(now))
                             now->installEventFilter(m_keys.get());
                         followFocus(now);
                     });
}

bool ScreenFit::KeyWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod)
        m_fit->followFocus(static_cast<QWidget *>(watched));
    return false;
}

ScreenFit::~ScreenFit()
{
    // The window belongs to its owner, not to the scroll area.
    if (m_frame)
        m_frame->takeWidget();
}

void ScreenFit::show()
{
    topLevel()->show();
}

QWidget *ScreenFit::topLevel() const
{
    return m_frame ? static_cast<QWidget *>(m_frame.get()) : m_window;
}

void ScreenFit::followFocus(QWidget *focused)
{
    if (!focused || !m_window->isAncestorOf(focused))
        return;
    // The layout may still owe the window its new size (a box just shown): scrolled to before it
    // is placed, the control would land beside where it ends up.
    if (QLayout *layout = m_window->layout())
        layout->activate();
    const QRect place(focused->mapTo(m_window, QPoint(0, 0)), focused->size());
    const QSize view = m_frame->viewport()->size();
    if (place.width() + 2 * kFocusMargin <= view.width()
        && place.height() + 2 * kFocusMargin <= view.height()) {
        // The whole control, its frame and its scroll bar, where it fits.
        m_frame->ensureVisible(place.center().x(), place.center().y(),
                               place.width() / 2 + kFocusMargin, place.height() / 2 + kFocusMargin);
    } else {
        // A box larger than the view: the line with the cursor.
        m_frame->ensureWidgetVisible(focused, kFocusMargin, kFocusMargin);
    }
}

} // namespace desktop
