// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the table again while the editor runs (F5, or 刷新 in the grid's right-click menu):
// what other programs wrote shows, the current row, the search, the bank filter and the order
// stay, typing not yet written is asked about, and undo goes on.
#include "editorwindow.h"
#include "quizbankrun.h"

#include <QFile>
#include <QSignalSpy>

using bankeditor::QuestionTableModel;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

namespace {
// A row as a line of text, a missing value shown as "∅".
QString line(const store::QuestionRow &row)
{
    // The number comes first, then the five texts joined by "|". For example, number 7 with no
    // note gives "7|…|…|…|∅|…". A missing value then differs from empty text, and list comparisons
    // point at the one line that differs.
    QStringList cells { QString::number(row.number) };
    for (const store::Text &text : { row.bank, row.question, row.answer, row.note, row.count })
        cells.append(text ? *text : QStringLiteral("∅"));
    return cells.join(u'|');
}

// Rows as text lines, so a failed QCOMPARE shows the differing line.
QStringList lines(const QList<store::QuestionRow> &rows)
{
    QStringList all;
    for (const store::QuestionRow &row : rows)
        all.append(line(row));
    return all;
}
} // namespace

class TestRefresh : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();
    void showsWhatOthersWrote_data();
    void showsWhatOthersWrote();
    void asksBeforeTypingIsLost_data();
    void asksBeforeTypingIsLost();
    void writesWhileReadingShowAsStored_data();
    void writesWhileReadingShowAsStored();
    void undoGoesOn_data();
    void undoGoesOn();
    void currentRowDeletedElsewhere();
    void failedReadKeepsTheGrid();

private:
    static Backend backend()
    {
        QFETCH_GLOBAL(Backend, backend);
        return backend;
    }
    // The grid as the user left it: a search, an order, one bank.
    static void arrange(const EditorWindow &e, const QString &state);
    // F5 as the user presses it, or 刷新 in the grid's menu; then waits for the rows read.
    void refresh(const QString &how = QStringLiteral("F5")) const;
    bool waitForRefresh() const
    {
        // Settles the window even when the wait timed out, then reports whether refreshing ended.
        const bool done = QTest::qWaitFor([this] { return !m_editor->editor->isRefreshing(); });
        m_editor->settle();
        return done;
    }
    // What another program writes meanwhile: two rows added, a note written, a row deleted.
    bool writeElsewhere(const QString &writer) const;
    // The rows shown as a new start of the editor shows them, arranged the same way.
    QStringList shownByNewStart(const QString &state) const
    {
        // A second editor on the same database. If it cannot start, the single line returned
        // matches no shown list, so the comparison fails.
        EditorWindow fresh;
        if (!fresh.start(*m_db))
            return { QStringLiteral("cannot start") };
        arrange(fresh, state);
        return lines(fresh.editor->model()->rows());
    }
    QStringList shown() const { return lines(m_editor->editor->model()->rows()); }
    // Read through a fresh connection each time, so it shows what is stored now.
    QStringList stored() const { return lines(m_db->open()->ListAllRows().value()); }

    // Made anew in init for each test and dropped in cleanup.
    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<EditorWindow> m_editor;
    qint64 m_spring = 0; // 春晓的作者, in 语文
    qint64 m_onePlusOne = 0; // 一加一, in 数学
    qint64 m_poem = 0; // 静夜思的作者, in 古诗
};

void TestRefresh::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

void TestRefresh::initTestCase()
{
    // Set once before any editor starts, so every row formats numbers with the same locale.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestRefresh::init()
{
    if (backend() == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    // Five rows: two in 语文, two in 数学, one in 古诗. 静夜思的作者 appears in both 语文 and 古诗, so a search
    // for 作者 finds three rows and a filter on 语文 narrows them.
    m_db = std::make_unique<TempDatabase>(backend());
    QVERIFY(m_db->isValid());
    // This row's number is not kept; the tests reach it only by position or text.
    m_db->add(QStringLiteral("语文"), QStringLiteral("静夜思的作者"), QStringLiteral("李白"),
              QStringLiteral("唐朝"), QStringLiteral("2"));
    m_onePlusOne
        = m_db->add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"));
    m_poem
        = m_db->add(QStringLiteral("古诗"), QStringLiteral("静夜思的作者"), QStringLiteral("李白"));
    m_spring
        = m_db->add(QStringLiteral("语文"), QStringLiteral("春晓的作者"), QStringLiteral("孟浩然"));
    m_db->add(QStringLiteral("数学"), QStringLiteral("三加三"), QStringLiteral("六"));
    m_editor = std::make_unique<EditorWindow>();
    QVERIFY(m_editor->startLoading(*m_db));
    QVERIFY(m_editor->waitForRows());
}

void TestRefresh::cleanup()
{
    // The editor goes first, before the database it reads.
    m_editor.reset();
    m_db.reset();
}

void TestRefresh::arrange(const EditorWindow &e, const QString &state)
{
    if (state.contains(QLatin1String("filter"))) {
        // Matched by prefix because the count in brackets changes with the rows; `at > 0` requires
        // a match past the first entry.
        const int at = e.bankFilter()->findText(QStringLiteral("语文（"), Qt::MatchStartsWith);
        QVERIFY(at > 0);
        QVERIFY(e.chooseBank(e.bankFilter()->itemText(at)));
    }
    if (state.contains(QLatin1String("search")))
        e.find(QStringLiteral("作者"));
    if (state.contains(QLatin1String("order"))) {
        e.clickHeader(QuestionTableModel::Question);
        e.clickHeader(QuestionTableModel::Question); // descending
    }
}

void TestRefresh::refresh(const QString &how) const
{
    EditorWindow &e = *m_editor;
    if (how == QLatin1String("menu")) {
        // Opens the grid's menu on row 0.
        QVERIFY(e.contextMenu(0, QStringLiteral("刷新")));
    } else {
        e.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(e.window.get()));
        e.grid()->setFocus();
        QTest::keyClick(e.grid(), Qt::Key_F5);
        // If a confirmation was asked, a "no" means nothing is read, so the refreshing checks
        // apply only when nothing was asked.
        if (e.messages.asked.isEmpty()) {
            // The table is read beside the window, which answers meanwhile and still shows the
            // rows it holds.
            QVERIFY(e.editor->isRefreshing());
            QVERIFY2(e.statusLine()->text().startsWith(QStringLiteral("正在刷新")),
                     qPrintable(e.statusLine()->text()));
        }
    }
    // Returns at once when no read was started, as after a "no".
    QVERIFY(waitForRefresh());
}

bool TestRefresh::writeElsewhere(const QString &writer) const
{
    if (writer == QLatin1String("quizbank import")) {
        // Another process: the command line, importing a sheet.
        const QString sheet = m_db->dir() + QStringLiteral("/new.csv");
        QFile file(sheet);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(
            QStringLiteral("所属题库,题目,答案\n语文,登鹳雀楼的作者,王之涣\n英语,apple,苹果\n")
                .toUtf8());
        file.close();
        // The settings file goes into the directory the tool runs in, so the import writes to the
        // same database.
        m_db->writeSettingsFile(m_db->dir());
        const testsupport::QuizbankRun run
            = testsupport::runQuizbank({ QStringLiteral("import"), sheet }, m_db->dir());
        // Logs the tool's stderr, so a failed import shows its cause.
        if (run.code != 0)
            qWarning("quizbank import: %s", qPrintable(run.err));
        return run.code == 0;
    }
    // This path adds the same two rows as the import, then writes a note on 春晓 and deletes 一加一.
    // The import only adds.
    auto other = m_db->open();
    return other
        && other
               ->AddRow(QStringLiteral("语文"), QStringLiteral("登鹳雀楼的作者"),
                        QStringLiteral("王之涣"))
               .ok()
        && other->AddRow(QStringLiteral("英语"), QStringLiteral("apple"), QStringLiteral("苹果"))
               .ok()
        && other->WriteNote(m_spring, QStringLiteral("春眠不觉晓")).ok()
        && other->DeleteRow(m_onePlusOne).ok();
}

void TestRefresh::showsWhatOthersWrote_data()
{
    QTest::addColumn<QString>("how"); // F5 or menu
    QTest::addColumn<QString>("writer"); // another connection, or quizbank import
    QTest::addColumn<QString>("state");
    const QString connection = QStringLiteral("another connection");
    const QString process = QStringLiteral("quizbank import");
    QTest::newRow("F5") << "F5" << connection << "";
    QTest::newRow("刷新 in the menu") << "menu" << connection << "";
    QTest::newRow("F5, searched") << "F5" << connection << "search";
    QTest::newRow("F5, ordered") << "F5" << connection << "order";
    QTest::newRow("F5, one bank") << "F5" << connection << "filter";
    QTest::newRow("刷新, one bank, searched and ordered")
        << "menu" << connection << "filter search order";
    QTest::newRow("F5, another process") << "F5" << process << "";
    QTest::newRow("F5, another process, one bank, searched and ordered")
        << "F5" << process << "filter search order";
}

void TestRefresh::showsWhatOthersWrote()
{
    QFETCH(QString, how);
    QFETCH(QString, writer);
    QFETCH(QString, state);
    EditorWindow &e = *m_editor;
    arrange(e, state);
    // The row is found by number because arrange may have reordered or filtered the grid.
    e.clickCell(e.editor->model()->rowOfNumber(m_spring), 2);
    const QStringList before = shown();
    QVERIFY(writeElsewhere(writer));
    // The snapshot holds between refreshes.
    QCOMPARE(shown(), before);

    refresh(how);
    QVERIFY(e.messages.asked.isEmpty());
    QVERIFY(e.messages.informed.isEmpty());
    // As a new start shows the table, arranged as the user left it.
    QCOMPARE(shown(), shownByNewStart(state));
    QVERIFY(shown().join(u'\n').contains(QStringLiteral("登鹳雀楼的作者")));
    QCOMPARE(e.findBox()->text(),
             state.contains(QLatin1String("search")) ? QStringLiteral("作者") : QString());
    QCOMPARE(e.editor->model()->sortColumn(),
             state.contains(QLatin1String("order")) ? int(QuestionTableModel::Question) : -1);
    // 语文 had two rows, and the added 登鹳雀楼的作者 makes three.
    QCOMPARE(e.bankFilter()->currentText(),
             state.contains(QLatin1String("filter")) ? QStringLiteral("语文（3）")
                                                     : QStringLiteral("全部题库"));
    const int rows = e.rowCount();
    const int total = int(stored().size());
    // A search or filter shows the found count beside the total; otherwise only the total is
    // shown.
    const bool filtered
        = state.contains(QLatin1String("search")) || state.contains(QLatin1String("filter"));
    QCOMPARE(e.statusLine()->text(),
             filtered ? QStringLiteral("找到 %1 题，共 %2 题").arg(rows).arg(total)
                      : QStringLiteral("共 %1 题").arg(total));
    // The current row stays, highlighted, and the boxes show it as stored now.
    const int spring = e.editor->model()->rowOfNumber(m_spring);
    QVERIFY(spring >= 0);
    QCOMPARE(e.editor->currentRow(), spring);
    QCOMPARE(e.grid()->currentIndex().row(), spring);
    QVERIFY(e.grid()->selectionModel()->isRowSelected(spring));
    QCOMPARE(e.questionBox()->toPlainText(), QStringLiteral("春晓的作者"));
    // Only the connection writer writes this note.
    if (writer == QLatin1String("another connection"))
        QCOMPARE(e.cell(spring, QuestionTableModel::Note), QStringLiteral("春眠不觉晓"));
    // The new bank is offered in the bank box and the filter.
    QVERIFY(e.bankBox()->findText(QStringLiteral("英语")) >= 12);
    QVERIFY(e.bankFilter()->findText(QStringLiteral("英语（1）")) > 0);
}

void TestRefresh::asksBeforeTypingIsLost_data()
{
    QTest::addColumn<QString>("typing"); // where the user typed, or what was done last
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("yes");
    // For each box, one row answers no (kept) and one answers yes (refreshed). The last four rows
    // leave nothing unwritten, so no question is expected.
    for (const char *box : { "bank", "question", "answer" }) {
        QTest::addRow("typed into the %s box, kept", box)
            << QString::fromLatin1(box) << true << false;
        QTest::addRow("typed into the %s box, refreshed", box)
            << QString::fromLatin1(box) << true << true;
    }
    QTest::newRow("a row clicked") << "none" << false << true;
    QTest::newRow("after 确认修改") << "modify" << false << true;
    QTest::newRow("after 添加添加") << "add" << false << true;
    QTest::newRow("after 清空编辑框") << "empty" << false << true;
}

void TestRefresh::asksBeforeTypingIsLost()
{
    QFETCH(QString, typing);
    QFETCH(bool, asked);
    QFETCH(bool, yes);
    EditorWindow &e = *m_editor;
    e.clickCell(e.editor->model()->rowOfNumber(m_spring), 2);
    if (typing == QLatin1String("bank"))
        EditorWindow::type(e.bankBox(), QStringLiteral("唐诗"));
    else if (typing == QLatin1String("question"))
        EditorWindow::type(e.questionBox(), QStringLiteral("春晓的作者是谁"));
    else if (typing == QLatin1String("answer"))
        EditorWindow::type(e.answerBox(), QStringLiteral("孟浩然（唐）"));
    else if (typing == QLatin1String("modify")) {
        EditorWindow::type(e.answerBox(), QStringLiteral("孟浩然（唐）"));
        e.modify();
    } else if (typing == QLatin1String("add")) {
        EditorWindow::type(e.questionBox(), QStringLiteral("新题"));
        e.add();
    } else if (typing == QLatin1String("empty")) {
        e.empty();
    }
    // Taken before the other writes and the refresh, to check that a "no" leaves the boxes
    // untouched.
    const QStringList boxes { e.bankBox()->currentText(), e.questionBox()->toPlainText(),
                              e.answerBox()->toPlainText() };
    QVERIFY(writeElsewhere(QStringLiteral("another connection")));
    const QStringList before = shown();
    // Used only if a question is asked.
    e.messages.answers = { yes };

    refresh();
    QCOMPARE(e.messages.asked.size(), asked ? 1 : 0);
    if (asked) {
        const desktop::Confirmation &question = e.messages.asked.first();
        QCOMPARE(question.text,
                 QStringLiteral("编辑框中的修改还没有保存，刷新后将丢失。要刷新吗？"));
        QCOMPARE(question.icon, QMessageBox::Question);
        // No is the default button, so dismissing without choosing keeps the typing.
        QCOMPARE(question.defaultButton, QMessageBox::No);
    }
    if (!yes) {
        // Nothing read, nothing lost.
        QCOMPARE(shown(), before);
        QCOMPARE(e.bankBox()->currentText(), boxes.at(0));
        QCOMPARE(e.questionBox()->toPlainText(), boxes.at(1));
        QCOMPARE(e.answerBox()->toPlainText(), boxes.at(2));
        return;
    }
    // After a yes, nothing is arranged here, so the grid equals the store row for row.
    QCOMPARE(shown(), stored());
    // The boxes show the current row as stored.
    const store::QuestionRow current = *e.editor->currentRecord();
    QCOMPARE(e.bankBox()->currentText(), store::orEmpty(current.bank));
    QCOMPARE(e.questionBox()->toPlainText(), store::orEmpty(current.question));
    QCOMPARE(e.answerBox()->toPlainText(), store::orEmpty(current.answer));
}

void TestRefresh::writesWhileReadingShowAsStored_data()
{
    QTest::addColumn<QString>("write"); // what the user does while the table is read
    QTest::addColumn<QString>("state");
    // Four writes, each plain and with search and order, make eight rows.
    for (const char *write : { "add", "modify", "delete", "undo a delete" }) {
        QTest::addRow("%s", write) << QString::fromLatin1(write) << QString();
        QTest::addRow("%s, searched and ordered", write)
            << QString::fromLatin1(write) << QStringLiteral("search order");
    }
}

// The user goes on working while the table is read: what is written then may be missing from
// the rows read, or be there as it was before, yet shows as stored.
void TestRefresh::writesWhileReadingShowAsStored()
{
    QFETCH(QString, write);
    QFETCH(QString, state);
    EditorWindow &e = *m_editor;
    arrange(e, state);
    // The 古诗 row is deleted before the refresh, so the Ctrl+Z sent during the read has a delete to
    // undo.
    if (write == QLatin1String("undo a delete")) {
        e.clickCell(e.editor->model()->rowOfNumber(m_poem), 2);
        e.messages.answers = { true };
        e.remove();
    }
    QVERIFY(writeElsewhere(QStringLiteral("another connection")));
    bool written = false;
    // Once the first rows are read, the read has its snapshot of the table: what is written
    // now is not in it.
    QObject::connect(e.editor.get(), &bankeditor::RecordEditor::loadProgress, e.window.get(), [&] {
        if (written || !e.editor->isRefreshing())
            return;
        written = true;
        if (write == QLatin1String("add")) {
            EditorWindow::type(e.bankBox(), QStringLiteral("语文"));
            EditorWindow::type(e.questionBox(), QStringLiteral("读取时添加的作者题"));
            e.add();
        } else if (write == QLatin1String("modify")) {
            e.clickCell(e.editor->model()->rowOfNumber(m_spring), 2);
            EditorWindow::type(e.answerBox(), QStringLiteral("孟浩然（唐）"));
            e.modify();
        } else if (write == QLatin1String("delete")) {
            e.clickCell(e.editor->model()->rowOfNumber(m_spring), 2);
            e.messages.answers = { true };
            e.remove();
        } else {
            QTest::keyClick(e.grid(), Qt::Key_Z, Qt::ControlModifier);
        }
    });
    // Queued in case F5 asks about unsaved typing.
    e.messages.answers = { true };
    e.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(e.window.get()));
    e.grid()->setFocus();
    QTest::keyClick(e.grid(), Qt::Key_F5);
    QVERIFY(waitForRefresh());
    QVERIFY(written);
    // Whatever the read missed, the grid ends as a new start shows it.
    QCOMPARE(shown(), shownByNewStart(state));
    // Only the delete removes 春晓. After undo, the restored 古诗 row is current.
    const bool springThere = write != QLatin1String("delete");
    QCOMPARE(e.editor->model()->rowOfNumber(m_spring) >= 0, springThere);
    if (write == QLatin1String("add"))
        QCOMPARE(e.editor->currentRecord()->question,
                 store::Text(QStringLiteral("读取时添加的作者题")));
    if (write == QLatin1String("modify"))
        QCOMPARE(e.editor->currentRecord()->number, m_spring);
    if (write == QLatin1String("undo a delete"))
        QCOMPARE(e.editor->currentRecord()->number, m_poem);
}

void TestRefresh::undoGoesOn_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("delete") << QStringLiteral("delete");
    QTest::newRow("modify") << QStringLiteral("modify");
    QTest::newRow("delete bank") << QStringLiteral("delete bank");
}

// The steps of undo are read from the store: a refresh leaves them valid.
void TestRefresh::undoGoesOn()
{
    QFETCH(QString, change);
    EditorWindow &e = *m_editor;
    // The stored rows before the change, to compare with after undo and redo.
    const QStringList before = stored();
    e.clickCell(e.editor->model()->rowOfNumber(m_spring), 2);
    e.messages.answers = { true };
    if (change == QLatin1String("delete")) {
        e.remove();
    } else if (change == QLatin1String("modify")) {
        EditorWindow::type(e.answerBox(), QStringLiteral("孟浩然（唐）"));
        e.modify();
    } else {
        // The menu's 删除题库 entry on 春晓's row acts on that row's bank.
        QVERIFY(
            e.contextMenu(e.editor->model()->rowOfNumber(m_spring), QStringLiteral("删除题库")));
    }
    const QStringList after = stored();
    QVERIFY(after != before);
    // One refresh comes between the change and undo, another between undo and redo, so both steps
    // run on freshly read rows.
    refresh();
    QCOMPARE(shown(), after);
    QVERIFY(e.editor->undo().ok());
    e.settle();
    QCOMPARE(stored(), before);
    QCOMPARE(shown(), before);
    refresh();
    QVERIFY(e.editor->redo().ok());
    e.settle();
    QCOMPARE(stored(), after);
    QCOMPARE(shown(), after);
}

void TestRefresh::currentRowDeletedElsewhere()
{
    EditorWindow &e = *m_editor;
    // Rows are shown in the order added, so index 1 is 一加一, as the next check confirms.
    e.clickCell(1, 2);
    QCOMPARE(e.editor->currentRecord()->number, m_onePlusOne);
    QVERIFY(m_db->open()->DeleteRow(m_onePlusOne).ok());
    refresh();
    // The row now at its place is current, and shown in the boxes, as after a delete.
    QCOMPARE(e.editor->currentRow(), 1);
    QCOMPARE(e.grid()->currentIndex().row(), 1);
    QCOMPARE(e.questionBox()->toPlainText(), e.cell(1, QuestionTableModel::Question));
    QCOMPARE(e.cell(1, QuestionTableModel::Question), QStringLiteral("静夜思的作者"));
}

void TestRefresh::failedReadKeepsTheGrid()
{
    if (backend() != Backend::Sqlite)
        QSKIP("a server's database cannot be moved away from under the editor");
    EditorWindow &e = *m_editor;
    const QStringList before = shown();
    const QString file = m_db->path();
    // With the file moved away, the read fails. The message starts with the fixed line and a
    // newline, and the reason follows.
    QVERIFY(QFile::rename(file, file + QStringLiteral(".moved")));
    refresh();
    QCOMPARE(e.messages.informed.size(), 1);
    QVERIFY2(e.messages.informed.first().startsWith(QStringLiteral("刷新失败！\n")),
             qPrintable(e.messages.informed.first()));
    QCOMPARE(shown(), before);
    // The status line still counts the 5 rows the grid holds.
    QCOMPARE(e.statusLine()->text(), QStringLiteral("共 5 题"));
    // Back in place, the next refresh reads it.
    QVERIFY(QFile::rename(file + QStringLiteral(".moved"), file));
    // A row is added once the file is back, so the next refresh has a change to show.
    QVERIFY(m_db->open()->AddRow(QStringLiteral("英语"), QStringLiteral("apple"), QString()).ok());
    refresh();
    // Still one message: the second refresh adds none.
    QCOMPARE(e.messages.informed.size(), 1);
    QCOMPARE(shown(), stored());
}

QTEST_MAIN(TestRefresh)
#include "tst_bankeditor_refresh.moc"
