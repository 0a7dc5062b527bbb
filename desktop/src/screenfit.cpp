// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/screenfit.h"

#include <QScreen>
#include <QScrollBar>
#include <QWidget>

namespace desktop {

namespace {

// What a window manager's frame takes at most around a window, in device-independent pixels:
// the frame is drawn only once the window is shown, too late to decide by.
constexpr QSize kFrameAllowance(16, 40);

} // namespace

ScreenFit::ScreenFit(QWidget *window)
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
    // The window keeps its full size inside, so that no control is squeezed or moved; a frame
    // made larger (maximised on a larger screen) lets the window grow with it, as before.
    window->setMinimumSize(window->size());
    m_frame->setWidgetResizable(true);
    m_frame->setWidget(window);
    const QSize room = area.size() - kFrameAllowance;
    m_frame->resize(room);
    m_frame->move(area.topLeft());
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

} // namespace desktop
