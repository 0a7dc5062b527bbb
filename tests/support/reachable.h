// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QWidget;

namespace testsupport {

// What keeps a user from seeing or clicking a control of a shown window, one line each; empty
// when nothing does. Every visible control must lie whole inside the widget that holds it (a
// control reaching past its group box or the window is cut off; of a label, the room its text
// takes), and the top-level window inside the screen's free area. When the window is shown inside
// a scroll area, each corner of every control must come into sight when scrolled to. Scrolls the
// scroll area on the way.
QStringList unreachableControls(QWidget *window);

} // namespace testsupport
