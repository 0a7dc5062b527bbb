// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWidget;

namespace desktop {

// Gives a window the keys its users know from the platform the programs come from:
//
// - Tab and Shift+Tab leave a multi-line text box for the next or previous control, as they do
//   in every other control, instead of typing a tab character into it (a tab typed by habit would
//   be stored in the note or question). Ctrl+Tab types a tab where one is wanted.
// - Return and the keypad's Enter press the push button that has the focus, as Space does.
//
// Covers the multi-line boxes (QPlainTextEdit, QTextEdit) and push buttons that are children of
// `window` when it is called: call it once the window's controls are made. The behaviour lives as
// long as the window.
void applyKeyboardConventions(QWidget *window);

} // namespace desktop
