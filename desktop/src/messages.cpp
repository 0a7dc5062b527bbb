// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/messages.h"

#include "desktop/application.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QTreeView>

#include <limits>

namespace desktop {

void Messages::informFailure(const QString &text, const QString &reason)
{
    // The reason goes on its own line below the text; an empty reason adds no stray newline.
    inform(reason.isEmpty() ? text : text + u'\n' + reason);
}

BoxMessages::BoxMessages(QWidget *parent)
    : m_parent(parent)
{
}

void BoxMessages::inform(const QString &text)
{
    // No icon and a single OK button, titled with the application's title; exec blocks until the
    // box is closed.
    QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, m_parent);
    box.exec();
}

bool BoxMessages::confirm(const Confirmation &question)
{
    QMessageBox box(question.icon, question.title, question.text, question.buttons, m_parent);
    box.setDefaultButton(question.defaultButton);
    // True only when the button pressed is the one the question names as its accept button; any
    // other button, or closing the box, gives false.
    return box.exec() == question.accept;
}

std::optional<int> BoxMessages::askNumber(const NumberQuestion &question)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(question.title);
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(question.minimum, question.maximum);
    dialog.setIntValue(question.value);
    // Rebuilds the label from a value, putting the outcome's line under it when the question has
    // an outcome function, so the text follows the number as it changes.
    const auto say = [&dialog, &question](int value) {
        dialog.setLabelText(question.outcome
                                ? question.label + QLatin1Char('\n') + question.outcome(value)
                                : question.label);
    };
    // Run once before connecting, so the label shown first already matches the starting value.
    say(dialog.intValue());
    QObject::connect(&dialog, &QInputDialog::intValueChanged, &dialog, say);
    // Cancel or closing the dialog gives no number rather than the value last shown.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.intValue();
}

std::optional<QString> BoxMessages::askText(const QString &title, const QString &label,
                                            const QString &text)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextValue(text);
    dialog.setInputMode(QInputDialog::TextInput);
    // A name is never cut, however long: a line edit keeps only its first 32,767 characters.
    if (auto *line = dialog.findChild<QLineEdit *>())
        line->setMaxLength(std::numeric_limits<int>::max());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> BoxMessages::askSaveFile(const QString &title, const QString &suggested,
                                                const QString &filter)
{
    QFileDialog dialog(m_parent, title, suggested, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets a name that does not exist yet be chosen, as a save needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    return chosenFile(dialog);
}

std::optional<QString> BoxMessages::askOpenFile(const QString &title, const QString &folder,
                                                const QString &filter)
{
    QFileDialog dialog(m_parent, title, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFile accepts only a file already on disk.
    dialog.setFileMode(QFileDialog::ExistingFile);
    return chosenFile(dialog);
}

std::optional<QString> BoxMessages::chosenFile(QFileDialog &dialog)
{
    // Qt's own dialog, where the desktop offers none of its own, sizes its columns for English
    // texts: a date or a file type in Chinese was cut. Those take the room their texts need, and
    // the name the rest.
    if (auto *files = dialog.findChild<QTreeView *>()) {
        QHeaderView *header = files->header();
        header->setStretchLastSection(false);
        // Column 0 holds the file name, so it alone stretches while every other column fits its
        // contents.
        for (int column = 0; column < header->count(); ++column)
            header->setSectionResizeMode(
                column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().constFirst();
    // An empty first path also counts as no choice, so callers get either a non-empty path or
    // nothing.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace desktop
