// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/messages.h"

#include "desktop/application.h"

namespace desktop {

BoxMessages::BoxMessages(QWidget *parent)
    : m_parent(parent)
{
}

void BoxMessages::inform(const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, m_parent);
    box.exec();
}

bool BoxMessages::confirm(const Confirmation &question)
{
    QMessageBox box(question.icon, question.title, question.text, question.buttons, m_parent);
    box.setDefaultButton(question.defaultButton);
    return box.exec() == question.accept;
}

} // namespace desktop
