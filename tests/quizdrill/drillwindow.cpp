// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"

#include "tempdatabase.h"

#include <QTest>

namespace quizdrilltest {

// Delegates to the other constructor with a new connection opened from the test database, so a
// failed open is caught by its null check.
DrillWindow::DrillWindow(const testsupport::TempDatabase &db, quizdrill::Picker picker)
    : DrillWindow(db.open(), std::move(picker))
{
}

DrillWindow::DrillWindow(std::unique_ptr<store::QuestionStore> store, quizdrill::Picker picker)
    : m_store(std::move(store))
{
    // qFatal ends the whole test process here rather than letting the drill be built on a null
    // store.
    if (!m_store)
        qFatal("cannot open the test database");
    // The drill is built on the store and the form on the drill. The members are declared store,
    // drill, form, so they are destroyed form first and store last. `messages` is declared before
    // them, so it outlives the form.
    m_drill = std::make_unique<quizdrill::Drill>(*m_store, std::move(picker));
    m_form = std::make_unique<quizdrill::TForm1>(*m_drill, messages);
    // Shown so that mouse clicks reach the controls and visibility checks on them mean something.
    m_form->show();
}

DrillWindow::~DrillWindow() = default;

QPushButton *DrillWindow::button(Action action) const
{
    // Controls are looked up by object name, so Load is Button5 although it comes first in Action.
    switch (action) {
    case Action::Load:
        return control<QPushButton>("Button5");
    case Action::Draw:
        return control<QPushButton>("Button1");
    case Action::Reveal:
        return control<QPushButton>("Button2");
    case Action::Mark:
        return control<QPushButton>("Button3");
    case Action::ClearMark:
        return control<QPushButton>("Button4");
    }
    // A value outside the enum falls through the switch to nullptr.
    return nullptr;
}

QPlainTextEdit *DrillWindow::box(Box box) const
{
    switch (box) {
    case Box::Question:
        return control<QPlainTextEdit>("Memo1");
    case Box::Answer:
        return control<QPlainTextEdit>("Memo2");
    case Box::Note:
        return control<QPlainTextEdit>("Memo3");
    case Box::Remaining:
        return control<QPlainTextEdit>("Memo4");
    }
    return nullptr;
}

QLabel *DrillWindow::totalLabel() const
{
    return control<QLabel>("Label1");
}

QLabel *DrillWindow::answeredLabel() const
{
    return control<QLabel>("Label2");
}

QLabel *DrillWindow::remainingLabel() const
{
    return control<QLabel>("Label3");
}

QRadioButton *DrillWindow::scopeButton(store::Scope scope) const
{
    // Any scope other than All maps to RadioButton2.
    return control<QRadioButton>(scope == store::Scope::All ? "RadioButton1" : "RadioButton2");
}

QComboBox *DrillWindow::banks() const
{
    return control<QComboBox>("ComboBox1");
}

QLineEdit *DrillWindow::count() const
{
    return control<QLineEdit>("Edit1");
}

void DrillWindow::load(const QString &bank, store::Scope scope)
{
    QLineEdit *typed = banks()->lineEdit();
    // The whole current text is selected and deleted first, so the bank typed next replaces it
    // instead of being appended.
    typed->selectAll();
    QTest::keyClick(typed, Qt::Key_Backspace);
    typeText(typed, bank);
    // The scope is set before Load is pressed, so the load sees both choices.
    click(scopeButton(scope));
    press(Action::Load);
}

void DrillWindow::click(QAbstractButton *button)
{
    // The left edge hits a radio button's indicator as well as a push button's face.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

bool DrillWindow::activate()
{
    m_form->activateWindow();
    return QTest::qWaitForWindowActive(m_form.get());
}

std::pair<int, int> DrillWindow::counters() const
{
    // Gives -1 when the label lacks the prefix, and toInt gives 0 for a non-numeric rest. For
    // example, "还剩题目：3" gives 3.
    auto number = [](const QLabel *label, const QString &prefix) {
        const QString text = label->text();
        return text.startsWith(prefix) ? text.mid(prefix.size()).toInt() : -1;
    };
    return { number(answeredLabel(), QStringLiteral("已答题目：")),
             number(remainingLabel(), QStringLiteral("还剩题目：")) };
}

void typeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Printable ASCII goes through keyClick. Everything else, such as Chinese or a newline, is
        // sent as event text with Key_unknown.
        if (c.unicode() < 0x80 && c.isPrint()) {
            QTest::keyClick(widget, char(c.unicode()));
            continue;
        }
        // A character outside the Basic Multilingual Plane is one key press of two code units.
        const qsizetype length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length),
                            Qt::NoModifier);
        // Skips the low surrogate just sent. A lone high surrogate at the end is sent by itself.
        i += length - 1;
    }
}

std::optional<store::QuestionRow> storedRow(const testsupport::TempDatabase &db, qint64 number)
{
    // A separate connection reads what has been stored, not the window's own store. A failed open,
    // a failed fetch and an empty result all give nullopt.
    auto connection = db.open();
    if (!connection)
        return std::nullopt;
    auto fetched = connection->FetchQuestion(number);
    return fetched.ok() ? fetched.value() : std::nullopt;
}

} // namespace quizdrilltest
