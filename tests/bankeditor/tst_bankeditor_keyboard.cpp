// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"

#include <QApplication>
#include <QSignalSpy>

using Action = EditorWindow::Action;

namespace {
// The editor on a database of one question, its window the active one, so that focus and Tab
// behave as on screen.
struct ActiveEditor
{
    // Adds one question and starts the editor, then makes its window the active one. It returns
    // false if start fails or the window never becomes active.
    bool start()
    {
        // The added question's number is kept, though these tests only read rows back through db.
        number = db.add(QStringLiteral("题库1"), QStringLiteral("已有"), QStringLiteral("答"));
        if (!editor.start(db))
            return false;
        editor.window->activateWindow();
        return QTest::qWaitForWindowActive(editor.window.get());
    }
    QPlainTextEdit *box(const QString &name) const
    {
        // Looks up a plain-text box by its object name.
        return editor.control<QPlainTextEdit>(qPrintable(name));
    }

    // db is declared before editor, so the editor is destroyed first.
    testsupport::TempDatabase db;
    qint64 number = 0;
    EditorWindow editor;
};
} // namespace

// The keys of the editor's window: Tab leaves the question and answer boxes, Ctrl+Tab types a
// tab, Enter presses the focused button.
class TestEditorKeyboard : public QObject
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

void TestEditorKeyboard::tabLeavesTheBox_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("backwards"); // Shift+Tab
    // Each box is tested with Tab and with Shift+Tab, which gives four rows.
    for (const char *box : { "Memo2", "memo1" }) {
        QTest::addRow("%s, Tab", box) << QString::fromLatin1(box) << false;
        QTest::addRow("%s, Shift+Tab", box) << QString::fromLatin1(box) << true;
    }
}

void TestEditorKeyboard::tabLeavesTheBox()
{
    QFETCH(QString, box);
    QFETCH(bool, backwards);
    ActiveEditor fixture;
    QVERIFY(fixture.start());
    QPlainTextEdit *edit = fixture.box(box);
    QVERIFY(edit);
    // After typing, the box must have focus, or the Tab that follows would test nothing.
    EditorWindow::type(edit, QStringLiteral("文字"));
    QVERIFY(edit->hasFocus());

    if (backwards)
        QTest::keyClick(edit, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(edit, Qt::Key_Tab);

    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    // Focus must have moved to another widget inside the editor's window. The object name of that
    // widget is printed when the check fails.
    QVERIFY2(focused != edit, qPrintable(focused->objectName()));
    QVERIFY(fixture.editor.window->isAncestorOf(focused));
    // Tab neither added a character nor changed the text.
    QCOMPARE(edit->toPlainText(), QStringLiteral("文字"));
}

void TestEditorKeyboard::ctrlTabTypesATab_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("Memo2") << QStringLiteral("Memo2");
    QTest::newRow("memo1") << QStringLiteral("memo1");
}

void TestEditorKeyboard::ctrlTabTypesATab()
{
    QFETCH(QString, box);
    ActiveEditor fixture;
    QVERIFY(fixture.start());
    QPlainTextEdit *edit = fixture.box(box);
    QVERIFY(edit);
    EditorWindow::type(edit, QStringLiteral("甲"));

    QTest::keyClick(edit, Qt::Key_Tab, Qt::ControlModifier);
    // More text is entered after the tab, and the expected text shows that the tab character sits
    // between the two pieces.
    EditorWindow::commit(edit, QStringLiteral("乙"));

    QCOMPARE(edit->toPlainText(), QStringLiteral("甲\t乙"));
    // Ctrl+Tab types a tab and keeps the focus in the box.
    QVERIFY(edit->hasFocus());
}

void TestEditorKeyboard::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("key");
    // Return and keypad Enter are both tried, and each of the four buttons is covered by at least
    // one key.
    QTest::newRow("添加添加, Return") << Action::Add << int(Qt::Key_Return);
    QTest::newRow("添加添加, keypad Enter") << Action::Add << int(Qt::Key_Enter);
    QTest::newRow("确认修改, Return") << Action::Modify << int(Qt::Key_Return);
    QTest::newRow("删除选中, keypad Enter") << Action::Remove << int(Qt::Key_Enter);
    QTest::newRow("清空编辑框, Return") << Action::Empty << int(Qt::Key_Return);
}

void TestEditorKeyboard::enterPressesTheFocusedButton()
{
    QFETCH(Action, action);
    QFETCH(int, key);
    ActiveEditor fixture;
    QVERIFY(fixture.start());
    EditorWindow &editor = fixture.editor;
    // Clicking the question cell loads row 0, so Modify has a row to write and Remove has a row to
    // ask about.
    editor.clickCell(0, 2);
    EditorWindow::type(editor.questionBox(), QStringLiteral("新题"));
    QPushButton *pressed = editor.button(action);
    QVERIFY(pressed && pressed->isEnabled());
    pressed->setFocus();
    QVERIFY(pressed->hasFocus());
    // The spy counts clicked signals, and exactly one must come from a single key press.
    QSignalSpy clicked(pressed, &QPushButton::clicked);

    // Keypad Enter is sent with KeypadModifier, as a keypad produces it.
    QTest::keyClick(pressed, Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    QCOMPARE(clicked.count(), 1);
    // The rows are read back through a fresh handle, so each case checks what was actually stored.
    const auto rows = fixture.db.open()->ListAllRows();
    QVERIFY(rows.ok());
    switch (action) {
    case Action::Add: // a second row, with the typed question
        QCOMPARE(rows.value().size(), 2);
        QCOMPARE(rows.value().last().question, store::Text(QStringLiteral("新题")));
        break;
    case Action::Modify: // the clicked row, modified
        QCOMPARE(rows.value().size(), 1);
        QCOMPARE(rows.value().first().question, store::Text(QStringLiteral("新题")));
        QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
        break;
    case Action::Remove: // asked first, and answered 否 by the recording messages
        QCOMPARE(editor.messages.asked.size(), 1);
        QCOMPARE(rows.value().size(), 1);
        break;
    case Action::Empty: // the boxes emptied, nothing stored
        QVERIFY(editor.questionBox()->toPlainText().isEmpty());
        QCOMPARE(rows.value().first().question, store::Text(QStringLiteral("已有")));
        break;
    }
}

QTEST_MAIN(TestEditorKeyboard)
#include "tst_bankeditor_keyboard.moc"
