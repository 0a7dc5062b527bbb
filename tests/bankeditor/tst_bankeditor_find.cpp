// SPDX-License-Identifier: GPL-3.0-or-later
// Finding, filtering and ordering the grid in the real window, and the buttons and keys acting on
// the row the user sees while the grid is filtered or sorted.
#include "editorwindow.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>

using Action = EditorWindow::Action;
using bankeditor::QuestionTableModel;

class TestFind : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void typingNarrowsTheGrid();
    void ctrlFAndEscape();
    void textSetWithoutTypingSearches_data();
    void textSetWithoutTypingSearches();
    void bankFilterListsEveryBank();
    void headerClickSorts();
    void actionsOnTheRowShown_data();
    void actionsOnTheRowShown();
    void hiddenCurrentRowIsNotWrittenTo();
    void splitterGivesTheGridHeight();
    void layoutIsRemembered();

private:
    // Drags the boundary above the buttons by `by` pixels, in the small steps a mouse makes.
    static void dragBoundary(QSplitter *splitter, int by)
    {
        QSplitterHandle *handle = splitter->handle(1);
        const QPoint start = handle->mapToGlobal(QPoint(handle->width() / 2, handle->height() / 2));
        QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(start));
        const int step = by < 0 ? -10 : 10;
        for (int moved = step; qAbs(moved) <= qAbs(by); moved += step)
            QTest::mouseMove(handle, handle->mapFromGlobal(start + QPoint(0, moved)));
        QTest::mouseRelease(handle, Qt::LeftButton, {},
                            handle->mapFromGlobal(start + QPoint(0, by)));
        QCoreApplication::processEvents();
    }
    // Five rows over three banks; the grid sorted by question gives 阿 (10) first.
    void fill();
    int rowShowing(qint64 number) const { return m_editor->editor->model()->rowOfNumber(number); }

    std::unique_ptr<testsupport::TempDatabase> m_db;
    std::unique_ptr<EditorWindow> m_editor;
};

void TestFind::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestFind::init()
{
    m_db = std::make_unique<testsupport::TempDatabase>();
    fill();
    m_editor = std::make_unique<EditorWindow>();
    QVERIFY(m_editor->start(*m_db));
}

void TestFind::cleanup()
{
    m_editor.reset();
    m_db.reset();
}

void TestFind::fill()
{
    m_db->add(QStringLiteral("语文"), QStringLiteral("白日依山尽"), QStringLiteral("黄河入海流"),
              QStringLiteral("王之涣"));
    m_db->add(QStringLiteral("数学"), QStringLiteral("地球的半径"), QStringLiteral("6371 km"));
    m_db->add(QStringLiteral("英语"), QStringLiteral("Apple 是什么"), QStringLiteral("苹果"));
    m_db->add(QStringLiteral("语文"), QStringLiteral("中秋节"), QStringLiteral("农历八月十五"),
              std::nullopt, QStringLiteral("2"));
    m_db->add(QStringLiteral("数学"), QStringLiteral("阿拉伯数字"), QStringLiteral("0 到 9"),
              std::nullopt, QStringLiteral("10"));
}

void TestFind::typingNarrowsTheGrid()
{
    EditorWindow &e = *m_editor;
    QCOMPARE(e.statusLine()->text(), QStringLiteral("共 5 题"));
    e.find(QStringLiteral("apple"));
    QCOMPARE(e.rowCount(), 1);
    QCOMPARE(e.cell(0, 2), QStringLiteral("Apple 是什么"));
    QCOMPARE(e.statusLine()->text(), QStringLiteral("找到 1 题，共 5 题"));
    // The note is searched too; a bank name finds its rows.
    e.find(QStringLiteral("王之"));
    QCOMPARE(e.rowCount(), 1);
    e.find(QStringLiteral("数学"));
    QCOMPARE(e.rowCount(), 2);
    e.find(QStringLiteral("100%"));
    QCOMPARE(e.rowCount(), 0);
    QCOMPARE(e.statusLine()->text(), QStringLiteral("找到 0 题，共 5 题"));
    QCOMPARE(e.findBox()->accessibleName(), QStringLiteral("查找"));
}

void TestFind::ctrlFAndEscape()
{
    EditorWindow &e = *m_editor;
    e.grid()->setFocus();
    QTest::keyClick(e.grid(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(e.findBox()->hasFocus());
    EditorWindow::commit(e.findBox(), QStringLiteral("中秋"));
    e.settle();
    QCOMPARE(e.rowCount(), 1);
    QTest::keyClick(e.findBox(), Qt::Key_Escape);
    e.settle();
    QVERIFY(e.findBox()->text().isEmpty());
    QCOMPARE(e.rowCount(), 5);
    QCOMPARE(e.statusLine()->text(), QStringLiteral("共 5 题"));
}

void TestFind::textSetWithoutTypingSearches_data()
{
    QTest::addColumn<QString>("how");
    // What an on-screen keyboard or voice input does through the accessibility interface: set
    // the box's whole text (AT-SPI's SetTextContents), or set its value.
    QTest::newRow("whole text replaced") << QStringLiteral("replace");
    QTest::newRow("value set") << QStringLiteral("value");
}

void TestFind::textSetWithoutTypingSearches()
{
    QFETCH(QString, how);
    EditorWindow &e = *m_editor;
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(e.findBox());
    QVERIFY(box);
    const auto set = [&](const QString &text) {
        if (how == QLatin1String("replace")) {
            QVERIFY(box->editableTextInterface() && box->textInterface());
            box->editableTextInterface()->replaceText(0, box->textInterface()->characterCount(),
                                                      text);
        } else {
            box->setText(QAccessible::Value, text);
        }
        e.settle();
    };
    set(QStringLiteral("中秋"));
    QCOMPARE(e.findBox()->text(), QStringLiteral("中秋"));
    QCOMPARE(e.rowCount(), 1);
    QCOMPARE(e.statusLine()->text(), QStringLiteral("找到 1 题，共 5 题"));
    set(QStringLiteral("数学"));
    QCOMPARE(e.rowCount(), 2);
    set(QString());
    QCOMPARE(e.rowCount(), 5);
    QCOMPARE(e.statusLine()->text(), QStringLiteral("共 5 题"));
}

void TestFind::bankFilterListsEveryBank()
{
    EditorWindow &e = *m_editor;
    QComboBox *filter = e.bankFilter();
    QStringList entries;
    for (int i = 0; i < filter->count(); ++i)
        entries.append(filter->itemText(i));
    // In pinyin order: shu, ying, yu.
    QCOMPARE(entries, (QStringList { "全部题库", "数学（2）", "英语（1）", "语文（2）" }));
    QVERIFY(e.chooseBank(QStringLiteral("语文（2）")));
    QCOMPARE(e.rowCount(), 2);
    QCOMPARE(e.cell(0, 0), QStringLiteral("语文"));
    QCOMPARE(e.cell(1, 0), QStringLiteral("语文"));
    // The search works inside the bank.
    e.find(QStringLiteral("中秋"));
    QCOMPARE(e.rowCount(), 1);
    e.find(QStringLiteral("地球"));
    QCOMPARE(e.rowCount(), 0);
    e.find(QString());
    // An add shows at once and counts in its bank.
    EditorWindow::type(e.bankBox(), QStringLiteral("语文"));
    EditorWindow::type(e.questionBox(), QStringLiteral("床前明月光"));
    e.add();
    QCOMPARE(e.rowCount(), 3);
    QCOMPARE(filter->currentText(), QStringLiteral("语文（3）"));
    QVERIFY(e.chooseBank(QStringLiteral("全部题库")));
    QCOMPARE(e.rowCount(), 6);
}

void TestFind::headerClickSorts()
{
    EditorWindow &e = *m_editor;
    e.clickCell(1, 2); // 地球的半径, number 2
    e.clickHeader(QuestionTableModel::Question);
    const QStringList ascending { "阿拉伯数字", "白日依山尽", "地球的半径", "中秋节",
                                  "Apple 是什么" };
    QStringList shown;
    for (int r = 0; r < e.rowCount(); ++r)
        shown.append(e.cell(r, 2));
    // Pinyin: a, bai, di, zhong; Latin after the Chinese characters in the zh collation.
    QCOMPARE(shown.mid(0, 4), ascending.mid(0, 4));
    // The current row went with its question and is still the one selected.
    QCOMPARE(e.grid()->currentIndex().row(), 2);
    QCOMPARE(e.editor->currentRow(), 2);
    QCOMPARE(e.editor->currentRecord()->number, 2);
    QVERIFY(e.grid()->selectionModel()->isRowSelected(2));
    e.clickHeader(QuestionTableModel::Question);
    QCOMPARE(e.cell(0, 2), shown.last());
    QCOMPARE(e.cell(4, 2), QStringLiteral("阿拉伯数字"));
    // Counts as numbers: 10 above 2 when descending.
    e.clickHeader(QuestionTableModel::Count);
    e.clickHeader(QuestionTableModel::Count);
    QCOMPARE(e.cell(0, 5), QStringLiteral("10"));
    QCOMPARE(e.cell(1, 5), QStringLiteral("2"));
}

void TestFind::actionsOnTheRowShown_data()
{
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("sorted") << true << false;
    QTest::newRow("filtered") << false << true;
    QTest::newRow("sorted and filtered") << true << true;
}

void TestFind::actionsOnTheRowShown()
{
    QFETCH(bool, sorted);
    QFETCH(bool, filtered);
    EditorWindow &e = *m_editor;
    if (sorted) {
        e.clickHeader(QuestionTableModel::Question);
        e.clickHeader(QuestionTableModel::Question); // descending: Apple … 阿拉伯数字
    }
    if (filtered)
        e.find(QStringLiteral("数")); // 阿拉伯数字 and 数学's 地球的半径
    // A click loads the row the user sees.
    const int arabic = rowShowing(5);
    QVERIFY(arabic >= 0);
    e.clickCell(arabic, 2);
    QCOMPARE(e.questionBox()->toPlainText(), QStringLiteral("阿拉伯数字"));
    QCOMPARE(e.answerBox()->toPlainText(), QStringLiteral("0 到 9"));
    // 确认修改 writes it, and only it.
    EditorWindow::type(e.answerBox(), QStringLiteral("零到九"));
    e.modify();
    QCOMPARE(e.messages.informed.last(), QStringLiteral("信息修改成功！"));
    auto stored = m_db->open()->FetchQuestion(5);
    QCOMPARE(stored.value()->answer, store::Text(QStringLiteral("零到九")));
    QCOMPARE(m_db->open()->FetchQuestion(2).value()->answer,
             store::Text(QStringLiteral("6371 km")));
    QCOMPARE(e.cell(rowShowing(5), 3), QStringLiteral("零到九"));
    // 删除选中 deletes the row shown as current.
    const int earth = rowShowing(2);
    e.clickCell(earth, 2);
    e.messages.answers = { true };
    e.remove();
    QVERIFY(e.messages.asked.last().text.contains(QStringLiteral("编号 2：地球的半径")));
    QCOMPARE(e.messages.informed.last(), QStringLiteral("删除成功!"));
    QVERIFY(!m_db->open()->FetchQuestion(2).value());
    QCOMPARE(rowShowing(2), -1);
    // Ctrl+Delete deletes the row shown as current too.
    e.clickCell(rowShowing(5), 2);
    e.messages.answers = { true };
    QTest::keyClick(e.grid(), Qt::Key_Delete, Qt::ControlModifier);
    QVERIFY(e.messages.asked.last().text.contains(QStringLiteral("编号 5：阿拉伯数字")));
    QVERIFY(!m_db->open()->FetchQuestion(5).value());
    QCOMPARE(m_db->open()->ListAllRows().value().size(), 3);
    QCOMPARE(rowShowing(5), -1);
}

void TestFind::hiddenCurrentRowIsNotWrittenTo()
{
    EditorWindow &e = *m_editor;
    e.clickCell(0, 2); // 白日依山尽
    e.find(QStringLiteral("苹果"));
    QCOMPARE(e.rowCount(), 1);
    // The row loaded is no longer in sight: nothing is current, and a change confirmed now
    // goes nowhere rather than over the one row shown.
    QCOMPARE(e.editor->currentRow(), -1);
    e.modify();
    QVERIFY(e.messages.informed.last().startsWith(QStringLiteral("信息修改失败！")));
    QCOMPARE(m_db->open()->FetchQuestion(3).value()->question,
             store::Text(QStringLiteral("Apple 是什么")));
    // Shown again, it is current again.
    e.find(QString());
    QCOMPARE(e.editor->currentRecord()->number, 1);
}

void TestFind::splitterGivesTheGridHeight()
{
    EditorWindow &e = *m_editor;
    auto *splitter = e.window->findChild<QSplitter *>(QStringLiteral("gridSplitter"));
    QVERIFY(splitter);
    QCOMPARE(e.grid()->height(), 131);
    QWidget *question = e.control<QWidget>("GroupBox1");
    QWidget *answer = e.control<QWidget>("GroupBox2");
    QCOMPARE(question->height(), 167);
    QCOMPARE(answer->height(), 167);
    const auto drag = [&](int by) { dragBoundary(splitter, by); };
    drag(-80);
    QCOMPARE(e.grid()->height(), 211);
    QCOMPARE(e.control<QWidget>("GroupBox5")->height(), 46);
    // Both text boxes gave the height, not the answer box alone.
    QCOMPARE(question->height(), 127);
    QCOMPARE(answer->height(), 127);
    // Dragged far up, neither box is squeezed to nothing: two lines of each stay in sight.
    drag(-400);
    QVERIFY(e.grid()->height() > 211);
    for (QPlainTextEdit *box : { e.questionBox(), e.answerBox() }) {
        QVERIFY2(box->viewport()->height() >= 2 * box->fontMetrics().lineSpacing(),
                 qPrintable(QStringLiteral("%1: %2 pixels")
                                .arg(box->objectName())
                                .arg(box->viewport()->height())));
    }
    QCOMPARE(question->height() + answer->height() + splitter->handleWidth()
                 + e.control<QWidget>("gridPart")->height() + 40,
             e.window->height());
}

void TestFind::layoutIsRemembered()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bankeditor.ini"));
    dragBoundary(m_editor->window->findChild<QSplitter *>(QStringLiteral("gridSplitter")), -100);
    m_editor->window->resize(900, 640);
    QCoreApplication::processEvents();
    const int grid = m_editor->grid()->height();
    const int question = m_editor->questionBox()->height();
    QCOMPARE(grid, 131 + 100 + 85 / 2);
    {
        QSettings settings(file, QSettings::IniFormat);
        m_editor->window->saveLayout(settings);
    }
    // The next run starts where this one ended.
    EditorWindow next;
    QVERIFY(next.start(*m_db));
    QSettings settings(file, QSettings::IniFormat);
    next.window->restoreLayout(settings);
    QCoreApplication::processEvents();
    QCOMPARE(next.window->size(), QSize(900, 640));
    QCOMPARE(next.grid()->height(), grid);
    QCOMPARE(next.questionBox()->height(), question);
}

QTEST_MAIN(TestFind)
#include "tst_bankeditor_find.moc"
