// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recordingmessages.h"
#include "seededpicker.h"
#include "tform1.h"

#include "quizdrill/drill.h"

#include "store/questionrow.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <memory>
#include <optional>

namespace testsupport {
class TempDatabase;
}

namespace quizdrilltest {

// The practice window on a test database, shown on the offscreen platform, with its messages
// recorded. Controls are found by their names, as the learner's clicks and keys reach them.
class DrillWindow
{
public:
    explicit DrillWindow(const testsupport::TempDatabase &db,
                         quizdrill::Picker picker = seededPicker(1));
    // On a connection opened by the caller, for a database that is not a TempDatabase of this
    // process (one made by another user, say). Ends the test at once when `store` is null.
    explicit DrillWindow(std::unique_ptr<store::QuestionStore> store,
                         quizdrill::Picker picker = seededPicker(1));
    ~DrillWindow();

    template<typename T> T *control(const char *name) const
    {
        return m_form->findChild<T *>(QLatin1String(name));
    }
    // The window's five buttons, by what a press on them does.
    enum class Action { Load, Draw, Reveal, Mark, ClearMark };
    // The four text boxes, by what they hold.
    enum class Box { Question, Answer, Note, Remaining };

    QPushButton *button(Action action) const;
    QPlainTextEdit *box(Box box) const;
    QPlainTextEdit *questionBox() const { return box(Box::Question); }
    QPlainTextEdit *answerBox() const { return box(Box::Answer); }
    QPlainTextEdit *noteBox() const { return box(Box::Note); }
    // The numbers of the questions not yet drawn.
    QPlainTextEdit *remainingBox() const { return box(Box::Remaining); }
    // "共有题目：n", "已答题目：a" and "还剩题目：r".
    QLabel *totalLabel() const;
    QLabel *answeredLabel() const;
    QLabel *remainingLabel() const;
    QRadioButton *scopeButton(store::Scope scope) const;
    QComboBox *banks() const;
    QLineEdit *count() const;

    // Types the bank name into the drop-down box, picks the scope and presses "确定".
    void load(const QString &bank, store::Scope scope = store::Scope::All);
    void click(QAbstractButton *button);
    void press(Action action) { click(button(action)); }
    // Makes the window the active one, as a learner's click on it would, so that focus and Tab
    // work as they do on screen. False if the platform would not.
    bool activate();
    void draw() { press(Action::Draw); }
    void reveal() { press(Action::Reveal); }
    void mark() { press(Action::Mark); }
    void clearMark() { press(Action::ClearMark); }

    // "已答题目：a" and "还剩题目：r" as the pair {a, r}, read from the labels.
    std::pair<int, int> counters() const;

    quizdrill::TForm1 &form() { return *m_form; }
    quizdrill::Drill &drill() { return *m_drill; }
    testsupport::RecordingMessages messages;

private:
    std::unique_ptr<store::QuestionStore> m_store;
    std::unique_ptr<quizdrill::Drill> m_drill;
    std::unique_ptr<quizdrill::TForm1> m_form;
};

// Types the text into the widget one key press per character, Chinese and all (QTest::keyClicks
// takes Latin-1 only).
void typeText(QWidget *widget, const QString &text);

// The row as stored now, read through a connection of its own.
std::optional<store::QuestionRow> storedRow(const testsupport::TempDatabase &db, qint64 number);

} // namespace quizdrilltest

Q_DECLARE_METATYPE(quizdrilltest::DrillWindow::Action)
Q_DECLARE_METATYPE(quizdrilltest::DrillWindow::Box)
