// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/keyboard.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace desktop {

namespace {

// One filter per window, watching its boxes and buttons.
class KeyboardConventions : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (auto *button = qobject_cast<QPushButton *>(watched))
            return pressButton(button, key);
        if (auto *box = qobject_cast<QPlainTextEdit *>(watched))
            return typeTab(box->isReadOnly(), key, [box] { box->insertPlainText(tab()); });
        if (auto *box = qobject_cast<QTextEdit *>(watched))
            return typeTab(box->isReadOnly(), key, [box] { box->insertPlainText(tab()); });
        return false;
    }

private:
    static QString tab() { return QStringLiteral("\t"); }

    static bool pressButton(QPushButton *button, const QKeyEvent *key)
    {
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        // Only a bare key, so that a shortcut with Enter still reaches whoever owns it.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A held key presses once, as Space does.
        if (!key->isAutoRepeat() && button->isEnabled())
            button->click();
        return true;
    }

    template<typename Insert>
    static bool typeTab(bool readOnly, const QKeyEvent *key, Insert insert)
    {
        // The box itself types nothing for Ctrl+Tab, as it takes no text typed with Ctrl held.
        if (key->key() != Qt::Key_Tab || key->modifiers() != Qt::ControlModifier)
            return false;
        if (!readOnly)
            insert();
        return true;
    }
};

} // namespace

void applyKeyboardConventions(QWidget *window)
{
    auto *filter = new KeyboardConventions(window);
    for (auto *box : window->findChildren<QPlainTextEdit *>()) {
        box->setTabChangesFocus(true);
        box->installEventFilter(filter);
    }
    for (auto *box : window->findChildren<QTextEdit *>()) {
        box->setTabChangesFocus(true);
        box->installEventFilter(filter);
    }
    for (auto *button : window->findChildren<QPushButton *>())
        button->installEventFilter(filter);
}

} // namespace desktop
