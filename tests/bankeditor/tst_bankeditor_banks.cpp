// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"

#include <QAbstractItemView>
#include <QCompleter>

using store::QuestionRow;
using Action = EditorWindow::Action;

namespace {
QList<QuestionRow> stored(const testsupport::TempDatabase &db)
{
    auto rows = db.open()->ListAllRows();
    return rows.ok() ? rows.value() : QList<QuestionRow>();
}

// What the bank box offers after `typed` is typed into it, key by key; empty when no list shows.
QStringList offered(const EditorWindow &editor, const QString &typed)
{
    QComboBox *box = editor.bankBox();
    box->setFocus();
    QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(box->lineEdit(), typed);
    QCompleter *completer = box->completer();
    QStringList names;
    // An inline completion has no list to show.
    QAbstractItemView *popup = completer ? completer->popup() : nullptr;
    if (!popup || !popup->isVisible())
        return names;
    const QAbstractItemModel *model = completer->completionModel();
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->index(row, 0).data().toString());
    return names;
}
} // namespace

// The bank box: its presets, the banks already in the table offered as the user types, and a
// question before a name that only blanks set apart from an existing bank starts a second bank.
class TestBanks : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void offersBanksInTable();
    void bankBoxListsTheTablesBanks();
    void offeredBanksFollowChanges();
    void choosingOfferedBank();

    void nameDifferingInBlanksAsks_data();
    void nameDifferingInBlanksAsks();
    void exactOrNewNameAsksNothing_data();
    void exactOrNewNameAsksNothing();
};

void TestBanks::initTestCase()
{
    // Lists in the collation's order, as for a Chinese user.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestBanks::offersBanksInTable()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("math"), QStringLiteral("1+1"));
    db.add(QStringLiteral("math"), QStringLiteral("2+2"));
    db.add(QStringLiteral("Mars"), QStringLiteral("red?"));
    db.add(QStringLiteral("grammar"), QStringLiteral("a/an"));
    db.add(QStringLiteral("physics"), QStringLiteral("g"));
    EditorWindow editor;
    QVERIFY(editor.start(db));

    // Each bank once, whatever its case or where the typed letters fall in it.
    QCOMPARE(
        offered(editor, QStringLiteral("ma")),
        QStringList({ QStringLiteral("Mars"), QStringLiteral("grammar"), QStringLiteral("math") }));
    // Offered, not filled in: the box holds exactly what was typed.
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("ma"));
    QCOMPARE(editor.bankBox()->lineEdit()->selectedText(), QString());
    QCOMPARE(offered(editor, QStringLiteral("xyz")), QStringList());
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("xyz"));
    // Nor do the presets fill in what is being typed.
    EditorWindow::type(editor.bankBox(), QStringLiteral("题"));
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("题"));

    // The presets stay the box's first items, unchanged; the four banks follow them.
    QCOMPARE(editor.bankBox()->count(), 16);
    QCOMPARE(editor.bankBox()->itemText(0), QStringLiteral("题库1"));
    QCOMPARE(editor.bankBox()->itemText(11), QStringLiteral("简答题"));
}

namespace {
QStringList items(const QComboBox *box)
{
    QStringList all;
    for (int i = 0; i < box->count(); ++i)
        all.append(box->itemText(i));
    return all;
}
const QStringList presets { "题库1", "题库2",  "题库3",  "题库4",  "题库5",  "题库6",
                            "题库7", "单选题", "多选题", "填空题", "判断题", "简答题" };
} // namespace

// The box's list holds the banks of the table after the presets, so that an existing bank is
// picked with two clicks, and it follows the banks as they come and go.
void TestBanks::bankBoxListsTheTablesBanks()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("语文"), QStringLiteral("静夜思的作者"));
    db.add(QStringLiteral("数学"), QStringLiteral("一加一"));
    db.add(QStringLiteral("单选题"), QStringLiteral("选哪个")); // a preset: listed once
    db.add(QStringLiteral("英语"), QStringLiteral("apple"));
    db.add(QString(), QStringLiteral("无题库的题")); // no name: nothing to pick
    db.add(QStringLiteral("数学"), QStringLiteral("二加二"));
    EditorWindow editor;
    QVERIFY(editor.startLoading(db));
    QVERIFY(editor.waitForRows());
    QComboBox *box = editor.bankBox();
    // In the collation's order, pinyin here: shu, ying, yu.
    QCOMPARE(items(box), (presets + QStringList { "数学", "英语", "语文" }));

    // Picked from the list: a click on the box's arrow opens it, the last bank but one is 英语.
    editor.clickCell(2, 2);
    EditorWindow::type(editor.questionBox(), QStringLiteral("banana"));
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
    QAbstractItemView *list = box->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(!list->isVisible());
    QCOMPARE(box->currentText(), QStringLiteral("英语"));
    editor.add();
    QCOMPARE(stored(db).last().bank, store::Text(QStringLiteral("英语")));

    // A new bank is listed at its place; a bank that loses its last question leaves the list.
    EditorWindow::type(editor.bankBox(), QStringLiteral("物理"));
    EditorWindow::type(editor.questionBox(), QStringLiteral("g"));
    editor.add();
    QCOMPARE(items(box), (presets + QStringList { "数学", "物理", "英语", "语文" }));
    editor.clickCell(0, 2);
    editor.messages.answers = { true };
    editor.remove();
    QCOMPARE(items(box), (presets + QStringList { "数学", "物理", "英语" }));

    // What the box holds stays as the list changes beneath it.
    EditorWindow::type(editor.bankBox(), QStringLiteral("草稿"));
    editor.messages.typed = { QStringLiteral("算术") };
    QVERIFY(
        editor.contextMenu(editor.editor->model()->rowOfNumber(2), QStringLiteral("重命名题库")));
    QCOMPARE(items(box), (presets + QStringList { "算术", "物理", "英语" }));
    QCOMPARE(box->currentText(), QStringLiteral("草稿"));
}

void TestBanks::offeredBanksFollowChanges()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("physics"), QStringLiteral("g"));
    db.add(QStringLiteral("Mars"), QStringLiteral("red?"));
    db.add(QStringLiteral("math"), QStringLiteral("1+1"));
    EditorWindow editor;
    QVERIFY(editor.start(db));

    // An add brings its bank in.
    EditorWindow::type(editor.bankBox(), QStringLiteral("biology"));
    EditorWindow::type(editor.questionBox(), QStringLiteral("cell"));
    editor.add();
    QVERIFY(editor.messages.informed.isEmpty());
    QCOMPARE(offered(editor, QStringLiteral("bio")), QStringList { QStringLiteral("biology") });

    // A modify that moves the only row of a bank to another takes the old bank out.
    editor.clickCell(1, 2);
    EditorWindow::type(editor.bankBox(), QStringLiteral("venus"));
    editor.modify();
    QCOMPARE(editor.messages.informed, QStringList { QStringLiteral("信息修改成功！") });
    QCOMPARE(offered(editor, QStringLiteral("ma")), QStringList { QStringLiteral("math") });
    QCOMPARE(offered(editor, QStringLiteral("ve")), QStringList { QStringLiteral("venus") });

    // So does deleting a bank's last row, by the button or by the grid.
    editor.clickCell(0, 2);
    editor.messages.answers = { true };
    editor.remove();
    QCOMPARE(offered(editor, QStringLiteral("phy")), QStringList());
    editor.clickCell(1, 2); // math, moved up
    editor.messages.answers = { true };
    QTest::keyClick(editor.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(offered(editor, QStringLiteral("ma")), QStringList());
    QCOMPARE(offered(editor, QStringLiteral("v")), QStringList { QStringLiteral("venus") });
}

void TestBanks::choosingOfferedBank()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("chemistry"), QStringLiteral("H2O"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    QCOMPARE(offered(editor, QStringLiteral("che")), QStringList { QStringLiteral("chemistry") });
    QAbstractItemView *popup = editor.bankBox()->completer()->popup();
    QVERIFY(popup);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    QCOMPARE(editor.bankBox()->currentText(), QStringLiteral("chemistry"));

    EditorWindow::type(editor.questionBox(), QStringLiteral("NaCl"));
    editor.add();
    QCOMPARE(stored(db).last().bank, store::Text(QStringLiteral("chemistry")));
}

void TestBanks::nameDifferingInBlanksAsks_data()
{
    QTest::addColumn<Action>("action"); // add or modify
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("useExisting"); // the answer

    const std::pair<Action, const char *> actions[]
        = { { Action::Add, "添加添加" }, { Action::Modify, "确认修改" } };
    for (const auto &[action, name] : actions) {
        QTest::addRow("%s, trailing blank, existing meant", name)
            << action << QStringLiteral("数学") << QStringLiteral("数学 ") << true;
        QTest::addRow("%s, trailing blank, a new bank meant", name)
            << action << QStringLiteral("数学") << QStringLiteral("数学 ") << false;
        QTest::addRow("%s, leading ideographic space", name)
            << action << QStringLiteral("数学") << QStringLiteral("\u3000数学") << true;
        QTest::addRow("%s, the existing bank has the blanks", name)
            << action << QStringLiteral(" 数学\t") << QStringLiteral("数学") << true;
    }
}

void TestBanks::nameDifferingInBlanksAsks()
{
    QFETCH(Action, action);
    QFETCH(QString, existing);
    QFETCH(QString, typed);
    QFETCH(bool, useExisting);
    testsupport::TempDatabase db;
    db.add(existing, QStringLiteral("旧题"));
    db.add(QStringLiteral("语文"), QStringLiteral("要改的题"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.clickCell(1, 2);
    editor.bankBox()->setEditText(typed); // blanks a keyboard cannot show
    EditorWindow::type(editor.questionBox(), QStringLiteral("新题"));

    editor.messages.answers = { useExisting };
    editor.press(action);

    QCOMPARE(editor.messages.asked.size(), 1);
    const desktop::Confirmation &asked = editor.messages.asked.first();
    QVERIFY(asked.text.contains(QStringLiteral("“%1”").arg(existing)));
    QVERIFY(asked.text.contains(QStringLiteral("“%1”").arg(typed)));
    QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(asked.accept, QMessageBox::Yes);
    const QString written = useExisting ? existing : typed;
    const QList<QuestionRow> rows = stored(db);
    QCOMPARE(rows.size(), action == Action::Add ? 3 : 2);
    const QuestionRow &row = action == Action::Add ? rows.last() : rows.at(1);
    QCOMPARE(row.question, store::Text(QStringLiteral("新题")));
    QCOMPARE(row.bank, store::Text(written));
    QCOMPARE(editor.bankBox()->currentText(), written);
}

void TestBanks::exactOrNewNameAsksNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("the bank exactly") << QStringLiteral("数学");
    QTest::newRow("a look-alike that exists too") << QStringLiteral("数学 ");
    QTest::newRow("a new bank") << QStringLiteral("数学2");
    QTest::newRow("blanks inside") << QStringLiteral("数 学");
    QTest::newRow("no name") << QString();
}

void TestBanks::exactOrNewNameAsksNothing()
{
    QFETCH(QString, typed);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("一"));
    db.add(QStringLiteral("数学 "), QStringLiteral("二"));
    EditorWindow editor;
    QVERIFY(editor.start(db));
    editor.bankBox()->setEditText(typed);
    EditorWindow::type(editor.questionBox(), QStringLiteral("新题"));
    editor.add();
    QVERIFY(editor.messages.asked.isEmpty());
    QCOMPARE(stored(db).last().bank, store::Text(typed));
}

QTEST_MAIN(TestBanks)
#include "tst_bankeditor_banks.moc"
