// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QScrollArea>

#include <memory>

class QWidget;

namespace desktop {

// Keeps every control of a window reachable on a screen too small for it.
//
// The windows have the sizes their users know (972 × 631 for the practice program, 870 × 589 for
// the editor), and their controls sit at fixed places inside them. On a small screen, or at a
// large scale (QT_SCALE_FACTOR=2 makes the practice window 1944 pixels wide), the window would
// reach past the screen's edge, and the controls there could not be clicked. Then the window is
// shown inside a scroll area the size of the screen's free area, so that the rest of the window
// scrolls into sight, and the scroll area follows the focus: whatever takes it, by a key, a click
// or the window itself, is scrolled into sight, and nothing is typed into a box out of view.
// Where it fits, the window is shown as it is, and nothing changes.
class ScreenFit
{
public:
    // How small the window may become inside the scroll area.
    enum class Shrink {
        // Its own full size: every control keeps its size and place.
        Never,
        // Down to its layout's minimum, so that a window whose boxes give up height first keeps
        // more of its controls in sight; scrolled below that.
        ToMinimum,
    };

    // window: a top-level window with its controls made and its size set; not owned, and must
    // outlive this object.
    explicit ScreenFit(QWidget *window, Shrink shrink = Shrink::Never);
    ~ScreenFit();

    // Shows the window, or the scroll area holding it.
    void show();

    // Whether the window is shown in a scroll area; its own geometry is then that of a child.
    bool scrolled() const { return m_frame != nullptr; }

    // The top-level widget shown: the scroll area, or the window itself.
    QWidget *topLevel() const;

private:
    // Watches the focused control for what the learner types into it.
    class KeyWatch : public QObject
    {
    public:
        explicit KeyWatch(ScreenFit *fit)
            : m_fit(fit)
        {
        }
        bool eventFilter(QObject *watched, QEvent *event) override;

    private:
        ScreenFit *m_fit;
    };

    void followFocus(QWidget *focused);

    QWidget *m_window;
    std::unique_ptr<QScrollArea> m_frame;
    std::unique_ptr<KeyWatch> m_keys;
};

} // namespace desktop
