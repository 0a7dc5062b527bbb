// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"

using store::QuestionRow;
using Action = EditorWindow::Action;

namespace {
// On a failed read this returns an empty list instead of the error, so a later QCOMPARE against
// expected rows reports a mismatch rather than stopping on a bad value.
QList<QuestionRow> stored(const testsupport::TempDatabase &db)
{
    auto rows = db.open()->ListAllRows();
    return rows.ok() ? rows.value() : QList<QuestionRow>();
}

// The grid's rows as the model holds them.
QList<QuestionRow> shown(const EditorWindow &editor)
{
    // Reads the model behind the grid, not the painted cells, so comparing this with stored(db)
    // checks that the grid holds the database's rows in the same order, field by field.
    return editor.editor->model()->rows();
}

// Each message's first line: the fixed text, whatever reason follows it.
QStringList firstLines(const QStringList &messages)
{
    // A message without a line break is kept whole; for example "添加失败！" followed by a line break
    // and a reason gives "添加失败！".
    QStringList lines;
    for (const QString &message : messages)
        lines.append(message.section(u'\n', 0, 0));
    return lines;
}

// Puts texts into the three boxes without typing: for texts no keyboard makes.
void fill(const EditorWindow &editor, const QString &bank, const QString &question,
          const QString &answer)
{
    // No key events are sent, so the bank box's completer and the text boxes' key handling play no
    // part in what ends up in the boxes.
    editor.bankBox()->setEditText(bank);
    editor.questionBox()->setPlainText(question);
    editor.answerBox()->setPlainText(answer);
}
} // namespace

// The four buttons: add, modify, delete and empty the boxes, with their messages.
class TestButtons : public QObject
{
    Q_OBJECT
private slots:
    void addStoresRowAndKeepsBank();
    // Each slot ending in _data declares columns and rows; QtTest then runs the slot of the same
    // name once per row, with QFETCH reading that row's values.
    void addStoresAnyText_data();
    void addStoresAnyText();
    void addFailureKeepsBoxes();

    void blankQuestionRefused_data();
    void blankQuestionRefused();

    void modifyClickedRow();
    void modifyKeepsUntouchedText_data();
    void modifyKeepsUntouchedText();
    void modifyGoesToRowJustAdded();
    void modifyKeepsNoteWrittenByPracticeProgram();

    void deleteAsksFirst();
    void deleteConfirmationNamesRow_data();
    void deleteConfirmationNamesRow();
    void deleteOnEmptyGridNamesNothing();
    void deleteAnsweredNoChangesNothing();
    void deleteSelectedRow();

    void failedModifyOrDelete_data();
    void failedModifyOrDelete();

    void emptyBoxesKeepsBank();
};

void TestButtons::addStoresRowAndKeepsBank()
{
    testsupport::TempDatabase db;
    // The row already stored makes the added one the second row, index 1 in both the database and
    // the grid.
    db.add(QStringLiteral("题库1"), QStringLiteral("已有"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    EditorWindow::type(editor.bankBox(), QStringLiteral("单选题"));
    EditorWindow::type(editor.questionBox(), QStringLiteral("一加一等于几"));
    EditorWindow::type(editor.answerBox(), QStringLiteral("二"));
    editor.add();

    QVERIFY(editor.messages.informed.isEmpty());
    const QList<QuestionRow> rows = stored(db);
    QCOMPARE(rows.size(), 2);
    const QuestionRow &added = rows.last();
    QCOMPARE(added.bank, store::Text(QStringLiteral("单选题")));
    QCOMPARE(added.question, store::Text(QStringLiteral("一加一等于几")));
    QCOMPARE(added.answer, store::Text(QStringLiteral("二")));
    // A row added from the boxes starts with the count stored as the text "0" and an empty note.
    QCOMPARE(added.count, store::Text(QStringLiteral("0")));
    QCOMPARE(added.note, store::Text());
    QCOMPARE(editor.questionBox()->toPlainText(), QString());
    QCOMPARE(editor.answerBox()->toPlainText(), QString());
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("单选题"));

    // Shown at once, as the current row.
    QCOMPARE(shown(editor), rows);
    // Row 1 is the row just added, so it is current without any click on it.
    QCOMPARE(editor.grid()->currentIndex().row(), 1);
    // Column 1 shows the row's number and column 5 its count.
    QCOMPARE(editor.cell(1, 1), QString::number(added.number));
    QCOMPARE(editor.cell(1, 5), QStringLiteral("0"));

    // The next question of the same bank needs only the two texts.
    EditorWindow::type(editor.questionBox(), QStringLiteral("二加二"));
    // Only the question is typed; the bank box still holds 单选题, so the row joins that bank and the
    // grid grows to three rows.
    editor.add();
    QCOMPARE(stored(db).last().bank, store::Text(QStringLiteral("单选题")));
    QCOMPARE(editor.rowCount(), 3);
}

void TestButtons::addStoresAnyText_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");

    // An empty bank and an empty answer are accepted; only the question may not be blank, as
    // blankQuestionRefused checks.
    QTest::newRow("empty bank and answer") << QString() << QStringLiteral("问") << QString();
    QTest::newRow("multi-line") << QStringLiteral("简答题") << QStringLiteral("一\n二\n三")
                                << QStringLiteral("\n甲\n\n乙\n");
    // Quotes and a text shaped like an SQL statement must be stored exactly as given, with the
    // table and its other rows unchanged.
    QTest::newRow("quotes") << QStringLiteral("题库'1") << QStringLiteral("他说：\"是\"")
                            << QStringLiteral("'); DELETE FROM 题; --");
    QTest::newRow("emoji, outside the BMP") << QStringLiteral("🀄") << QStringLiteral("𠀀𪚥😀")
                                            << QStringLiteral("👩‍👩‍👧 e\u0301");
    // 512 × 1024 = 524,288 characters, at two bytes each in UTF-16 that is 1,048,576 bytes.
    QTest::newRow("1 MB answer") << QStringLiteral("填空题") << QStringLiteral("长答案")
                                 << QString(512 * 1024, QChar(u'答'));
}

void TestButtons::addStoresAnyText()
{
    QFETCH(QString, bank);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    testsupport::TempDatabase db;
    EditorWindow editor;
    // An empty database, so the added row is the only one and is read back as rows.first().
    QVERIFY(editor.start(db));
    fill(editor, bank, question, answer);
    editor.add();
    QVERIFY(editor.messages.informed.isEmpty());
    const QList<QuestionRow> rows = stored(db);
    QCOMPARE(rows.size(), 1);
    // Empty boxes are stored as empty text, not as missing values.
    QCOMPARE(rows.first().bank, store::Text(bank));
    QCOMPARE(rows.first().question, store::Text(question));
    QCOMPARE(rows.first().answer, store::Text(answer));

    // And come back intact into the boxes.
    editor.clickCell(0, 3);
    QCOMPARE(editor.bankBox()->currentText(), bank);
    QCOMPARE(editor.questionBox()->toPlainText(), question);
    QCOMPARE(editor.answerBox()->toPlainText(), answer);
}

void TestButtons::addFailureKeepsBoxes()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("已有"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // From here the database refuses writes; QVERIFY checks that the switch took effect before the
    // add is tried.
    QVERIFY(db.failWrites());
    EditorWindow::type(editor.bankBox(), QStringLiteral("多选题"));
    EditorWindow::type(editor.questionBox(), QStringLiteral("问"));
    EditorWindow::type(editor.answerBox(), QStringLiteral("答"));
    editor.add();

    // Only the first line is compared, since the reason on the second line depends on the
    // database's error.
    QCOMPARE(firstLines(editor.messages.informed), QStringList { QStringLiteral("添加失败！") });
    QCOMPARE(editor.questionBox()->toPlainText(), QStringLiteral("问"));
    QCOMPARE(editor.answerBox()->toPlainText(), QStringLiteral("答"));
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("多选题"));
    // Writes are turned back on before the checks read the database.
    QVERIFY(db.failWrites(false));
    QCOMPARE(stored(db).size(), 1);
    // The grid must not show the row that was never stored.
    QCOMPARE(shown(editor), stored(db));
}

void TestButtons::blankQuestionRefused_data()
{
    // Each row pairs a step taken first with the action then checked, and the message its refusal
    // must give.
    QTest::addColumn<Action>("before"); // pressed first, after a click on a row
    QTest::addColumn<Action>("action"); // add or modify
    QTest::addColumn<QString>("question"); // typed into the emptied question box, if not empty
    QTest::addColumn<QString>("message");

    const QString addFailed = QStringLiteral("添加失败！");
    const QString modifyFailed = QStringLiteral("信息修改失败！");
    const std::pair<Action, const char *> befores[] = { { Action::Add, "添加添加" },
                                                        { Action::Modify, "确认修改" },
                                                        { Action::Empty, "清空编辑框" } };
    for (const auto &[before, name] : befores) {
        // Every step taken first ends with an empty question box, so each of the three is tried
        // with both add and modify: six rows.
        QTest::addRow("添加添加 after %s", name) << before << Action::Add << QString() << addFailed;
        QTest::addRow("确认修改 after %s", name)
            << before << Action::Modify << QString() << modifyFailed;
    }
    // Blanks of every kind a keyboard or a paste gives, ideographic space included.
    const QString blanks = QStringLiteral(" \t\n\u3000\u00a0");
    // After 清空编辑框 the question box gets only these characters; a question made of nothing but them
    // counts as blank, so the number of rows reaches eight.
    QTest::newRow("添加添加, blanks only") << Action::Empty << Action::Add << blanks << addFailed;
    QTest::newRow("确认修改, blanks only")
        << Action::Empty << Action::Modify << blanks << modifyFailed;
}

// The boxes are empty after an add or 清空编辑框 while a row is still current, and the question
// box after the user empties the row a modify left in it: pressing on must not blank that
// question, nor store a question of nothing.
void TestButtons::blankQuestionRefused()
{
    QFETCH(Action, before);
    QFETCH(Action, action);
    QFETCH(QString, question);
    QFETCH(QString, message);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    db.add(QStringLiteral("题库2"), QStringLiteral("二"), QStringLiteral("乙"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // Makes the second row, 二 in 题库2, current, so a modify would have a row to change.
    editor.clickCell(1, 2);
    // An add needs a question, so one is typed before it; after the add the question box is empty
    // again.
    if (before == Action::Add)
        EditorWindow::type(editor.questionBox(), QStringLiteral("新题"));
    editor.press(before);
    // Drops any message of the first step, such as a modify's success, so only the refusal is
    // counted below.
    editor.messages.informed.clear();
    if (before == Action::Modify) {
        // The modified row stays in the boxes; the user empties the question box.
        QCOMPARE(editor.questionBox()->toPlainText(), QStringLiteral("二"));
        // Typing an empty string empties the box the modify left filled.
        EditorWindow::type(editor.questionBox(), QString());
    }
    QCOMPARE(editor.questionBox()->toPlainText(), QString());
    // Taken after the first step, which may itself have added a row; the refused action must leave
    // exactly these rows.
    const QList<QuestionRow> rows = stored(db);
    // Only the blanks-only rows put text in; the others press with an empty question box.
    if (!question.isEmpty())
        editor.questionBox()->setPlainText(question);
    // Kept so the last check can show the refusal left the question box as it was.
    const QString typed = editor.questionBox()->toPlainText();

    editor.press(action);

    QCOMPARE(editor.messages.informed.size(), 1);
    // Exactly two lines: the fixed failure text, then a reason that names the question (题目).
    const QStringList lines = editor.messages.informed.first().split(u'\n');
    QCOMPARE(lines.first(), message);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(1).contains(QStringLiteral("题目")));
    QCOMPARE(stored(db), rows);
    QCOMPARE(shown(editor), rows);
    QCOMPARE(editor.questionBox()->toPlainText(), typed);
}

void TestButtons::modifyClickedRow()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    // The number is kept to check that the row being edited after the modify is still this one.
    const qint64 second
        = db.add(QStringLiteral("题库2"), QStringLiteral("二"), QStringLiteral("乙"));
    db.add(QStringLiteral("题库3"), QStringLiteral("三"), QStringLiteral("丙"));
    const QList<QuestionRow> before = stored(db);
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(1, 2);
    EditorWindow::type(editor.answerBox(), QStringLiteral("改过的答案"));
    editor.modify();

    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
    // The row stays in the boxes, as now stored.
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("题库2"));
    QCOMPARE(editor.questionBox()->toPlainText(), QStringLiteral("二"));
    QCOMPARE(editor.answerBox()->toPlainText(), QStringLiteral("改过的答案"));
    QList<QuestionRow> expected = before;
    // Only the answer of the middle row changes; every other field of every row must equal what
    // was stored before.
    expected[1].answer = QStringLiteral("改过的答案");
    QCOMPARE(stored(db), expected);
    QCOMPARE(shown(editor), expected);
    // The modified row stays the current record, which lets the second modify below go to it
    // without a click.
    QCOMPARE(editor.editor->currentRecord()->number, second);

    // A second typo in the same question is corrected without another click.
    EditorWindow::type(editor.questionBox(), QStringLiteral("二？"));
    editor.modify();
    QCOMPARE(editor.messages.informed.size(), 2);
    QCOMPARE(editor.messages.informed.last(), QStringLiteral("信息修改成功！"));
    expected[1].question = QStringLiteral("二？");
    QCOMPARE(stored(db), expected);
    QCOMPARE(shown(editor), expected);
}

void TestButtons::modifyKeepsUntouchedText_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("editAnswer"); // type a new answer; the other boxes stay untouched

    // Each text holds characters that a plain-text box may show differently from how they are
    // stored; an untouched box must still write back the stored characters.
    const QString crlf = QStringLiteral("第一行\r\n第二行\r\n");
    const QString cr = QStringLiteral("甲\r乙\r\r丙");
    const QString separators = QStringLiteral("段一\u2029段二\u2028行二");
    const QString noBreak = QStringLiteral("100\u00a0km\u202f/\u00a0h");
    const QString mixed = QStringLiteral("a\r\nb\rc\nd\u2028e\u00a0f");
    QTest::newRow("CR LF") << QStringLiteral("题库1") << crlf << crlf << false;
    QTest::newRow("lone CR") << QStringLiteral("题库1") << cr << cr << false;
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("题库1") << separators << separators << false;
    QTest::newRow("no-break spaces") << noBreak << noBreak << noBreak << false;
    QTest::newRow("all of them, answer retyped") << mixed << mixed << mixed << true;
    // 32,767 is the default maximum length of a QLineEdit; the length check after the click
    // requires the bank box to hold all 40,000 characters.
    QTest::newRow("bank name longer than 32,767 characters")
        << QString(40000, QChar(u'库')) << QStringLiteral("问") << QStringLiteral("答") << false;
    // 32,767 + 1 = 32,768 characters, one past that limit, with the answer retyped so a changed
    // row is written along with the long bank.
    QTest::newRow("long bank name, answer retyped")
        << QString(32767, QChar(u'库')) + QStringLiteral("尾") << QStringLiteral("问")
        << QStringLiteral("答") << true;
}

// 确认修改 on a row the user only looked at leaves it byte for byte as it was, whatever the text
// boxes make of its texts for showing.
void TestButtons::modifyKeepsUntouchedText()
{
    QFETCH(QString, bank);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    QFETCH(bool, editAnswer);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库0"), QStringLiteral("别的题"));
    // The extra note, with its CR LF, and the value "2" are compared too, since whole rows are
    // checked after the modify.
    db.add(bank, question, answer, QStringLiteral("备注\r\n"), QStringLiteral("2"));
    const QList<QuestionRow> before = stored(db);
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(1, 2);
    // Lengths are compared: a box that cut the bank name short would fail here, before any modify.
    QCOMPARE(editor.bankBox()->currentText().size(), bank.size());
    if (editAnswer)
        EditorWindow::type(editor.answerBox(), QStringLiteral("新答案"));

    editor.modify();

    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
    QList<QuestionRow> expected = before;
    if (editAnswer)
        expected[1].answer = QStringLiteral("新答案");
    QCOMPARE(stored(db), expected);
    QCOMPARE(shown(editor), expected);

    // The bank box keeps its text for the next question, which goes into the same bank.
    EditorWindow::type(editor.questionBox(), QStringLiteral("同一题库的下一题"));
    editor.add();
    // The bank written is the full stored name, so the box kept it whole through the modify.
    QCOMPARE(stored(db).last().bank, store::Text(bank));
}

void TestButtons::modifyGoesToRowJustAdded()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // The old row is current before the add; the modify below must still go to the row just added,
    // not to this one.
    editor.clickCell(0, 0);
    EditorWindow::type(editor.questionBox(), QStringLiteral("新题"));
    editor.add();
    // The boxes are refilled by hand, not from a click: the change still goes to the new row.
    EditorWindow::type(editor.questionBox(), QStringLiteral("新题改"));
    EditorWindow::type(editor.answerBox(), QStringLiteral("新答"));
    editor.modify();

    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
    const QList<QuestionRow> rows = stored(db);
    QCOMPARE(rows.size(), 2);
    // The first row keeps its question, showing the modify went only to the new row.
    QCOMPARE(rows.at(0).question, store::Text(QStringLiteral("一")));
    QCOMPARE(rows.at(1).question, store::Text(QStringLiteral("新题改")));
    QCOMPARE(rows.at(1).answer, store::Text(QStringLiteral("新答")));
}

void TestButtons::modifyKeepsNoteWrittenByPracticeProgram()
{
    testsupport::TempDatabase db;
    const qint64 number
        = db.add(QStringLiteral("单选题"), QStringLiteral("问"), QStringLiteral("答"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // The practice program writes a note and a mark while the editor runs.
    auto practice = db.open();
    QVERIFY(practice->WriteNote(number, QStringLiteral("容易错")).ok());
    QVERIFY(practice->WriteCount(number, QStringLiteral("1")).ok());

    editor.clickCell(0, 3);
    EditorWindow::type(editor.answerBox(), QStringLiteral("更正的答案"));
    editor.modify();

    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
    // value() unwraps the fetch result; the optional is empty when no row has that number.
    const std::optional<QuestionRow> row = practice->FetchQuestion(number).value();
    QVERIFY(row);
    QCOMPARE(row->answer, store::Text(QStringLiteral("更正的答案")));
    QCOMPARE(row->note, store::Text(QStringLiteral("容易错")));
    QCOMPARE(row->count, store::Text(QStringLiteral("1")));
}

void TestButtons::deleteAsksFirst()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    // The scripted answer to the confirmation: No. The question is still asked with no row
    // clicked.
    editor.messages.answers = { false };
    editor.remove();
    QCOMPARE(editor.messages.asked.size(), 1);
    const desktop::Confirmation &asked = editor.messages.asked.first();
    QCOMPARE(asked.text.section(u'\n', 0, 0), QStringLiteral("您确定要删除该记录？"));
    QCOMPARE(asked.title, QStringLiteral("系统提示"));
    QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    // A question, shown as one: nothing has gone wrong yet.
    QCOMPARE(asked.icon, QMessageBox::Question);
    // No is the default button, so pressing Enter on the message deletes nothing.
    QCOMPARE(asked.defaultButton, QMessageBox::No);
    QCOMPARE(asked.accept, QMessageBox::Yes);
}

void TestButtons::deleteConfirmationNamesRow_data()
{
    QTest::addColumn<bool>("grid"); // Ctrl+Delete on the grid instead of 删除选中
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("shown"); // how the question shows beneath the fixed text

    // A 41-character question is cut to 40 with an ellipsis added; one of exactly 40 is shown
    // whole.
    const QString forty(40, QChar(u'题'));
    const QString thirtyNine(39, QChar(u'题'));
    for (const bool grid : { false, true }) {
        const char *via = grid ? "Ctrl+Delete" : "删除选中";
        QTest::addRow("%s, short", via)
            << grid << QStringLiteral("一加一等于几") << QStringLiteral("一加一等于几");
        QTest::addRow("%s, 41 characters cut at 40", via)
            << grid << forty + QStringLiteral("尾") << forty + QStringLiteral("…");
    }
    QTest::newRow("exactly 40 characters") << false << forty << forty;
    // CR LF, LF, a lone CR and U+2028 each become a single space, giving "第一行 第二行 第三行 四 五".
    QTest::newRow("line breaks on one line")
        << false << QStringLiteral("第一行\r\n第二行\n第三行\r四\u2028五")
        << QStringLiteral("第一行 第二行 第三行 四 五");
    // The cut counts characters, not UTF-16 units: 39 + 2 emoji is 41 characters but 43 units, and
    // the 40 kept are the 39 plus one whole emoji.
    QTest::newRow("never half a character outside the BMP")
        << false << thirtyNine + QStringLiteral("😀😀") << thirtyNine + QStringLiteral("😀…");
    // An empty question leaves nothing after "编号 N：".
    QTest::newRow("empty question") << false << QString() << QString();
}

// The confirmation says which question goes: after a delete the next row is current without
// having been opened, and the user must see that row before it goes too.
void TestButtons::deleteConfirmationNamesRow()
{
    QFETCH(bool, grid);
    QFETCH(QString, question);
    QFETCH(QString, shown);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("前一题"));
    const qint64 number = db.add(QStringLiteral("题库1"), question);
    db.add(QStringLiteral("题库1"), QStringLiteral("后一题"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(0, 2);
    // Down moves the current row from the first to the middle one, the row whose number and
    // question the message must show.
    QTest::keyClick(editor.grid(), Qt::Key_Down);

    editor.messages.answers = { true };
    if (grid)
        QTest::keyClick(editor.grid(), Qt::Key_Delete, Qt::ControlModifier);
    else
        editor.remove();

    QCOMPARE(editor.messages.asked.size(), 1);
    // The grid's Ctrl+Delete path asks with a different fixed text from the 删除选中 button.
    const QString fixed
        = grid ? QStringLiteral("Delete record?") : QStringLiteral("您确定要删除该记录？");
    // The message is the fixed text, a line break, then "编号", the row's number and the cut
    // question.
    QCOMPARE(editor.messages.asked.first().text,
             fixed + QStringLiteral("\n编号 %1：").arg(number) + shown);
    // And that is the row deleted.
    QVERIFY(!db.open()->FetchQuestion(number).value());
    QCOMPARE(stored(db).size(), 2);
}

void TestButtons::deleteOnEmptyGridNamesNothing()
{
    testsupport::TempDatabase db;
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.messages.answers = { true };
    editor.remove();
    QCOMPARE(editor.messages.asked.size(), 1);
    // With no row there is nothing to name, so the message is the fixed text alone, without a
    // second line.
    QCOMPARE(editor.messages.asked.first().text, QStringLiteral("您确定要删除该记录？"));
}

void TestButtons::deleteAnsweredNoChangesNothing()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    db.add(QStringLiteral("题库2"), QStringLiteral("二"), QStringLiteral("乙"));
    const QList<QuestionRow> before = stored(db);
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(1, 0);
    EditorWindow::type(editor.answerBox(), QStringLiteral("改了一半"));

    // Answering No must leave the half-typed answer in its box and the clicked row current.
    editor.messages.answers = { false };
    editor.remove();

    QCOMPARE(editor.messages.asked.size(), 1);
    QVERIFY(editor.messages.informed.isEmpty());
    QCOMPARE(stored(db), before);
    QCOMPARE(shown(editor), before);
    QCOMPARE(editor.grid()->currentIndex().row(), 1);
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("题库2"));
    QCOMPARE(editor.questionBox()->toPlainText(), QStringLiteral("二"));
    QCOMPARE(editor.answerBox()->toPlainText(), QStringLiteral("改了一半"));
}

void TestButtons::deleteSelectedRow()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"));
    const qint64 second = db.add(QStringLiteral("题库2"), QStringLiteral("二"));
    db.add(QStringLiteral("题库3"), QStringLiteral("三"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(1, 2);

    editor.messages.answers = { true };
    editor.remove();

    // This success message ends in an ASCII "!", unlike the full-width one of a successful modify.
    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("删除成功!") });
    QVERIFY(!db.open()->FetchQuestion(second).value());
    QCOMPARE(stored(db).size(), 2);
    QCOMPARE(shown(editor), stored(db));
    // After a delete all three boxes are emptied, the bank box included.
    QCOMPARE(editor.bankBox()->currentText(), QString());
    QCOMPARE(editor.questionBox()->toPlainText(), QString());
    QCOMPARE(editor.answerBox()->toPlainText(), QString());
    // The row that moved up is current, so a second delete takes it.
    QCOMPARE(editor.grid()->currentIndex().row(), 1);
    // Column 2 shows the question; the row that was third now sits at index 1.
    QCOMPARE(editor.cell(1, 2), QStringLiteral("三"));
    editor.messages.answers = { true };
    editor.remove();
    QCOMPARE(stored(db).size(), 1);
    QCOMPARE(stored(db).first().question, store::Text(QStringLiteral("一")));
}

void TestButtons::failedModifyOrDelete_data()
{
    QTest::addColumn<Action>("action"); // modify or remove
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason"); // part of the second line
    // Each situation is named by the text read back in the test, a tag for the row's name, and the
    // text the reason line must contain.
    struct Situation
    {
        const char *name;
        const char *tag;
        QString reason;
    };
    // Three situations, each tried with modify and with delete: six rows.
    const Situation situations[] = {
        { "empty", "empty table", QStringLiteral("没有选中的题目") },
        { "deleted", "row deleted by another program", QStringLiteral("已不存在") },
        { "failing", "database refuses writes", QStringLiteral("数据库出错") },
    };
    for (const auto &[situation, tag, reason] : situations) {
        QTest::addRow("modify, %s", tag) << Action::Modify << QString::fromLatin1(situation)
                                         << QStringLiteral("信息修改失败！") << reason;
        QTest::addRow("delete, %s", tag) << Action::Remove << QString::fromLatin1(situation)
                                         << QStringLiteral("删除失败!") << reason;
    }
}

// A modify or delete that cannot be done says so and changes nothing, in the database or the
// grid. A failed modify keeps what was typed, to be tried again; a failed delete empties the boxes.
void TestButtons::failedModifyOrDelete()
{
    QFETCH(Action, action);
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    testsupport::TempDatabase db;
    // Zero marks the empty table, where no row is added and none is clicked.
    qint64 number = 0;
    if (situation != QLatin1String("empty"))
        number = db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    if (number)
        editor.clickCell(0, 2);
    if (situation == QLatin1String("deleted"))
        QVERIFY(db.open()->DeleteRow(number).ok());
    if (situation == QLatin1String("failing"))
        QVERIFY(db.failWrites());
    const QList<QuestionRow> before = stored(db);

    // New texts go in after the setup so a failed modify can be checked to keep them.
    fill(editor, QStringLiteral("题库9"), QStringLiteral("新问"), QStringLiteral("新答"));
    // Yes, so a delete gets past its confirmation to the step that fails.
    editor.messages.answers = { true };
    editor.press(action);

    QCOMPARE(firstLines(editor.messages.informed), QStringList { message });
    const QStringList lines = editor.messages.informed.first().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).contains(reason), qPrintable(lines.at(1)));
    // Only a failed modify keeps the boxes; a failed delete empties all three.
    const bool kept = action == Action::Modify;
    QCOMPARE(editor.bankBox()->currentText(), kept ? QStringLiteral("题库9") : QString());
    QCOMPARE(editor.questionBox()->toPlainText(), kept ? QStringLiteral("新问") : QString());
    QCOMPARE(editor.answerBox()->toPlainText(), kept ? QStringLiteral("新答") : QString());
    // Writes are turned back on before the database is read for the last checks.
    QVERIFY(db.failWrites(false));
    // Nothing added, nothing changed, and the grid shows what is stored.
    QCOMPARE(stored(db), before);
    QCOMPARE(shown(editor), before);
}

void TestButtons::emptyBoxesKeepsBank()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    const QList<QuestionRow> before = stored(db);
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(0, 1);
    QCOMPARE(editor.questionBox()->toPlainText(), QStringLiteral("一"));
    // 清空编辑框 empties the question and answer, keeps the bank for the next question, and stores
    // nothing.
    editor.empty();
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("题库1"));
    QCOMPARE(editor.questionBox()->toPlainText(), QString());
    QCOMPARE(editor.answerBox()->toPlainText(), QString());
    QVERIFY(editor.messages.informed.isEmpty());
    QCOMPARE(stored(db), before);
}

QTEST_MAIN(TestButtons)
#include "tst_bankeditor_buttons.moc"
