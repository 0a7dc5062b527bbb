// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"

#include <QImage>
#include <QScrollBar>
#include <QStyleOptionViewItem>

using store::QuestionRow;

// The grid: what it shows, loading a clicked row into the boxes, and its own deletion.
class TestGrid : public QObject
{
    Q_OBJECT
private slots:
    void showsRowsReadAtStartUp();
    void startShowsTheCurrentRowEverywhere_data();
    void startShowsTheCurrentRowEverywhere();
    void clickLoadsBankQuestionAndAnswer_data();
    void clickLoadsBankQuestionAndAnswer();
    void threeLineQuestionOnOneLineInGridAndThreeInBox();
    void cellsCannotBeEdited();
    void tabMovesBetweenCells();
    void keyboardMoveLoadsRow_data();
    void keyboardMoveLoadsRow();
    void ctrlDelete_data();
    void ctrlDelete();
    void ctrlDeleteOnEmptyGridAsksNothing();
    void columnsHoldWhatTheyShow_data();
    void columnsHoldWhatTheyShow();
    void titlesStayWholeWithTheOrdersArrow();
    void lastTextColumnStretches();
};

// Two rows go in: the first with every column filled, the second with only a question, its bank
// given as a null QString and its note and count as std::nullopt.
void TestGrid::showsRowsReadAtStartUp()
{
    testsupport::TempDatabase db;
    const qint64 first
        = db.add(QStringLiteral("单选题"), QStringLiteral("问一"), QStringLiteral("答一"),
                 QStringLiteral("备注"), QStringLiteral("2"));
    db.add(QString(), QStringLiteral("问二"), QString(), std::nullopt, std::nullopt);
    EditorWindow editor;
    QVERIFY(editor.start(db));
    QCOMPARE(editor.rowCount(), 2);
    // The expected grid order for row 0 is bank, number, question, answer, note and count, with
    // the number shown as the decimal text of the id that db.add returned.
    const QStringList row0 { "单选题", QString::number(first), "问一", "答一", "备注", "2" };
    for (int column = 0; column < 6; ++column)
        QCOMPARE(editor.cell(0, column), row0.at(column));
    // The second row's answer was added as an empty QString, so its answer cell shows empty text
    // rather than anything else.
    QCOMPARE(editor.cell(1, 3), QString());
    // The current row is marked in the row indicator.
    QCOMPARE(editor.grid()->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));

    // The practice program's writes show only after a restart.
    QVERIFY(db.open()->WriteNote(first, QStringLiteral("练习中写的")).ok());
    QCOMPARE(editor.cell(0, 4), QStringLiteral("备注"));
    // A second window started on the same database reads the rows again and so shows the new note.
    EditorWindow restarted;
    QVERIFY(restarted.start(db));
    QCOMPARE(restarted.cell(0, 4), QStringLiteral("练习中写的"));
}

void TestGrid::startShowsTheCurrentRowEverywhere_data()
{
    QTest::addColumn<bool>("behind"); // the rows read once the window is up, as the program does
    QTest::addColumn<bool>("empty"); // a table without rows
    QTest::newRow("rows read first") << false << false;
    QTest::newRow("rows read behind the window") << true << false;
    QTest::newRow("empty table, read first") << false << true;
    QTest::newRow("empty table, read behind the window") << true << true;
}

// From the first moment the current row, the grid's highlight and the boxes agree: the buttons
// act on the row the user sees in them, and on no other.
void TestGrid::startShowsTheCurrentRowEverywhere()
{
    QFETCH(bool, behind);
    QFETCH(bool, empty);
    testsupport::TempDatabase db;
    // This stays 0 for the empty cases, which return before it is used.
    qint64 first = 0;
    if (!empty) {
        first
            = db.add(QStringLiteral("判断题"), QStringLiteral("地球是圆的"), QStringLiteral("对"));
        db.add(QStringLiteral("单选题"), QStringLiteral("一加一"), QStringLiteral("二"));
    }
    EditorWindow editor;
    if (behind) {
        // startLoading followed by waitForRows reads the rows after the window is up; start reads
        // them before. Both paths must leave the same current row.
        QVERIFY(editor.startLoading(db));
        QVERIFY(editor.waitForRows());
    } else {
        QVERIFY(editor.start(db));
    }
    QTableView *grid = editor.grid();
    if (empty) {
        // With no rows, the editor's current row is -1, nothing is selected, and every box is
        // empty.
        QCOMPARE(editor.editor->currentRow(), -1);
        QVERIFY(!grid->selectionModel()->hasSelection());
        QCOMPARE(editor.bankBox()->currentText(), QString());
        QCOMPARE(editor.questionBox()->toPlainText(), QString());
        QCOMPARE(editor.answerBox()->toPlainText(), QString());
        return;
    }
    QCOMPARE(editor.editor->currentRow(), 0);
    QCOMPARE(grid->currentIndex().row(), 0);
    // Exactly one whole row is selected, and it is the current one.
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
    QVERIFY(grid->selectionModel()->isRowSelected(0));
    QCOMPARE(grid->model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("▶"));
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("判断题"));
    QCOMPARE(editor.questionBox()->toPlainText(), QStringLiteral("地球是圆的"));
    QCOMPARE(editor.answerBox()->toPlainText(), QStringLiteral("对"));

    // 确认修改 writes the row the boxes show; 删除选中 asks about it and deletes it.
    EditorWindow::type(editor.answerBox(), QStringLiteral("对，近似球体"));
    // modify writes the answer box into the row that became current at start, which is the first
    // question added.
    editor.modify();
    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
    QCOMPARE(db.open()->FetchQuestion(first).value()->answer,
             store::Text(QStringLiteral("对，近似球体")));
    // The recording messages answer the delete confirmation with true, so remove goes ahead.
    editor.messages.answers = { true };
    editor.remove();
    // The question asked names the row by its number and question text, so the user can see which
    // row goes.
    QVERIFY(editor.messages.asked.last().text.contains(
        QStringLiteral("编号 %1：地球是圆的").arg(first)));
    QVERIFY(!db.open()->FetchQuestion(first).value());
}

void TestGrid::clickLoadsBankQuestionAndAnswer_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");

    // Clicking the bank cell of a row with a note loads bank, question and answer. The note stays
    // only in the grid.
    QTest::newRow("bank cell of a row with a note") << 0 << 0 << "单选题"
                                                    << "有备注的题"
                                                    << "答一";
    // Column 4 is the note. Clicking it loads the same three values and puts the note in no box.
    QTest::newRow("note cell loads no note") << 0 << 4 << "单选题"
                                             << "有备注的题"
                                             << "答一";
    // Row 1 has NULL bank, question and answer in the table, and each is expected to load as empty
    // text.
    QTest::newRow("missing values give empty text") << 1 << 2 << ""
                                                    << ""
                                                    << "";
    QTest::newRow("last row, count cell") << 2 << 5 << "判断题"
                                          << "对吗"
                                          << "对";
}

void TestGrid::clickLoadsBankQuestionAndAnswer()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, bank);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("单选题"), QStringLiteral("有备注的题"), QStringLiteral("答一"),
           QStringLiteral("只在表格里的备注"), QStringLiteral("4"));
    // An added row is set to NULL in all three text columns by a direct UPDATE, so the grid sees
    // real NULLs rather than empty strings.
    const qint64 empty = db.add(QString(), QString());
    QVERIFY(db.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL, 题目 = NULL, 答案 = NULL "
                                      "WHERE 编号 = ?"),
                       { empty }));
    db.add(QStringLiteral("判断题"), QStringLiteral("对吗"), QStringLiteral("对"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // Whatever the boxes held before is replaced.
    EditorWindow::type(editor.questionBox(), QStringLiteral("旧的"));
    EditorWindow::type(editor.bankBox(), QStringLiteral("旧库"));

    editor.clickCell(row, column);
    QCOMPARE(editor.grid()->currentIndex().row(), row);
    QCOMPARE(editor.editor->currentRow(), row);
    QCOMPARE(editor.bankBox()->currentText(), bank);
    QCOMPARE(editor.questionBox()->toPlainText(), question);
    QCOMPARE(editor.answerBox()->toPlainText(), answer);
    // Loading a row by a click shows no information message.
    QVERIFY(editor.messages.informed.isEmpty());
}

void TestGrid::threeLineQuestionOnOneLineInGridAndThreeInBox()
{
    testsupport::TempDatabase db;
    const QString question = QStringLiteral("第一行\n第二行\n第三行");
    db.add(QStringLiteral("简答题"), question, QStringLiteral("答"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    QTableView *grid = editor.grid();
    grid->selectionModel()->clear(); // draw it unselected, on the plain background

    // Column 2 is the question cell. Its pixels are grabbed from the viewport so the drawn text
    // can be measured.
    const QModelIndex cell = grid->model()->index(0, 2);
    const QRect rect = grid->visualRect(cell);
    const QImage image = grid->viewport()->grab(rect).toImage();
    // The top-left pixel of the unselected cell is taken as the background colour.
    const QColor background = image.pixelColor(0, 0);
    // This becomes the rightmost x that holds any non-background pixel. The last pixel column is
    // skipped, because the grid line can be drawn there.
    int right = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) != background && x < rect.width() - 1)
                right = qMax(right, x);
    // All three lines side by side: the ink reaches past the width of the first line alone.
    const int firstLine = grid->fontMetrics().horizontalAdvance(QStringLiteral("第一行"));
    // If the newlines broke the text into three lines, the ink would end near the width of one
    // line. Passing twice that width shows the lines are drawn side by side.
    QVERIFY2(
        right > 2 * firstLine,
        qPrintable(QStringLiteral("ink ends at %1, one line is %2").arg(right).arg(firstLine)));

    editor.clickCell(0, 2);
    QCOMPARE(editor.questionBox()->toPlainText(), question);
    // In the question box, the same text keeps its newlines as three blocks.
    QCOMPARE(editor.questionBox()->document()->blockCount(), 3);
}

void TestGrid::cellsCannotBeEdited()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("原题"), QStringLiteral("原答"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    QTableView *grid = editor.grid();
    const QModelIndex cell = grid->model()->index(0, 2);
    // A double-click, F2, typed letters and Return are the usual ways to start and commit an
    // in-place edit, and each is tried in turn.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_F2);
    QTest::keyClicks(grid, QStringLiteral("xyz"));
    QTest::keyClick(grid, Qt::Key_Return);
    QVERIFY(grid->findChildren<QLineEdit *>().isEmpty()); // no in-place editor was opened
    QCOMPARE(editor.cell(0, 2), QStringLiteral("原题"));
    // The stored question is unchanged as well as the shown one.
    QCOMPARE(db.open()->ListAllRows().value().at(0).question, store::Text(QStringLiteral("原题")));
}

void TestGrid::tabMovesBetweenCells()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"));
    db.add(QStringLiteral("题库1"), QStringLiteral("二"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // Column 1 is the number cell. Tab moves right to column 2, and Shift+Tab moves back.
    editor.clickCell(0, 1);
    QTableView *grid = editor.grid();
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, 1));
    QTest::keyClick(grid, Qt::Key_Tab);
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, 2));
    QTest::keyClick(grid, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(grid->currentIndex(), grid->model()->index(0, 1));
    // Tab moves between cells inside the grid rather than moving focus to the next widget.
    QVERIFY(grid->hasFocus());
    // The whole row stays selected as the current cell moves.
    QVERIFY(grid->selectionModel()->isRowSelected(0));
}

void TestGrid::keyboardMoveLoadsRow_data()
{
    QTest::addColumn<int>("row"); // the cell clicked first
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("typed"); // letters for the grid's keyboard search, instead of key

    const int none = Qt::NoModifier;
    // Down from row 0 and Up from row 5 each move the current row by one.
    QTest::newRow("Down") << 0 << 2 << int(Qt::Key_Down) << none << QString();
    QTest::newRow("Up") << 5 << 2 << int(Qt::Key_Up) << none << QString();
    // PageDown from the top and PageUp from row 19 move by a page, and the test needs only that
    // the row changes.
    QTest::newRow("PageDown") << 0 << 2 << int(Qt::Key_PageDown) << none << QString();
    QTest::newRow("PageUp") << 19 << 2 << int(Qt::Key_PageUp) << none << QString();
    // Ctrl+End from row 0 and Ctrl+Home from row 19 jump to the far end of the 20 rows.
    QTest::newRow("Ctrl+End") << 0 << 2 << int(Qt::Key_End) << int(Qt::ControlModifier)
                              << QString();
    QTest::newRow("Ctrl+Home") << 19 << 2 << int(Qt::Key_Home) << int(Qt::ControlModifier)
                               << QString();
    // Column 5 is the last, so Tab there wraps to the next row. Shift+Tab in column 0 wraps to the
    // row above.
    QTest::newRow("Tab at a row's end") << 0 << 5 << int(Qt::Key_Tab) << none << QString();
    QTest::newRow("Shift+Tab at a row's start")
        << 3 << 0 << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << QString();
    // Key 0 is unused here. The letters are typed instead, and the search runs in the clicked
    // question column.
    QTest::newRow("keyboard search") << 0 << 2 << 0 << none << QStringLiteral("ch");
}

// Whatever moves the current row loads it into the boxes as a click does, so that a change
// confirmed afterwards goes to the question the user sees, and no other.
void TestGrid::keyboardMoveLoadsRow()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, typed);
    testsupport::TempDatabase db;
    // Twenty rows give PageUp and PageDown room to move. Row 9's question is the only one starting
    // with "ch", and the others are "q" plus their index.
    for (int i = 0; i < 20; ++i) {
        const QString question = i == 9 ? QStringLiteral("cherry") : QStringLiteral("q%1").arg(i);
        db.add(QStringLiteral("题库%1").arg(i), question, QStringLiteral("答%1").arg(i));
    }
    // The stored rows are read before the window starts. Index i is taken as grid row i, which the
    // first comparison after the click checks for the clicked row.
    const QList<QuestionRow> before = db.open()->ListAllRows().value();
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(row, column);
    QCOMPARE(editor.questionBox()->toPlainText(), before.at(row).question.value());

    QTableView *grid = editor.grid();
    if (typed.isEmpty())
        QTest::keyClick(grid, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    else
        QTest::keyClicks(grid, typed);
    const int moved = grid->currentIndex().row();
    // Each case must change the row. A key that left it in place would pass the later checks
    // without loading anything.
    QVERIFY2(moved != row, "the keys did not move the current row");
    if (!typed.isEmpty())
        QCOMPARE(moved, 9);
    QCOMPARE(editor.editor->currentRow(), moved);
    QCOMPARE(editor.bankBox()->currentText(), before.at(moved).bank.value());
    QCOMPARE(editor.questionBox()->toPlainText(), before.at(moved).question.value());
    QCOMPARE(editor.answerBox()->toPlainText(), before.at(moved).answer.value());
    QVERIFY(editor.messages.informed.isEmpty());

    EditorWindow::type(editor.answerBox(), QStringLiteral("改过的答案"));
    editor.modify();
    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
    QList<QuestionRow> expected = before;
    expected[moved].answer = QStringLiteral("改过的答案");
    // The whole table is compared, so only the moved-to row's answer may differ from what was read
    // at first.
    QCOMPARE(db.open()->ListAllRows().value(), expected);
}

void TestGrid::ctrlDelete_data()
{
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK deletes") << true;
    QTest::newRow("Cancel keeps") << false;
}

void TestGrid::ctrlDelete()
{
    QFETCH(bool, ok);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"));
    const qint64 second = db.add(QStringLiteral("题库1"), QStringLiteral("二"));
    db.add(QStringLiteral("题库1"), QStringLiteral("三"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // This selects the middle row, question "二". The typed answer is still unsaved when
    // Ctrl+Delete is pressed.
    editor.clickCell(1, 2);
    EditorWindow::type(editor.answerBox(), QStringLiteral("正在改的答案"));

    editor.messages.answers = { ok };
    // Ctrl+Delete is sent to the grid itself, not to a button.
    QTest::keyClick(editor.grid(), Qt::Key_Delete, Qt::ControlModifier);

    QCOMPARE(editor.messages.asked.size(), 1);
    const desktop::Confirmation &asked = editor.messages.asked.first();
    // Only the first line of the question is checked. Further lines are not part of this check.
    QCOMPARE(asked.text.section(u'\n', 0, 0), QStringLiteral("Delete record?"));
    QCOMPARE(asked.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(asked.accept, QMessageBox::Ok);
    // None of the buttons' messages. Cancel leaves the boxes as they were; after a delete they
    // show the row that became current, never the deleted question.
    QVERIFY(editor.messages.informed.isEmpty());
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("题库1"));
    // After OK, the row below ("三", added with no answer) takes the deleted row's place and loads,
    // so the answer box empties. After Cancel, nothing reloads and the typed answer stays.
    QCOMPARE(editor.questionBox()->toPlainText(), ok ? QStringLiteral("三") : QStringLiteral("二"));
    QCOMPARE(editor.answerBox()->toPlainText(), ok ? QString() : QStringLiteral("正在改的答案"));

    const QList<QuestionRow> stored = db.open()->ListAllRows().value();
    QCOMPARE(stored.size(), ok ? 2 : 3);
    QCOMPARE(editor.rowCount(), stored.size());
    QCOMPARE(db.open()->FetchQuestion(second).value().has_value(), !ok);
    // After a delete the row that moved up is current.
    QCOMPARE(editor.grid()->currentIndex().row(), 1);
    QCOMPARE(editor.cell(1, 2), ok ? QStringLiteral("三") : QStringLiteral("二"));
}

void TestGrid::ctrlDeleteOnEmptyGridAsksNothing()
{
    testsupport::TempDatabase db;
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // An answer is queued anyway, so a confirmation asked by mistake would be recorded and would
    // fail the check below.
    editor.messages.answers = { true };
    QTest::keyClick(editor.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(editor.messages.asked.isEmpty());
    QVERIFY(editor.messages.informed.isEmpty());
}

void TestGrid::columnsHoldWhatTheyShow_data()
{
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("count");
    QTest::addColumn<bool>("added"); // added in the window rather than read at start
    // Each case gives one wide value: a five- or seven-digit number, a long bank name, or a
    // seven-digit count. The "added" cases test that the widths also grow when a row is added in
    // the window.
    QTest::newRow("five-digit number") << qint64(12345) << "单选题"
                                       << "0" << false;
    QTest::newRow("seven-digit number") << qint64(1234567) << "单选题"
                                        << "0" << false;
    QTest::newRow("seven-digit number, added") << qint64(1234567) << "单选题"
                                               << "0" << true;
    QTest::newRow("long bank name") << qint64(7) << "化学竞赛与生物竞赛"
                                    << "0" << false;
    QTest::newRow("long bank name, added") << qint64(7) << "化学竞赛与生物竞赛"
                                           << "0" << true;
    QTest::newRow("seven-digit count") << qint64(7) << "单选题"
                                       << "1234567" << false;
}

// Numbers, bank names and counts show whole (a number cut short reads as another number), and
// so does every column's title. The long texts keep their widths and are cut at the cell's edge.
void TestGrid::columnsHoldWhatTheyShow()
{
    QFETCH(qint64, number);
    QFETCH(QString, bank);
    QFETCH(QString, count);
    QFETCH(bool, added);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("判断题"), QStringLiteral("对吗"), QStringLiteral("对"));
    if (!added) {
        // The row is inserted with the given number and bank, and with the count as text in 标记次数,
        // so the grid reads it at start.
        QVERIFY(db.execute(QStringLiteral("INSERT INTO 题 (编号, 所属题库, 题目, 答案, 标记次数) "
                                          "VALUES (?, ?, '问', '答', ?)"),
                           { number, bank, count }));
    } else {
        // The next question added gets the next number.
        QVERIFY(db.execute(QStringLiteral("INSERT INTO 题 (编号, 所属题库, 题目, 答案, 标记次数) "
                                          "VALUES (?, '判断题', '问', '答', '0')"),
                           { number - 1 }));
    }
    EditorWindow editor;
    QVERIFY(editor.startLoading(db));
    QVERIFY(editor.waitForRows());
    // A bank name and question are typed and added. The new last row must carry the expected
    // number, which shows that the inserted row's number was used up first.
    if (added) {
        EditorWindow::type(editor.bankBox(), bank);
        EditorWindow::type(editor.questionBox(), QStringLiteral("新题"));
        editor.add();
        QVERIFY(editor.messages.informed.isEmpty());
        QCOMPARE(editor.cell(editor.rowCount() - 1, 1), QString::number(number));
    }
    QTableView *grid = editor.grid();
    QHeaderView *header = grid->horizontalHeader();
    // The note fills what the others leave; the count column starts at its title's width.
    const QList<int> designed { 50, 30, 200, 280, 0, 0 };
    for (int column = 0; column < 6; ++column) {
        const QString title = grid->model()->headerData(column, Qt::Horizontal).toString();
        // sectionSizeHint is what the header needs to draw the column's title, so every column
        // must be at least that wide.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(QStringLiteral("%1 is %2 wide, its title needs %3")
                                .arg(title)
                                .arg(header->sectionSize(column))
                                .arg(header->sectionSizeHint(column))));
        QVERIFY(header->sectionSize(column) >= designed.at(column));
        if (column == 2 || column == 3)
            QCOMPARE(header->sectionSize(column), designed.at(column));
        // The question, answer and note are allowed to cut their text, so only columns 0, 1 and 5
        // are checked cell by cell.
        if (column == 2 || column == 3 || column == 4)
            continue;
        // What the grid's own drawing needs for each cell, as the view measures it.
        for (int row = 0; row < editor.rowCount(); ++row) {
            const QModelIndex index = grid->model()->index(row, column);
            QStyleOptionViewItem option;
            option.initFrom(grid);
            option.font = grid->font();
            option.fontMetrics = grid->fontMetrics();
            // The width is the delegate's size hint for the cell, plus one pixel for the grid line
            // when grid lines are shown. For example, a hint of 60 with grid lines needs a 61-wide
            // section.
            const int needs = grid->itemDelegateForIndex(index)->sizeHint(option, index).width()
                + (grid->showGrid() ? 1 : 0);
            QVERIFY2(header->sectionSize(column) >= needs,
                     qPrintable(QStringLiteral("%1 of row %2 (“%3”) needs %4, has %5")
                                    .arg(title)
                                    .arg(row)
                                    .arg(index.data().toString())
                                    .arg(needs)
                                    .arg(header->sectionSize(column))));
        }
    }
}

// The arrow of the order shown beside a title leaves the title whole.
void TestGrid::titlesStayWholeWithTheOrdersArrow()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("判断题"), QStringLiteral("对吗"), QStringLiteral("对"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    QHeaderView *header = editor.grid()->horizontalHeader();
    for (int column = 0; column < 6; ++column) {
        // Clicking a title sorts by that column and shows the sort arrow. The size hint taken
        // after the click includes the arrow.
        editor.clickHeader(column);
        QVERIFY(header->isSortIndicatorShown());
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column),
                 qPrintable(QStringLiteral("column %1: %2 wide, its title and arrow need %3")
                                .arg(column)
                                .arg(header->sectionSize(column))
                                .arg(header->sectionSizeHint(column))));
    }
}

// The last text column, the note, fills the width the others leave, so that every column is in
// sight; a wider window gives its width to it, and the others keep theirs.
void TestGrid::lastTextColumnStretches()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("判断题"), QStringLiteral("对吗"), QStringLiteral("对"),
           QStringLiteral("备注"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    QTableView *grid = editor.grid();
    QHeaderView *header = grid->horizontalHeader();
    // The columns fill the grid, no more: nothing to scroll sideways.
    const auto filled = [&] {
        return header->length() == grid->viewport()->width()
            && !grid->horizontalScrollBar()->isVisible();
    };
    QVERIFY(QTest::qWaitFor(filled));
    QList<int> before;
    for (int column = 0; column < 6; ++column)
        before.append(header->sectionSize(column));
    // The resize lays out later, so the check waits until the note has grown and the columns fill
    // the grid again.
    editor.window->resize(1300, 555);
    QVERIFY(QTest::qWaitFor([&] { return header->sectionSize(4) > before.at(4) && filled(); }));
    // The note must take all of the added width, 1300 − 862 = 438 pixels, while the other five
    // columns keep their widths exactly.
    QCOMPARE(header->sectionSize(4), before.at(4) + 1300 - 862);
    for (int column : { 0, 1, 2, 3, 5 })
        QCOMPARE(header->sectionSize(column), before.at(column));
    // Narrower again, the note goes back to its width.
    editor.window->resize(862, 555);
    QVERIFY(QTest::qWaitFor([&] { return header->sectionSize(4) == before.at(4) && filled(); }));

    // A bank name that widens its column narrows the note, and the count column stays in sight.
    EditorWindow::type(editor.bankBox(), QStringLiteral("化学竞赛与生物竞赛"));
    EditorWindow::type(editor.questionBox(), QStringLiteral("新题"));
    editor.add();
    QVERIFY(header->sectionSize(0) > before.at(0));
    QVERIFY(QTest::qWaitFor([&] { return header->sectionSize(4) < before.at(4) && filled(); }));
    QCOMPARE(header->sectionSize(5), before.at(5));
}

QTEST_MAIN(TestGrid)
#include "tst_bankeditor_grid.moc"
