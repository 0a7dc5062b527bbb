// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+Z and Ctrl+Shift+Z in the editor: every kind of change taken back and made again, in the
// store and in the grid, and never over what another program wrote meanwhile.
#include "editorwindow.h"

#include <QGuiApplication>

using testsupport::TempDatabase;

namespace {
// A row as a line of text, a missing value shown as "∅", so that a missing note put back as
// an empty one is told apart.
QString line(const store::QuestionRow &row)
{
    // The row number comes first, then bank, question, answer, note and count in that order, so
    // two rows compare equal only if every field matches and each missing field is missing in
    // both.
    QStringList cells { QString::number(row.number) };
    for (const store::Text &text : { row.bank, row.question, row.answer, row.note, row.count })
        cells.append(text ? *text : QStringLiteral("∅"));
    // For example, the second row set up in init comes out as its number followed by
    // "数学|一加一|二|∅|∅".
    return cells.join(u'|');
}

QStringList lines(const QList<store::QuestionRow> &rows)
{
    QStringList all;
    for (const store::QuestionRow &row : rows)
        all.append(line(row));
    return all;
}
} // namespace

class TestEditorUndo : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void undoAndRedoEachChange_data();
    void undoAndRedoEachChange();
    void menuNamesTheStep();
    void refusedWhenChangedMeanwhile_data();
    void refusedWhenChangedMeanwhile();
    void boxesKeepTheirOwnUndo();
    void restoredRowTakesItsPlaceInTheOrder();

private:
    // Each call opens the database anew, so this reads what the store holds now, independently of
    // the editor's model; comparing it with shown() checks that the grid and the store agree row
    // for row and in the same order.
    QStringList stored() const { return lines(m_db->open()->ListAllRows().value()); }
    QStringList shown() const { return lines(m_editor->editor->model()->rows()); }
    // Scans the grid's first column top to bottom and returns the first row whose cell equals the
    // bank name, or -1 if no row does.
    int rowOfBank(const QString &bank) const
    {
        for (int r = 0; r < m_editor->rowCount(); ++r) {
            if (m_editor->cell(r, 0) == bank)
                return r;
        }
        return -1;
    }
    void undo() const { key(Qt::ControlModifier); }
    void redo() const { key(Qt::ControlModifier | Qt::ShiftModifier); }
    // Ctrl+Z goes to whichever widget has focus, and a text box takes back its own typing first
    // (see boxesKeepTheirOwnUndo), so focus is put on the grid to reach the editor's step.
    void key(Qt::KeyboardModifiers modifiers) const
    {
        // As after a menu closes, the window has the keyboard again.
        m_editor->window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_editor->window.get()));
        QTableView *grid = m_editor->grid();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Z, modifiers);
        // Lets the editor finish writing the step and refreshing the grid before the caller
        // compares stored() with shown().
        m_editor->settle();
        // The wait shown while the step was written is over.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<EditorWindow> m_editor;
    // Number the store gave the second row added in init, the one without note and count; tests
    // use it to build the names of steps and messages.
    qint64 m_second = 0;
};

// Runs before every test function and every data row, so each one starts from these four rows in a
// new database. The first and third rows share question and answer but differ in bank, and two
// rows share the bank 语文, which the bank rename, merge and delete cases rely on.
void TestEditorUndo::init()
{
    m_db = std::make_unique<TempDatabase>();
    m_db->add(QStringLiteral("语文"), QStringLiteral("静夜思的作者"), QStringLiteral("李白"),
              QStringLiteral("唐朝"), QStringLiteral("2"));
    m_second = m_db->add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"),
                         std::nullopt, std::nullopt);
    m_db->add(QStringLiteral("古诗"), QStringLiteral("静夜思的作者"), QStringLiteral("李白"),
              QStringLiteral("床前明月光"), QStringLiteral("5"));
    m_db->add(QStringLiteral("语文"), QStringLiteral("春晓的作者"), QStringLiteral("孟浩然"));
    m_editor = std::make_unique<EditorWindow>();
    QVERIFY(m_editor->start(*m_db));
}

void TestEditorUndo::cleanup()
{
    // The editor goes first, so its window and connection are gone before the temporary database
    // is removed.
    m_editor.reset();
    m_db.reset();
}

void TestEditorUndo::undoAndRedoEachChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("step"); // as the menu names it after 撤销
    QTest::newRow("add") << QStringLiteral("add") << QStringLiteral("添加第 5 题");
    QTest::newRow("modify") << QStringLiteral("modify") << QStringLiteral("修改第 2 题");
    QTest::newRow("delete") << QStringLiteral("delete") << QStringLiteral("删除第 2 题");
    QTest::newRow("Ctrl+Delete") << QStringLiteral("ctrl+delete") << QStringLiteral("删除第 2 题");
    QTest::newRow("rename bank") << QStringLiteral("rename") << QStringLiteral("重命名题库“古诗”");
    QTest::newRow("merge banks") << QStringLiteral("merge") << QStringLiteral("合并题库“古诗”");
    QTest::newRow("delete bank") << QStringLiteral("delete bank")
                                 << QStringLiteral("删除题库“语文”");
}

// Each case makes one change through the user interface, then checks that the store changed, the
// grid shows the store, and the undo entry names the step.
void TestEditorUndo::undoAndRedoEachChange()
{
    QFETCH(QString, change);
    QFETCH(QString, step);
    EditorWindow &e = *m_editor;
    const QStringList before = stored();
    QCOMPARE(shown(), before);
    // A freshly started editor has nothing to take back.
    QVERIFY(e.editor->undoText().isEmpty());

    if (change == QLatin1String("add")) {
        EditorWindow::type(e.bankBox(), QStringLiteral("语文"));
        EditorWindow::type(e.questionBox(), QStringLiteral("新题"));
        EditorWindow::type(e.answerBox(), QStringLiteral("新答"));
        e.add();
    } else if (change == QLatin1String("modify")) {
        e.clickCell(1, 2);
        EditorWindow::type(e.answerBox(), QStringLiteral("两"));
        e.modify();
    } else if (change == QLatin1String("delete")) {
        e.clickCell(1, 2);
        // Queued answer for the confirmation box that deleting asks for; without it the deletion
        // would not go ahead.
        e.messages.answers = { true };
        e.remove();
    } else if (change == QLatin1String("ctrl+delete")) {
        e.clickCell(1, 2);
        e.messages.answers = { true };
        QTest::keyClick(e.grid(), Qt::Key_Delete, Qt::ControlModifier);
    } else if (change == QLatin1String("rename") || change == QLatin1String("merge")) {
        // The same context menu entry merges when the new name is a bank that already exists (语文)
        // and renames when it is a new one (唐诗).
        e.messages.typed = { change == QLatin1String("merge") ? QStringLiteral("语文")
                                                              : QStringLiteral("唐诗") };
        e.messages.answers = { true };
        QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("古诗")), QStringLiteral("重命名题库")));
    } else {
        e.messages.answers = { true };
        QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("语文")), QStringLiteral("删除题库")));
    }
    const QStringList after = stored();
    QVERIFY(after != before);
    QCOMPARE(shown(), after);
    QCOMPARE(e.editor->undoText(), QStringLiteral("撤销") + step);
    const qsizetype messages = e.messages.informed.size();

    // Two rounds show that a step made again can be taken back again, and that each undo and redo
    // also rewrites the grid.
    for (int round = 0; round < 2; ++round) {
        undo();
        QCOMPARE(stored(), before);
        QCOMPARE(shown(), before);
        QCOMPARE(e.editor->redoText(), QStringLiteral("重做") + step);
        redo();
        QCOMPARE(stored(), after);
        QCOMPARE(shown(), after);
        QCOMPARE(e.editor->undoText(), QStringLiteral("撤销") + step);
    }
    // Done without a box to click away.
    QCOMPARE(e.messages.informed.size(), messages);
}

// A deleted row comes back at its place, current, and shown in the boxes; the menu names the
// step and offers it.
void TestEditorUndo::menuNamesTheStep()
{
    EditorWindow &e = *m_editor;
    e.clickCell(1, 2);
    e.messages.answers = { true };
    e.remove();
    QCOMPARE(e.rowCount(), 3);
    const QString entry = QStringLiteral("撤销删除第 %1 题").arg(m_second);
    QVERIFY(e.contextMenu(0, entry));
    QCOMPARE(e.rowCount(), 4);
    // The restored row is back at grid row 1, where it was before the delete, with its original
    // number in column 1.
    QCOMPARE(e.cell(1, 1), QString::number(m_second));
    QCOMPARE(e.editor->currentRow(), 1);
    QCOMPARE(e.questionBox()->toPlainText(), QStringLiteral("一加一"));
    QCOMPARE(e.answerBox()->toPlainText(), QStringLiteral("二"));
    QVERIFY(e.contextMenu(0, QStringLiteral("重做删除第 %1 题").arg(m_second)));
    QCOMPARE(e.rowCount(), 3);
    QVERIFY(!m_db->open()->FetchQuestion(m_second).value());

    // A new change ends what could be made again.
    QVERIFY(e.contextMenu(0, entry));
    e.clickCell(0, 2);
    EditorWindow::type(e.answerBox(), QStringLiteral("李太白"));
    e.modify();
    QVERIFY(e.editor->redoText().isEmpty());
    QVERIFY(e.editor->undoText().startsWith(QStringLiteral("撤销修改第")));
}

void TestEditorUndo::refusedWhenChangedMeanwhile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("meanwhile");
    // Each statement runs through another connection with the row number bound to its one
    // placeholder, acting as a program other than the editor.
    const QString note = QStringLiteral("UPDATE 题 SET 自我备注 = '记住' WHERE 编号 = ?");
    QTest::newRow("modified, then a note written") << QStringLiteral("modify") << note;
    QTest::newRow("modified, then deleted")
        << QStringLiteral("modify") << QStringLiteral("DELETE FROM 题 WHERE 编号 = ?");
    QTest::newRow("added, then marked")
        << QStringLiteral("add") << QStringLiteral("UPDATE 题 SET 标记次数 = '1' WHERE 编号 = ?");
    QTest::newRow("bank renamed, then a note written") << QStringLiteral("rename") << note;
}

void TestEditorUndo::refusedWhenChangedMeanwhile()
{
    QFETCH(QString, change);
    QFETCH(QString, meanwhile);
    EditorWindow &e = *m_editor;
    // For a modify or a rename the affected row is the second one; an add uses the number of the
    // new row instead, read right after it is made.
    qint64 number = m_second;
    QString rows = QStringLiteral("第 %1 题").arg(number);
    if (change == QLatin1String("modify")) {
        e.clickCell(1, 2);
        EditorWindow::type(e.answerBox(), QStringLiteral("两"));
        e.modify();
    } else if (change == QLatin1String("add")) {
        EditorWindow::type(e.questionBox(), QStringLiteral("新题"));
        e.add();
        number = e.editor->currentRecord()->number;
        rows = QStringLiteral("第 %1 题").arg(number);
    } else {
        e.messages.typed = { QStringLiteral("算术") };
        // Grid row 1 holds the bank 数学 in init's order, so the refusal names that bank's questions
        // rather than a single row.
        QVERIFY(e.contextMenu(1, QStringLiteral("重命名题库")));
        rows = QStringLiteral("题库“数学”的题目");
    }
    QVERIFY(m_db->execute(meanwhile, { number }));
    // Snapshot after the outside write; a refused undo must leave exactly this in the store.
    const QStringList written = stored();
    // Cleared so that the refusal is the only message counted.
    e.messages.informed.clear();

    undo();
    QCOMPARE(e.messages.informed,
             QStringList {
                 QStringLiteral("撤销失败！\n%1已被其他程序修改或删除，不能撤销。").arg(rows) });
    QCOMPARE(stored(), written);
    // The step can never apply again, so it is gone.
    QVERIFY(e.editor->undoText().isEmpty());
    // Each data row makes only one step, so once it is dropped a second Ctrl+Z has nothing to do:
    // no new message and no write.
    undo();
    QCOMPARE(e.messages.informed.size(), 1);
    QCOMPARE(stored(), written);
}

// In a box with typing to take back, Ctrl+Z takes back the typing; once there is none, the step.
void TestEditorUndo::boxesKeepTheirOwnUndo()
{
    EditorWindow &e = *m_editor;
    EditorWindow::type(e.questionBox(), QStringLiteral("新题"));
    e.add();
    const qint64 added = e.editor->currentRecord()->number;
    QPlainTextEdit *box = e.questionBox();
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("abc"));
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(box->toPlainText() != QStringLiteral("abc"));
    QVERIFY(m_db->open()->FetchQuestion(added).value());
    // Bounded at five so the loop ends even if the box keeps offering undo; it stops early once
    // the box has no typing left.
    for (int i = 0; i < 5 && box->document()->isUndoAvailable(); ++i)
        QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    // Emptying the box's own undo history leaves the added row in the store.
    QVERIFY(m_db->open()->FetchQuestion(added).value());
    // Only now, with nothing left to undo in the box, does Ctrl+Z reach the editor and take back
    // the add.
    QTest::keyClick(box, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!m_db->open()->FetchQuestion(added).value());
}

// With the grid ordered by a column, a row brought back goes where that order puts it.
void TestEditorUndo::restoredRowTakesItsPlaceInTheOrder()
{
    EditorWindow &e = *m_editor;
    // The first click orders by the answer column and the second reverses the order.
    e.clickHeader(3); // by answer, descending at the second click
    e.clickHeader(3);
    const QStringList ordered = shown();
    QCOMPARE(ordered.size(), 4);
    e.clickCell(2, 2);
    const qint64 deleted = e.editor->currentRecord()->number;
    e.messages.answers = { true };
    e.remove();
    QCOMPARE(e.rowCount(), 3);
    undo();
    // The restored row takes its old place in the descending order rather than being appended at
    // the end, and it becomes current again at grid row 2.
    QCOMPARE(shown(), ordered);
    QCOMPARE(e.editor->currentRecord()->number, deleted);
    QCOMPARE(e.editor->currentRow(), 2);
}

// QTEST_MAIN makes a full application object, which the editor's widgets need.
QTEST_MAIN(TestEditorUndo)
#include "tst_bankeditor_undo.moc"
