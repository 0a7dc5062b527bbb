// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktop/messages.h"

#include <QList>
#include <QStringList>

namespace testsupport {

// Records what would have been shown, and answers questions from a list set by the test
// (accepting when the list is empty is never assumed: an unexpected question fails the answer;
// only a number question, which offers its answer, keeps that one).
class RecordingMessages : public desktop::Messages
{
public:
    void inform(const QString &text) override { informed.append(text); }
    bool confirm(const desktop::Confirmation &question) override
    {
        asked.append(question);
        return answers.isEmpty() ? false : answers.takeFirst();
    }

    // A number question is answered from `numbers`; with none left, with the number the box
    // offers, as OK pressed at once takes it (a question a test does not expect still shows in
    // askedNumbers).
    std::optional<int> askNumber(const desktop::NumberQuestion &question) override
    {
        askedNumbers.append(question);
        askedNumberOutcomes.append(question.outcome ? question.outcome(question.value) : QString());
        if (numbers.isEmpty())
            return question.value;
        const std::optional<int> answer = numbers.takeFirst();
        if (answer && question.outcome)
            askedNumberOutcomes.last() = question.outcome(*answer);
        return answer;
    }

    std::optional<QString> askText(const QString &title, const QString &label,
                                   const QString &text) override
    {
        askedText.append({ title, label, text });
        return typed.isEmpty() ? std::nullopt : std::optional<QString>(typed.takeFirst());
    }

    std::optional<QString> askSaveFile(const QString &title, const QString &suggested,
                                       const QString &filter) override
    {
        askedFile.append({ title, suggested, filter });
        return chosenFiles.isEmpty() ? std::nullopt
                                     : std::optional<QString>(chosenFiles.takeFirst());
    }

    std::optional<QString> askOpenFile(const QString &title, const QString &folder,
                                       const QString &filter) override
    {
        askedOpenFile.append({ title, folder, filter });
        return openFiles.isEmpty() ? std::nullopt : std::optional<QString>(openFiles.takeFirst());
    }

    QStringList informed;
    QList<QStringList> askedText; // title, label and starting text of each
    QStringList typed; // the lines to type, in order; none left means cancel
    QList<desktop::NumberQuestion> askedNumbers;
    // What each number question said its answer would give, for the number it was answered with.
    QStringList askedNumberOutcomes;
    QList<std::optional<int>> numbers; // the numbers to pick, in order; nullopt cancels
    QList<desktop::Confirmation> asked;
    QList<bool> answers; // the answers to give, in order
    QList<QStringList> askedFile; // title, suggested name and filter of each file dialog
    QStringList chosenFiles; // the files to choose, in order; none left means cancel
    QList<QStringList> askedOpenFile; // title, folder and filter of each file dialog to read
    QStringList openFiles; // the files to open, in order; none left means cancel
};

} // namespace testsupport
