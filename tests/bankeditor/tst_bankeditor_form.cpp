// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLayout>
#include <QSplitter>

// The window as laid out: every control with its name, kind, place, size and text, and how the
// parts share the height when the window is resized.
class TestForm : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void captionAndSize();
    void readOnlyCaption();
    void controls_data();
    void controls();
    void bankPresets();
    void textBoxes_data();
    void textBoxes();
    void resizingSharesTheHeight_data();
    void resizingSharesTheHeight();
    void gridColumns_data();
    void gridColumns();
    void gridSettings();

private:
    testsupport::TempDatabase m_db;
    EditorWindow m_editor;
};

void TestForm::initTestCase()
{
    QVERIFY(m_db.isValid());
    m_db.add(QStringLiteral("单选题"), QStringLiteral("题"), QStringLiteral("答"));
    QVERIFY(m_editor.start(m_db));
}

void TestForm::captionAndSize()
{
    QWidget *window = m_editor.window.get();
    QCOMPARE(window->objectName(), QStringLiteral("Form1"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tavrin题库制作修改软件"));
    QCOMPARE(window->font().pixelSize(), 11);
    // The client area of an 870 × 589 window with a Windows frame.
    QCOMPARE(window->size(), QSize(862, 555));
}

// A database that can only be read is said at the end of the caption, once, at start-up. Which
// databases open read-only (file modes, as another user) is the store's to tell and is tested
// there; here the store is opened read-only outright.
void TestForm::readOnlyCaption()
{
    auto opened = store::QuestionStore::open(m_db.settings(),
                                             store::QuestionStore::OpenMode::UntrustedSource);
    QVERIFY(opened.ok());
    QVERIFY(opened.value()->isReadOnly());
    bankeditor::RecordEditor editor(std::move(opened).value());
    QVERIFY(editor.load().ok());
    testsupport::RecordingMessages messages;
    bankeditor::TForm1 window(editor, messages);
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavrin题库制作修改软件（只读）"));
    QCOMPARE(messages.informed, QStringList());
}

void TestForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("place"); // an empty rect where the layout decides
    QTest::addColumn<QString>("text"); // the boxes show the current row, the first one

    QTest::newRow("GroupBox3") << "GroupBox3"
                               << "QGroupBox"
                               << "Form1" << QRect() << "题库（可以输入也可以选择）";
    QTest::newRow("ComboBox1") << "ComboBox1"
                               << "QComboBox"
                               << "GroupBox3" << QRect(24, 16, 145, 21) << "单选题";
    QTest::newRow("GroupBox1") << "GroupBox1"
                               << "QGroupBox"
                               << "Form1" << QRect() << "题目";
    QTest::newRow("Memo2") << "Memo2"
                           << "QPlainTextEdit"
                           << "GroupBox1" << QRect() << "题";
    // The answer box, and the buttons with the grid, sit on the two sides of a splitter.
    QTest::newRow("GroupBox2") << "GroupBox2"
                               << "QGroupBox"
                               << "gridSplitter" << QRect() << "答案";
    QTest::newRow("memo1") << "memo1"
                           << "QPlainTextEdit"
                           << "GroupBox2" << QRect() << "答";
    QTest::newRow("GroupBox5") << "GroupBox5"
                               << "QGroupBox"
                               << "gridPart" << QRect() << "";
    QTest::newRow("Button1") << "Button1"
                             << "QPushButton"
                             << "GroupBox5" << QRect(270, 16, 75, 25) << "添加添加";
    QTest::newRow("Button2") << "Button2"
                             << "QPushButton"
                             << "GroupBox5" << QRect(358, 16, 75, 25) << "确认修改";
    QTest::newRow("Button3") << "Button3"
                             << "QPushButton"
                             << "GroupBox5" << QRect(446, 16, 75, 25) << "删除选中";
    QTest::newRow("Button4") << "Button4"
                             << "QPushButton"
                             << "GroupBox5" << QRect(528, 16, 89, 25) << "清空编辑框";
    QTest::newRow("DBGrid1") << "DBGrid1"
                             << "QTableView"
                             << "gridPart" << QRect() << "";
}

void TestForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QWidget *control = m_editor.window->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    if (!place.isEmpty())
        QCOMPARE(control->geometry(), place);
    if (auto *box = qobject_cast<QGroupBox *>(control))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        QCOMPARE(button->text(), text);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        QCOMPARE(combo->currentText(), text);
    else if (auto *memo = qobject_cast<QPlainTextEdit *>(control))
        QCOMPARE(memo->toPlainText(), text);
    QVERIFY(control->isVisible());
}

void TestForm::bankPresets()
{
    QComboBox *bank = m_editor.bankBox();
    QVERIFY(bank->isEditable());
    const QStringList expected { "题库1", "题库2",  "题库3",  "题库4",  "题库5",  "题库6",
                                 "题库7", "单选题", "多选题", "填空题", "判断题", "简答题" };
    QStringList items;
    for (int i = 0; i < bank->count(); ++i)
        items.append(bank->itemText(i));
    QCOMPARE(items, expected);
    // The text is the current row's bank, shown with its question and answer.
    QCOMPARE(bank->currentText(), QStringLiteral("单选题"));
}

void TestForm::textBoxes_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("question box") << "Memo2";
    QTest::newRow("answer box") << "memo1";
}

void TestForm::textBoxes()
{
    QFETCH(QString, name);
    auto *memo = m_editor.window->findChild<QPlainTextEdit *>(name);
    QVERIFY(memo);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(!memo->isReadOnly());
    // It fills its group box.
    const QRect inside = memo->parentWidget()->contentsRect();
    QVERIFY(memo->geometry().width() >= inside.width() - 4);
}

void TestForm::resizingSharesTheHeight_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("as designed") << QSize(862, 555);
    QTest::newRow("taller and wider") << QSize(1100, 800);
    QTest::newRow("maximised on 1366 × 768") << QSize(1366, 705);
    QTest::newRow("shorter") << QSize(700, 500);
}

// At the designed size every part has its designed height. A taller window shares what it adds:
// half to the buttons with the grid (the buttons keep their height), a quarter to each text box.
// A shorter one takes it from the answer box, as the window always did.
void TestForm::resizingSharesTheHeight()
{
    QFETCH(QSize, size);
    QWidget *window = m_editor.window.get();
    window->resize(size);
    QCoreApplication::sendPostedEvents();
    window->layout()->activate();
    QCOMPARE(window->size(), size);

    const QStringList order { "GroupBox3", "GroupBox1", "GroupBox2", "GroupBox5", "DBGrid1" };
    // The splitter's handle lies between the answer box and the buttons.
    const int handle = window->findChild<QSplitter *>("gridSplitter")->handleWidth();
    const int added = qMax(0, size.height() - 555);
    const int missing = qMax(0, 555 - size.height());
    const QList<int> heights { 40, 167 + added / 4, 167 + added / 4 - missing, 46,
                               131 + added / 2 };
    int top = 0;
    for (int i = 0; i < order.size(); ++i) {
        auto *part = window->findChild<QWidget *>(order.at(i));
        QVERIFY(part);
        QCOMPARE(part->mapTo(window, QPoint(0, 0)).y(), top);
        QCOMPARE(part->width(), size.width());
        // Within a pixel, for the halves and quarters of odd heights.
        QVERIFY2(qAbs(part->height() - heights.at(i)) <= 1,
                 qPrintable(QStringLiteral("%1: %2, not %3")
                                .arg(order.at(i))
                                .arg(part->height())
                                .arg(heights.at(i))));
        if (added == 0)
            QCOMPARE(part->height(), heights.at(i));
        top += part->height() + (order.at(i) == "GroupBox2" ? handle : 0);
    }
    QCOMPARE(top, size.height());
    window->resize(862, 555);
    QCoreApplication::sendPostedEvents();
    window->layout()->activate();
}

void TestForm::gridColumns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("width"); // 0: as wide as its title; -1: what the others leave

    QTest::newRow("bank") << 0 << "所属题库" << 50;
    QTest::newRow("number") << 1 << "编号" << 30;
    QTest::newRow("question") << 2 << "题目" << 200;
    QTest::newRow("answer") << 3 << "答案" << 280;
    QTest::newRow("note") << 4 << "自我备注" << -1;
    QTest::newRow("count") << 5 << "标记次数" << 0;
}

// The designed widths, where what the columns hold fits in them; the count column as wide as its
// title, and the note filling the rest, so that every column is in sight.
void TestForm::gridColumns()
{
    QFETCH(int, column);
    QFETCH(QString, title);
    QFETCH(int, width);
    QTableView *grid = m_editor.grid();
    QCOMPARE(grid->model()->columnCount(), 6);
    QHeaderView *header = grid->horizontalHeader();
    QCOMPARE(header->visualIndex(column), column);
    QCOMPARE(grid->model()->headerData(column, Qt::Horizontal).toString(), title);
    if (width > 0)
        QCOMPARE(grid->columnWidth(column), width);
    else if (width == 0)
        QCOMPARE(grid->columnWidth(column), header->sectionSizeHint(column));
    else
        QCOMPARE(header->length(), grid->viewport()->width());
    QCOMPARE(header->sectionResizeMode(column), QHeaderView::Interactive);
}

void TestForm::gridSettings()
{
    QTableView *grid = m_editor.grid();
    QVERIFY(grid->horizontalHeader()->isVisible());
    QVERIFY(grid->verticalHeader()->isVisible());
    QVERIFY(grid->showGrid());
    QVERIFY(grid->tabKeyNavigation());
    QCOMPARE(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid->selectionMode(), QAbstractItemView::SingleSelection);
}

QTEST_MAIN(TestForm)
#include "tst_bankeditor_form.moc"
