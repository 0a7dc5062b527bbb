// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "tempdatabase.h"
#include "writelog.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using quizdrilltest::DrillWindow;
using Action = DrillWindow::Action;
using Box = DrillWindow::Box;

namespace {
// A window with a drawn and revealed question, so every box and button is on screen.
struct Revealed
{
    Revealed()
        : number(db.add(QStringLiteral("数学"), QStringLiteral("题"), QStringLiteral("答"),
                        QStringLiteral("注"), QStringLiteral("2")))
        , log(db)
        , window(db)
    {
        window.load(QStringLiteral("数学"));
        window.draw();
        window.reveal();
    }

    testsupport::TempDatabase db;
    qint64 number;
    quizdrilltest::WriteLog log;
    DrillWindow window;
};

// The three boxes that take several lines, named as the form names them.
const std::pair<Box, const char *> boxes[] = {
    { Box::Question, "Memo1" },
    { Box::Answer, "Memo2" },
    { Box::Note, "Memo3" },
};
} // namespace

// The keys of the practice window: Tab leaves the multi-line boxes, Ctrl+Tab types a tab, Enter
// presses the focused button.
class TestKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void tabLeavesTheBox_data();
    void tabLeavesTheBox();
    void ctrlTabTypesATab_data();
    void ctrlTabTypesATab();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
};

void TestKeyboard::tabLeavesTheBox_data()
{
    QTest::addColumn<Box>("which");
    QTest::addColumn<bool>("backwards"); // Shift+Tab
    for (const auto &[which, name] : boxes) {
        QTest::addRow("%s, Tab", name) << which << false;
        QTest::addRow("%s, Shift+Tab", name) << which << true;
    }
}

void TestKeyboard::tabLeavesTheBox()
{
    QFETCH(Box, which);
    QFETCH(bool, backwards);
    Revealed fixture;
    DrillWindow &window = fixture.window;
    QVERIFY(window.activate());
    QPlainTextEdit *box = window.box(which);
    const QString before = box->toPlainText();
    box->setFocus();
    QVERIFY(box->hasFocus());

    if (backwards)
        QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(box, Qt::Key_Tab);

    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QVERIFY2(focused != box, qPrintable(focused->objectName()));
    QVERIFY(window.form().isAncestorOf(focused));
    QCOMPARE(box->toPlainText(), before);
    QVERIFY(fixture.log.writes().isEmpty());
    QVERIFY(window.messages.informed.isEmpty());
}

void TestKeyboard::ctrlTabTypesATab_data()
{
    QTest::addColumn<Box>("which");
    for (const auto &[which, name] : boxes)
        QTest::addRow("%s", name) << which;
}

void TestKeyboard::ctrlTabTypesATab()
{
    QFETCH(Box, which);
    Revealed fixture;
    DrillWindow &window = fixture.window;
    QVERIFY(window.activate());
    QPlainTextEdit *box = window.box(which);
    const QString before = box->toPlainText();
    box->setFocus();
    box->moveCursor(QTextCursor::End);

    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);

    QCOMPARE(box->toPlainText(), before + QLatin1Char('\t'));
    QVERIFY(box->hasFocus());
    // The note box stores it as any typed character; the other boxes store nothing.
    if (which == Box::Note)
        QCOMPARE(quizdrilltest::storedRow(fixture.db, fixture.number)->note,
                 store::Text(before + QLatin1Char('\t')));
    else
        QVERIFY(fixture.log.writes().isEmpty());
}

void TestKeyboard::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("count"); // the count shown after the press
    // 确定 loads again, which clears the count box; 出问题 draws the next, here none.
    QTest::newRow("确定, Return") << Action::Load << int(Qt::Key_Return) << QString();
    QTest::newRow("出问题, keypad Enter")
        << Action::Draw << int(Qt::Key_Enter) << QStringLiteral("2");
    QTest::newRow("错题标注, Return") << Action::Mark << int(Qt::Key_Return) << QStringLiteral("3");
    QTest::newRow("错题标注, keypad Enter")
        << Action::Mark << int(Qt::Key_Enter) << QStringLiteral("3");
    QTest::newRow("清除标注, Return")
        << Action::ClearMark << int(Qt::Key_Return) << QStringLiteral("0");
}

void TestKeyboard::enterPressesTheFocusedButton()
{
    QFETCH(Action, action);
    QFETCH(int, key);
    Revealed fixture;
    DrillWindow &window = fixture.window;
    if (action == Action::Draw) {
        // Drawing needs a question left: load again, then press 出问题 with the key.
        window.load(QStringLiteral("数学"));
        QCOMPARE(window.counters(), std::make_pair(0, 1));
    }
    QVERIFY(window.activate());
    QPushButton *pressed = window.button(action);
    QVERIFY(pressed->isEnabled());
    pressed->setFocus();
    QVERIFY(pressed->hasFocus());
    QSignalSpy clicked(pressed, &QPushButton::clicked);

    const Qt::KeyboardModifiers modifiers
        = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(pressed, Qt::Key(key), modifiers);

    QCOMPARE(clicked.count(), 1);
    QTEST(window.count()->text(), "count");
    if (action == Action::Load || action == Action::Draw)
        QCOMPARE(window.counters(),
                 action == Action::Load ? std::make_pair(0, 1) : std::make_pair(1, 0));
    else
        QTEST(quizdrilltest::storedRow(fixture.db, fixture.number)->count.value_or(QString()),
              "count");
}

QTEST_MAIN(TestKeyboard)
#include "tst_quizdrill_keyboard.moc"
