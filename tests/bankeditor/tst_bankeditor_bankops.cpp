// SPDX-License-Identifier: GPL-3.0-or-later
// Renaming, merging and deleting a whole bank from the grid's right-click menu.
#include "editorwindow.h"

#include <QMap>

using testsupport::TempDatabase;

// Uses four rows. Two are in 语文. 静夜思 appears in both 语文 (count 2, note 唐朝) and 古诗 (count 5, no
// note), so renaming 古诗 to 语文 has one question to merge.
class TestBankOperations : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void renameMovesTheBank();
    void mergeAsksAndKeepsOneOfEachQuestion_data();
    void mergeAsksAndKeepsOneOfEachQuestion();
    void renameToANameWithStrayBlanks();
    void boxesFollowTheRename();
    void renameRefused_data();
    void renameRefused();
    void deleteNamesBankAndSize_data();
    void deleteNamesBankAndSize();
    void failureChangesNothing();
    void countsWrittenOneWay();
    void statusAndFilterStayTrue_data();
    void statusAndFilterStayTrue();

private:
    // Banks in the order ListAllRows returns them. The expected lists below follow the order the
    // rows were added.
    QStringList storedBanks() const
    {
        QStringList banks;
        const QList<store::QuestionRow> rows = m_db->open()->ListAllRows().value();
        for (const store::QuestionRow &row : rows)
            banks.append(store::orEmpty(row.bank));
        return banks;
    }
    QStringList shownBanks() const
    {
        QStringList banks;
        for (int r = 0; r < m_editor->rowCount(); ++r)
            banks.append(m_editor->cell(r, 0));
        return banks;
    }
    // The first grid row of that bank, or -1 if the grid does not show it.
    int rowOfBank(const QString &bank) const { return shownBanks().indexOf(bank); }

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<EditorWindow> m_editor;
};

void TestBankOperations::init()
{
    m_db = std::make_unique<TempDatabase>();
    m_db->add(QStringLiteral("语文"), QStringLiteral("静夜思的作者"), QStringLiteral("李白"),
              QStringLiteral("唐朝"), QStringLiteral("2"));
    m_db->add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"));
    m_db->add(QStringLiteral("古诗"), QStringLiteral("静夜思的作者"), QStringLiteral("李白"),
              std::nullopt, QStringLiteral("5"));
    m_db->add(QStringLiteral("语文"), QStringLiteral("春晓的作者"), QStringLiteral("孟浩然"));
    m_editor = std::make_unique<EditorWindow>();
    QVERIFY(m_editor->start(*m_db));
}

void TestBankOperations::cleanup()
{
    m_editor.reset();
    m_db.reset();
}

// askedText entry 1 holds the prompt naming the bank and its size, and entry 2 holds the text
// offered at first, which is the old name. Both 语文 rows keep their places under the new name.
// Filter entry 0 is 全部题库, which is why a real bank must be found at an index above 0.
void TestBankOperations::renameMovesTheBank()
{
    EditorWindow &e = *m_editor;
    e.messages.typed = { QStringLiteral("国文") };
    QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("语文")), QStringLiteral("重命名题库")));
    QCOMPARE(e.messages.askedText.size(), 1);
    QVERIFY(e.messages.askedText.first().at(1).contains(QStringLiteral("“语文”（2 题）")));
    QCOMPARE(e.messages.askedText.first().at(2), QStringLiteral("语文"));
    QVERIFY(e.messages.asked.isEmpty()); // a new name: nothing to merge, nothing to confirm
    QCOMPARE(e.messages.informed.last(), QStringLiteral("题库“语文”已改名为“国文”，共 2 题。"));
    QCOMPARE(storedBanks(), (QStringList { "国文", "数学", "古诗", "国文" }));
    QCOMPARE(shownBanks(), storedBanks());
    QVERIFY(e.bankFilter()->findText(QStringLiteral("国文（2）")) > 0);
    QCOMPARE(e.bankFilter()->findText(QStringLiteral("语文（2）")), -1);
}

void TestBankOperations::mergeAsksAndKeepsOneOfEachQuestion_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("merged") << true;
    QTest::newRow("not merged") << false;
}

// Started from the filter showing 古诗, so only one row is on screen. Answering no leaves the file
// alone and the grid still on that one row. Answering yes turns four rows into three: the two 静夜思
// rows become one, which keeps the larger count (5 rather than 2) and 语文's note.
void TestBankOperations::mergeAsksAndKeepsOneOfEachQuestion()
{
    QFETCH(bool, yes);
    EditorWindow &e = *m_editor;
    // From the bank filter this time.
    QVERIFY(e.chooseBank(QStringLiteral("古诗（1）")));
    e.messages.typed = { QStringLiteral("语文") };
    e.messages.answers = { yes };
    QVERIFY(e.contextMenu(e.bankFilter(), e.bankFilter()->rect().center(),
                          QStringLiteral("重命名题库")));
    QCOMPARE(e.messages.asked.size(), 1);
    QVERIFY(e.messages.asked.first().text.startsWith(
        QStringLiteral("题库“语文”已经有 2 题。要把题库“古诗”的 1 题并入其中吗？")));
    QCOMPARE(e.messages.asked.first().icon, QMessageBox::Question);
    if (!yes) {
        QCOMPARE(storedBanks(), (QStringList { "语文", "数学", "古诗", "语文" }));
        QCOMPARE(e.rowCount(), 1);
        return;
    }
    QVERIFY(e.messages.informed.last().contains(QStringLiteral("相同的 1 题已合并")));
    // 古诗's copy of 静夜思 went into 语文's, with the larger count; the note stayed.
    const QList<store::QuestionRow> rows = m_db->open()->ListAllRows().value();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.first().count, store::Text(QStringLiteral("5")));
    QCOMPARE(rows.first().note, store::Text(QStringLiteral("唐朝")));
    // The filter follows the bank it showed, into 语文.
    QCOMPARE(e.bankFilter()->currentText(), QStringLiteral("语文（2）"));
    QCOMPARE(e.rowCount(), 2);
    // Column 5 of the grid shows the count.
    QCOMPARE(e.cell(0, 5), QStringLiteral("5"));
    QVERIFY(e.chooseBank(QStringLiteral("全部题库")));
    QCOMPARE(e.rowCount(), 3);
}

// Renaming 古诗 to " 语文" asks two questions, both answered yes. The first is whether the stray blank
// should be dropped. The second is whether 古诗 should merge into 语文. Four rows become three.
void TestBankOperations::renameToANameWithStrayBlanks()
{
    EditorWindow &e = *m_editor;
    // " 语文" looks like 语文 everywhere: asked, and 是 merges into the bank that exists.
    e.messages.typed = { QStringLiteral(" 语文") };
    e.messages.answers = { true, true };
    QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("古诗")), QStringLiteral("重命名题库")));
    QCOMPARE(e.messages.asked.size(), 2);
    QVERIFY(e.messages.asked.at(0).text.startsWith(
        QStringLiteral("已有题库“语文”，与输入的“ 语文”只差开头或结尾的空格。")));
    QVERIFY(e.messages.asked.at(1).text.startsWith(QStringLiteral("题库“语文”已经有 2 题。")));
    QCOMPARE(storedBanks(), (QStringList { "语文", "数学", "语文" }));
}

void TestBankOperations::boxesFollowTheRename()
{
    EditorWindow &e = *m_editor;
    // A row of 语文 loaded into the boxes, then its bank renamed, then the answer corrected: the
    // row keeps its new bank, and 语文 does not come back.
    e.clickCell(rowOfBank(QStringLiteral("语文")), 2);
    QCOMPARE(e.bankBox()->currentText(), QStringLiteral("语文"));
    e.messages.typed = { QStringLiteral("国文") };
    QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("语文")), QStringLiteral("重命名题库")));
    QCOMPARE(e.bankBox()->currentText(), QStringLiteral("国文"));
    EditorWindow::type(e.answerBox(), QStringLiteral("李白（唐）"));
    e.modify();
    QCOMPARE(e.messages.informed.last(), QStringLiteral("信息修改成功！"));
    QCOMPARE(storedBanks(), (QStringList { "国文", "数学", "古诗", "国文" }));
}

// The second name is a full-width space followed by an ordinary one. The third case deletes 数学's
// only row straight in the file, while the grid still lists it.
void TestBankOperations::renameRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("emptiedMeanwhile");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty name") << "" << false << "题库名称不能为空。";
    QTest::newRow("blanks only") << "　 " << false << "题库名称不能为空。";
    QTest::newRow("bank emptied by another program") << "新名" << true << "中没有题目";
}

void TestBankOperations::renameRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, emptiedMeanwhile);
    QFETCH(QString, reason);
    EditorWindow &e = *m_editor;
    if (emptiedMeanwhile)
        QVERIFY(m_db->execute(QStringLiteral("DELETE FROM 题 WHERE 所属题库 = '数学'")));
    // Taken after any direct deletion, so only what the rename did is compared.
    const QStringList before = storedBanks();
    e.messages.typed = { name };
    QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("数学")), QStringLiteral("重命名题库")));
    QVERIFY2(e.messages.informed.last().startsWith(QStringLiteral("重命名题库失败！\n")),
             qPrintable(e.messages.informed.last()));
    QVERIFY2(e.messages.informed.last().contains(reason), qPrintable(e.messages.informed.last()));
    QCOMPARE(storedBanks(), before);
    QVERIFY(shownBanks().contains(QStringLiteral("数学")));
}

void TestBankOperations::deleteNamesBankAndSize_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("deleted") << true;
    QTest::newRow("kept") << false;
}

void TestBankOperations::deleteNamesBankAndSize()
{
    QFETCH(bool, yes);
    EditorWindow &e = *m_editor;
    e.messages.answers = { yes };
    QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("语文")), QStringLiteral("删除题库")));
    QCOMPARE(e.messages.asked.size(), 1);
    const desktop::Confirmation &asked = e.messages.asked.first();
    // It says what is true: the deletion can be taken back.
    QCOMPARE(asked.text,
             QStringLiteral("您确定要删除题库“语文”的全部 2 道题？\n"
                            "删除后，关闭本程序之前可以用 Ctrl+Z 撤销。"));
    QCOMPARE(asked.icon, QMessageBox::Question);
    QCOMPARE(asked.defaultButton, QMessageBox::No);
    if (!yes) {
        QCOMPARE(storedBanks().size(), 4);
        QCOMPARE(e.rowCount(), 4);
        return;
    }
    QCOMPARE(e.messages.informed.last(),
             QStringLiteral("已删除题库“语文”的 2 道题。\n关闭本程序之前可以用 Ctrl+Z 撤销。"));
    QCOMPARE(storedBanks(), (QStringList { "数学", "古诗" }));
    QCOMPARE(shownBanks(), storedBanks());
    QCOMPARE(e.bankFilter()->findText(QStringLiteral("语文（2）")), -1);
}

// The rename to 古诗 reaches its merge question, which is answered yes, and the delete is confirmed
// too, so both attempts go as far as writing. Once writes are allowed again, the stored banks and
// the grid match the four rows from init.
void TestBankOperations::failureChangesNothing()
{
    EditorWindow &e = *m_editor;
    // Every write fails inside the database, as on a full disk: the rename stops halfway.
    QVERIFY(m_db->failWrites());
    e.messages.typed = { QStringLiteral("古诗") };
    e.messages.answers = { true };
    QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("语文")), QStringLiteral("重命名题库")));
    QVERIFY(e.messages.informed.last().startsWith(QStringLiteral("重命名题库失败！\n")));
    e.messages.answers = { true };
    QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("数学")), QStringLiteral("删除题库")));
    QVERIFY(e.messages.informed.last().startsWith(QStringLiteral("删除题库失败！\n")));
    QVERIFY(m_db->failWrites(false));
    QCOMPARE(storedBanks(), (QStringList { "语文", "数学", "古诗", "语文" }));
    QCOMPARE(shownBanks(), storedBanks());
}

// Every count the window writes marks the thousands, as the status line does: "1,234", never
// "1234" in one text and "1,234" in the next.
void TestBankOperations::countsWrittenOneWay()
{
    // Uses a file of its own: 1,200 questions in 化学 and 34 in 物理, written in one transaction, plus
    // one more in 生物, for 1,235 in all.
    TempDatabase db;
    {
        auto store = db.open();
        QVERIFY(store);
        QVERIFY(
            store
                ->inTransaction([&] {
                    for (int i = 0; i < 1234; ++i) {
                        const QString bank
                            = i < 1200 ? QStringLiteral("化学") : QStringLiteral("物理");
                        // The first failed add ends the loop with a failed Status, which the check
                        // on ok() below catches.
                        if (!store->AddRow(bank, QStringLiteral("第%1题").arg(i), QString()).ok())
                            return store::Status(store::Error::failed(QStringLiteral("写入失败")));
                    }
                    return store::Status();
                })
                .ok());
        QVERIFY(store->AddRow(QStringLiteral("生物"), QStringLiteral("第1题"), QString()).ok());
    }
    EditorWindow e;
    QVERIFY(e.start(db));
    QCOMPARE(e.statusLine()->text(), QStringLiteral("共 1,235 题"));
    QVERIFY(e.bankFilter()->findText(QStringLiteral("化学（1,200）")) > 0);
    // Every question text has the form 第N题, so searching for 题 finds all 1,235.
    e.find(QStringLiteral("题"));
    QCOMPARE(e.statusLine()->text(), QStringLiteral("找到 1,235 题，共 1,235 题"));
    e.find(QString());

    // Renaming names the size of the bank, merging both sizes, and what was done.
    e.messages.typed = { QStringLiteral("物理"), QStringLiteral("生物") };
    e.messages.answers = { false, true };
    QVERIFY(e.contextMenu(0, QStringLiteral("重命名题库")));
    QVERIFY2(e.messages.askedText.last().at(1).contains(QStringLiteral("（1,200 题）")),
             qPrintable(e.messages.askedText.last().at(1)));
    QVERIFY2(e.messages.asked.last().text.contains(QStringLiteral("题库“化学”的 1,200 题")),
             qPrintable(e.messages.asked.last().text));
    QVERIFY(e.contextMenu(0, QStringLiteral("重命名题库")));
    QVERIFY2(e.messages.informed.last().contains(QStringLiteral("移入 1,199 题")),
             qPrintable(e.messages.informed.last()));

    // Deleting names the size in its question and in what it did.
    e.messages.answers = { true };
    // Row 0 now belongs to 生物, which holds 1,199 moved questions plus its own one, 1,200 in all.
    QVERIFY(e.contextMenu(0, QStringLiteral("删除题库")));
    QVERIFY2(e.messages.asked.last().text.contains(QStringLiteral("全部 1,200 道题")),
             qPrintable(e.messages.asked.last().text));
    QVERIFY2(e.messages.informed.last().contains(QStringLiteral("的 1,200 道题")),
             qPrintable(e.messages.informed.last()));
}

void TestBankOperations::statusAndFilterStayTrue_data()
{
    QTest::addColumn<QString>("operation"); // on 语文: delete, rename (to 国文), merge (into 古诗)
    QTest::addColumn<bool>("ownFilter"); // the filter on 语文 when the operation is done
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("thenFilter"); // a bank chosen before the undo; empty: none
    // Fifteen rows: each of the three operations with five states of filter and search.
    for (const char *operation : { "delete", "rename", "merge" }) {
        const QString op = QString::fromLatin1(operation);
        QTest::addRow("%s, every bank", operation) << op << false << QString() << QString();
        QTest::addRow("%s, the bank's own filter", operation)
            << op << true << QString() << QString();
        QTest::addRow("%s, a search", operation)
            << op << false << QStringLiteral("作者") << QString();
        QTest::addRow("%s, the bank's filter and a search", operation)
            << op << true << QStringLiteral("作者") << QString();
        QTest::addRow("%s, undone in another bank's filter", operation)
            << op << false << QString() << QStringLiteral("古诗");
    }
}

// After a bank operation, its undo and its redo, the status line counts what the grid shows and
// what is stored, the filter lists the banks stored with their sizes, and the bank chosen in it
// has questions, or the filter shows every bank.
void TestBankOperations::statusAndFilterStayTrue()
{
    QFETCH(QString, operation);
    QFETCH(bool, ownFilter);
    QFETCH(QString, search);
    QFETCH(QString, thenFilter);
    EditorWindow &e = *m_editor;
    // Works out from the file what the window ought to show. It counts each bank's size, and
    // counts as found every row in the chosen bank (or in any bank) whose bank, question, answer
    // or note contains the search. An empty search matches every text, so found is then the size
    // of the chosen bank, or of the whole file.
    const auto checkTrue = [&](const char *when) {
        const QList<store::QuestionRow> rows = m_db->open()->ListAllRows().value();
        const std::optional<QString> chosen = e.editor->model()->bankFilter();
        QMap<QString, int> sizes;
        int found = 0;
        for (const store::QuestionRow &row : rows) {
            const QString bank = store::orEmpty(row.bank);
            ++sizes[bank];
            const bool matches = bank.contains(search)
                || store::orEmpty(row.question).contains(search)
                || store::orEmpty(row.answer).contains(search)
                || store::orEmpty(row.note).contains(search);
            found += matches && (!chosen || *chosen == bank);
        }
        QStringList expected;
        for (auto size = sizes.cbegin(); size != sizes.cend(); ++size)
            expected.append(QStringLiteral("%1（%2）").arg(size.key()).arg(size.value()));
        QStringList entries;
        // Starts at 1 to skip 全部题库, which is checked on its own.
        for (int i = 1; i < e.bankFilter()->count(); ++i)
            entries.append(e.bankFilter()->itemText(i));
        std::sort(entries.begin(), entries.end());
        const QString at = QString::fromLatin1(when);
        QVERIFY2(e.bankFilter()->itemText(0) == QStringLiteral("全部题库"), qPrintable(at));
        QVERIFY2(entries == expected,
                 qPrintable(QStringLiteral("%1: the filter lists %2").arg(at, entries.join(u' '))));
        QVERIFY2(!chosen || sizes.value(*chosen) > 0,
                 qPrintable(QStringLiteral("%1: the filter shows %2, which has no question")
                                .arg(at, chosen.value_or(QString()))));
        const QString current = chosen
            ? QStringLiteral("%1（%2）").arg(*chosen).arg(sizes.value(*chosen))
            : QStringLiteral("全部题库");
        QVERIFY2(
            e.bankFilter()->currentText() == current,
            qPrintable(
                QStringLiteral("%1: the filter shows %2").arg(at, e.bankFilter()->currentText())));
        QVERIFY2(e.rowCount() == found,
                 qPrintable(QStringLiteral("%1: %2 rows shown").arg(at).arg(e.rowCount())));
        // The status line names a found count only when a bank is chosen or a search is active.
        // Otherwise it gives just the total.
        const QString status = chosen || !search.isEmpty()
            ? QStringLiteral("找到 %1 题，共 %2 题").arg(found).arg(rows.size())
            : QStringLiteral("共 %1 题").arg(rows.size());
        QVERIFY2(e.statusLine()->text() == status,
                 qPrintable(QStringLiteral("%1: %2").arg(at, e.statusLine()->text())));
    };
    // Activates the window and puts focus in the grid, so Ctrl+Z goes where a user's keystroke
    // would.
    const auto step = [&](Qt::KeyboardModifiers modifiers) {
        e.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(e.window.get()));
        e.grid()->setFocus();
        QTest::keyClick(e.grid(), Qt::Key_Z, modifiers);
        e.settle();
    };

    if (ownFilter)
        QVERIFY(e.chooseBank(QStringLiteral("语文（2）")));
    if (!search.isEmpty())
        e.find(search);
    checkTrue("before");
    // Started from a row of 语文 in the grid.
    if (operation == QLatin1String("delete")) {
        e.messages.answers = { true };
        QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("语文")), QStringLiteral("删除题库")));
    } else {
        e.messages.typed = { operation == QLatin1String("merge") ? QStringLiteral("古诗")
                                                                 : QStringLiteral("国文") };
        e.messages.answers = { true };
        QVERIFY(e.contextMenu(rowOfBank(QStringLiteral("语文")), QStringLiteral("重命名题库")));
    }
    // Exactly one message, reporting what the operation did. The undo and redo below must add
    // none.
    QCOMPARE(e.messages.informed.size(), 1);
    checkTrue("after the operation");
    if (!thenFilter.isEmpty()) {
        // Matched by the start of the text, because the entry carries the size. After merging 语文
        // into 古诗 it reads 古诗（2）, since 静夜思 merged and 春晓 moved.
        const int at = e.bankFilter()->findText(thenFilter, Qt::MatchStartsWith);
        QVERIFY(at > 0);
        QVERIFY(e.chooseBank(e.bankFilter()->itemText(at)));
    }
    step(Qt::ControlModifier);
    // Once the undo has run, there is something to redo.
    QVERIFY(e.editor->redoText().size() > 0);
    checkTrue("after the undo");
    step(Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(e.editor->undoText().size() > 0);
    checkTrue("after the redo");
    QCOMPARE(e.messages.informed.size(), 1);
}

QTEST_MAIN(TestBankOperations)
#include "tst_bankeditor_bankops.moc"
