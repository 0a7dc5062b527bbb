// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace desktop {

// A question the user answers in a modal box.
struct Confirmation
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Question;
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    QMessageBox::StandardButton defaultButton = QMessageBox::No;
    QMessageBox::StandardButton accept = QMessageBox::Yes; // the answer that means "go ahead"
};

// A whole number the user picks in a modal box.
struct NumberQuestion
{
    QString title;
    QString label; // what is asked, above the number
    int value = 0; // the number the box offers first
    int minimum = 0;
    int maximum = 0;
    // What the number in the box would give, said beneath the question and kept up to date while
    // the user changes it; may be empty.
    std::function<QString(int)> outcome;
};

// Everything a window tells or asks the user goes through here, so that tests can read what would
// have been shown and answer questions without a modal box blocking them.
class Messages
{
public:
    virtual ~Messages() = default;

    // One fixed text with an OK button, captioned with the application's title.
    virtual void inform(const QString &text) = 0;

    // A failure told as every window tells one: its fixed first line, as the user knows it, and
    // beneath it the reason, when there is one.
    void informFailure(const QString &text, const QString &reason);

    // True when the user gave the `accept` answer.
    virtual bool confirm(const Confirmation &question) = 0;

    // The number the user picks, from question.minimum to question.maximum; none when the user
    // cancels.
    virtual std::optional<int> askNumber(const NumberQuestion &question) = 0;

    // A line of text the user types, starting from `text`; none when the user cancels.
    virtual std::optional<QString> askText(const QString &title, const QString &label,
                                           const QString &text)
        = 0;

    // A file to write, chosen in a file dialog starting at `suggested`; none when the user
    // cancels. The dialog itself asks before a file that is there is chosen.
    virtual std::optional<QString> askSaveFile(const QString &title, const QString &suggested,
                                               const QString &filter)
        = 0;

    // A file to read, chosen in a file dialog starting in `folder`; none when the user cancels.
    virtual std::optional<QString> askOpenFile(const QString &title, const QString &folder,
                                               const QString &filter)
        = 0;
};

// Real modal message boxes.
class BoxMessages : public Messages
{
public:
    // parent: the window the boxes are centred on; may be null. Not owned.
    explicit BoxMessages(QWidget *parent = nullptr);

    void inform(const QString &text) override;
    bool confirm(const Confirmation &question) override;
    std::optional<int> askNumber(const NumberQuestion &question) override;
    std::optional<QString> askText(const QString &title, const QString &label,
                                   const QString &text) override;
    std::optional<QString> askSaveFile(const QString &title, const QString &suggested,
                                       const QString &filter) override;
    std::optional<QString> askOpenFile(const QString &title, const QString &folder,
                                       const QString &filter) override;

private:
    static std::optional<QString> chosenFile(QFileDialog &dialog);

    QWidget *m_parent;
};

} // namespace desktop
