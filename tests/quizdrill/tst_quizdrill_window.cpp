// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "reachable.h"
#include "tempdatabase.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLayout>
#include <QRawFont>
#include <QScopeGuard>
#include <QSet>
#include <QStyle>
#include <QTest>
#include <QTextLayout>

using quizdrilltest::DrillWindow;
using Action = DrillWindow::Action;

// The window as it opens: every control in its place with its text and state, the layout on
// resize, and the bank list filled when the window shows.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    // Each slot ending in _data fills a table, and QTest runs the slot of the same name without
    // that suffix once for each row of it.
    void controls_data();
    void controls();
    void caption();
    void fonts_data();
    void fonts();
    void resizeKeepsPanelAndBoxes_data();
    void resizeKeepsPanelAndBoxes();
    void smallestWindowKeepsEveryControl_data();
    void smallestWindowKeepsEveryControl();
    void lookBeforeADraw();
    void bankList_data();
    void bankList();
    void bankListFailureKeepsWindowUsable();
};

// Gives the text a learner sees on a control. Push and radio buttons both count as
// QAbstractButton. Any other kind, such as the two QFrame panels, yields "<no text>", which the
// control table expects for them.
static QString textOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(w))
        return memo->toPlainText();
    if (auto *box = qobject_cast<QGroupBox *>(w))
        return box->title();
    if (auto *combo = qobject_cast<QComboBox *>(w))
        return combo->currentText();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    return QStringLiteral("<no text>");
}

// One row for each named control, tagged with its object name. Every QPlainTextEdit and every
// control in the count bar starts hidden while its group box shows, and 出问题 and 看答案 start
// disabled.
void TestWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("place"); // null where the layout places the control
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("enabled");

    // Object, parent and class names are Latin-1 and the shown texts are UTF-8 literals, hence the
    // two conversions.
    auto row = [](const char *name, const char *parent, const char *kind, QRect place,
                  const char *text, bool hidden, bool enabled) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent)
                            << QString::fromLatin1(kind) << place << QString::fromUtf8(text)
                            << hidden << enabled;
    };
    row("Panel1", "TForm1", "QFrame", {}, "<no text>", false, true);
    row("Label1", "Panel1", "QLabel", { 16, 179, 153, 20 }, "共有题目：0", false, true);
    row("Label2", "Panel1", "QLabel", { 16, 215, 153, 20 }, "已答题目：0", false, true);
    row("Label3", "Panel1", "QLabel", { 16, 251, 153, 20 }, "还剩题目：0", false, true);
    row("Button1", "Panel1", "QPushButton", { 38, 284, 75, 25 }, "出问题", false, false);
    row("Button2", "Panel1", "QPushButton", { 38, 324, 75, 25 }, "看答案", false, false);
    row("Memo4", "Panel1", "QPlainTextEdit", { 16, 376, 145, 209 }, "", true, true);
    row("Panel2", "TForm1", "QFrame", {}, "<no text>", false, true);
    row("GroupBox5", "Panel2", "QGroupBox", {}, "设置题库", false, true);
    row("ComboBox1", "GroupBox5", "QComboBox", { 8, 16, 137, 21 }, "请选择题库", false, true);
    row("RadioButton1", "GroupBox5", "QRadioButton", { 153, 18, 113, 17 }, "题库中的所有题", false,
        true);
    row("RadioButton2", "GroupBox5", "QRadioButton", { 272, 18, 153, 17 }, "题库中标注的常错题",
        false, true);
    row("Button5", "GroupBox5", "QPushButton", { 430, 14, 75, 25 }, "确定", false, true);
    row("GroupBox1", "Panel2", "QGroupBox", {}, "题目", false, true);
    row("Memo1", "GroupBox1", "QPlainTextEdit", {}, "题目显示区", true, true);
    row("GroupBox2", "Panel2", "QGroupBox", {}, "答案", false, true);
    row("Memo2", "GroupBox2", "QPlainTextEdit", {}, "答案显示区", true, true);
    row("GroupBox3", "Panel2", "QGroupBox", {}, "备注", false, true);
    row("Memo3", "GroupBox3", "QPlainTextEdit", {}, "自我备注添加区", true, true);
    row("GroupBox4", "Panel2", "QGroupBox", {}, "错题次数标记：", false, true);
    row("Edit1", "GroupBox4", "QLineEdit", { 192, 15, 121, 19 }, "", true, true);
    row("Button3", "GroupBox4", "QPushButton", { 326, 11, 75, 25 }, "错题标注", true, true);
    row("Button4", "GroupBox4", "QPushButton", { 414, 11, 75, 25 }, "清除标注", true, true);
}

// Checks one table row on a fresh window. The parent is matched by object name, and the geometry
// only where the row gives a non-null rectangle.
void TestWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, place);

    testsupport::TempDatabase db; // empty: nothing for the bank list to change
    DrillWindow window(db);
    QWidget *control = window.control<QWidget>(qPrintable(name));
    QVERIFY2(control, qPrintable(name));
    // The class name must match exactly, so a subclass of the expected kind fails the row.
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QTEST(control->parentWidget()->objectName(), "parent");
    if (!place.isNull())
        QCOMPARE(control->geometry(), place);
    QTEST(textOf(control), "text");
    QTEST(control->isHidden(), "hidden");
    QTEST(control->isEnabled(), "enabled");
}

void TestWindow::caption()
{
    testsupport::TempDatabase db;
    DrillWindow window(db);
    QCOMPARE(window.form().windowTitle(),
             QStringLiteral("Tavrin自动出题软件 V1.0   --考试竞赛辅助背记助手软件"));
    // At start the scope is every question of the bank, not only the marked ones, and the bank
    // list can be typed into.
    QVERIFY(window.scopeButton(store::Scope::All)->isChecked());
    QVERIFY(!window.scopeButton(store::Scope::Marked)->isChecked());
    QVERIFY(window.banks()->isEditable());
    // The form's tips stay the first line; the key that presses the button follows.
    QCOMPARE(window.button(Action::Mark)->toolTip().section(u'\n', 0, 0),
             QStringLiteral("点1下标注增加1并自动更新。"));
    QCOMPARE(window.button(Action::ClearMark)->toolTip().section(u'\n', 0, 0),
             QStringLiteral("将标注置0"));
    for (QPlainTextEdit *box : { window.questionBox(), window.answerBox(), window.noteBox() })
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

// The window, Button1 and Edit1 use 11-pixel fonts, and the labels and text boxes use 16. The text
// boxes and Edit1 name the serif CJK face, and the rest name the sans face.
void TestWindow::fonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("song"); // the text-box face rather than the interface face
    QTest::newRow("window") << "TForm1" << 11 << false;
    QTest::newRow("Button1") << "Button1" << 11 << false;
    for (const char *label : { "Label1", "Label2", "Label3" })
        QTest::newRow(label) << label << 16 << false;
    for (const char *memo : { "Memo1", "Memo2", "Memo3" })
        QTest::newRow(memo) << memo << 16 << true;
    QTest::newRow("Edit1") << "Edit1" << 11 << true;
}

void TestWindow::fonts()
{
    QFETCH(QString, name);
    QFETCH(bool, song);
    testsupport::TempDatabase db;
    DrillWindow window(db);
    // The TForm1 row names the form itself, so it is used directly rather than looked up by name.
    QWidget *control = name == QLatin1String("TForm1") ? &window.form()
                                                       : window.control<QWidget>(qPrintable(name));
    QVERIFY(control);
    QTEST(control->font().pixelSize(), "pixelSize");
    const QStringList families = control->font().families();
    QVERIFY2(families.contains(song ? QStringLiteral("Noto Serif CJK SC")
                                    : QStringLiteral("Noto Sans CJK SC")),
             qPrintable(families.join(QLatin1Char(','))));
    // Where the Windows faces are missing, the Noto CJK family is what draws the text.
    QVERIFY2(QFontInfo(control->font()).family().contains(QLatin1String("Noto")),
             qPrintable(QFontInfo(control->font()).family()));
    // 𠀀 (CJK Extension B), which Noto CJK lacks, drawn by a face the control names, not as a
    // box.
    QTextLayout layout(QStringLiteral("一𠀀"), control->font());
    // The layout must be begun, given a line and ended before glyphRuns returns anything. One line
    // holds the whole string.
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // In UTF-16, "一" is one code unit at index 0 and "𠀀" is a surrogate pair at indexes 1 and 2,
    // so start 1 and length 2 select only the Extension B character.
    const QList<QGlyphRun> runs = layout.glyphRuns(1, 2);
    // A single run means a single font draws the whole character.
    QCOMPARE(runs.size(), 1);
    const QString drawnBy = runs.first().rawFont().familyName();
    QVERIFY2(families.contains(drawnBy), qPrintable(drawnBy));
    // Glyph index 0 is a font's missing-glyph box, so any 0 means the character was not really
    // drawn.
    QVERIFY(!runs.first().glyphIndexes().contains(0));
}

void TestWindow::resizeKeepsPanelAndBoxes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("as designed") << QSize(964, 593);
    QTest::newRow("larger") << QSize(1400, 900);
    QTest::newRow("smaller") << QSize(800, 560);
}

// The left panel stays 164 pixels wide at the window's right edge and full height, and the other
// panel takes the rest of the width.
void TestWindow::resizeKeepsPanelAndBoxes()
{
    QFETCH(QSize, size);
    testsupport::TempDatabase db;
    DrillWindow window(db);
    window.form().resize(size);
    // Posted resize events are delivered and the layout activated, so the geometry read below
    // reflects the new size.
    QCoreApplication::sendPostedEvents();
    window.form().layout()->activate();

    const QWidget *panel1 = window.control<QWidget>("Panel1");
    const QWidget *panel2 = window.control<QWidget>("Panel2");
    QCOMPARE(window.form().size(), size);
    QCOMPARE(panel1->width(), 164);
    QCOMPARE(panel1->height(), size.height());
    // QRect::right() is x + width − 1, so at 964 wide the panel's right edge is at 963.
    QCOMPARE(panel1->geometry().right(), size.width() - 1);
    QCOMPARE(panel2->width(), size.width() - 164);

    // -1 marks GroupBox1, the one box whose height is not fixed; the others add up to 49 + 191 +
    // 89 + 44 = 373.
    const int heights[] = { 49, -1, 191, 89, 44 }; // GroupBox5, 1, 2, 3, 4 from top to bottom
    const char *const boxes[] = { "GroupBox5", "GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4" };
    // The boxes stack with no gaps: each must start where the one above it ended.
    int top = panel2->contentsRect().top();
    int fixed = 0;
    for (int i = 0; i < 5; ++i) {
        const QWidget *box = window.control<QWidget>(boxes[i]);
        QCOMPARE(box->y(), top);
        if (heights[i] > 0) {
            QCOMPARE(box->height(), heights[i]);
            fixed += heights[i];
        }
        top += box->height();
    }
    QCOMPARE(top, panel2->contentsRect().bottom() + 1);
    // GroupBox1 takes what the fixed boxes leave. With a contents rectangle 593 high, that would
    // be 593 − 373 = 220.
    QCOMPARE(window.control<QWidget>("GroupBox1")->height(),
             panel2->contentsRect().height() - fixed);
}

void TestWindow::smallestWindowKeepsEveryControl_data()
{
    QTest::addColumn<bool>("revealed"); // the answer, the note and the count shown
    QTest::newRow("before a draw") << false;
    QTest::newRow("answer shown") << true;
}

// Made as small as it lets itself be (a small screen, a large scale): the boxes have given up
// height, and every control is still whole inside its box and the window.
void TestWindow::smallestWindowKeepsEveryControl()
{
    // Two questions, so after one draw the drill still has a question left.
    QFETCH(bool, revealed);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"));
    db.add(QStringLiteral("数学"), QStringLiteral("二加二"), QStringLiteral("四"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    window.draw();
    if (revealed)
        window.reveal();
    QWidget &form = window.form();
    // The smallest size the layout allows must lie below the designed 964 × 593 in both
    // directions, or the test would not shrink anything.
    const QSize smallest = form.minimumSizeHint();
    QVERIFY(smallest.width() < 964 && smallest.height() < 593);
    form.move(0, 0);
    form.resize(smallest);
    QCoreApplication::sendPostedEvents();
    form.layout()->activate();
    // The form must actually take that size rather than stay larger.
    QCOMPARE(form.size(), smallest);

    // An empty list passes. Otherwise each entry is printed on its own line in the failure
    // message.
    const QStringList problems = testsupport::unreachableControls(&form);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    // The bars keep their heights; the boxes gave theirs up, the question box first.
    QCOMPARE(window.control<QWidget>("GroupBox5")->height(), 49);
    QCOMPARE(window.control<QWidget>("GroupBox4")->height(), 44);
    QVERIFY(window.control<QWidget>("GroupBox2")->height() < 191);
    QVERIFY(window.control<QWidget>("GroupBox3")->height() < 89);
    // Each text box keeps at least one line of its own font's height.
    for (QPlainTextEdit *box : { window.questionBox(), window.answerBox(), window.noteBox() })
        QVERIFY2(box->height() >= box->fontMetrics().lineSpacing(), qPrintable(box->objectName()));
}

// Before a draw the empty boxes read as places for text, white in their frames, not as grey on
// grey; the count bar's frame stays clear of the window's bottom edge.
void TestWindow::lookBeforeADraw()
{
    // As the program draws itself.
    const QString style = QApplication::style()->name();
    // The scope guard puts the previous style back even when a failing check returns from the test
    // early.
    QApplication::setStyle(QStringLiteral("Windows"));
    const auto restore = qScopeGuard([&style] { QApplication::setStyle(style); });
    testsupport::TempDatabase db;
    DrillWindow window(db);
    QWidget &form = window.form();
    const QImage image = form.grab().toImage();
    const QColor base = form.palette().color(QPalette::Base);
    const QColor background = form.palette().color(QPalette::Window);
    // If the base and window colours were the same, the pixel checks below could not tell a text
    // area from the background.
    QVERIFY(base != background);

    for (QPlainTextEdit *box : { window.questionBox(), window.answerBox(), window.noteBox() }) {
        QVERIFY(box->isHidden());
        // A box's geometry is relative to its group box, so its centre is mapped into form
        // coordinates before the grabbed image is sampled.
        const QPoint middle = box->parentWidget()->mapTo(&form, box->geometry().center());
        QCOMPARE(image.pixelColor(middle), base);
    }
    const QWidget *countBar = window.control<QWidget>("GroupBox4");
    const QRect bar(countBar->mapTo(&form, QPoint(0, 0)), countBar->size());
    // The bottom two pixel rows of the count bar's rectangle, at its middle column, must show
    // window background, so its frame is drawn above them.
    for (int y = bar.bottom() - 1; y <= bar.bottom(); ++y)
        QCOMPARE(image.pixelColor(bar.center().x(), y), background);
}

// stored may repeat a bank, and items holds each distinct name once. With no rows the list is
// empty and shows its prompt; an empty bank name is a real item and can be the one shown.
void TestWindow::bankList_data()
{
    QTest::addColumn<QStringList>("stored"); // the bank of each row, in the order added
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("shown");

    QTest::newRow("three banks") << QStringList { "语文", "数学", "语文", "英语", "数学" }
                                 << QStringList { "数学", "英语", "语文" } << "数学";
    QTest::newRow("empty table") << QStringList {} << QStringList {} << "请选择题库";
    QTest::newRow("empty bank name")
        << QStringList { "历史", "" } << QStringList { "", "历史" } << "";
}

void TestWindow::bankList()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, items);
    testsupport::TempDatabase db;
    // add returns the new row's number, which must be positive.
    for (const QString &bank : stored)
        QVERIFY(db.add(bank, QStringLiteral("q")) > 0);
    // The store's own order, whatever it is, is the order of the list.
    QStringList order = db.open()->ListBankNames().value();
    // Only membership is checked against the table, because the order is whatever the store
    // returns.
    QCOMPARE(QSet<QString>(order.begin(), order.end()), QSet<QString>(items.begin(), items.end()));

    DrillWindow window(db);
    QStringList shownItems;
    for (int i = 0; i < window.banks()->count(); ++i)
        shownItems.append(window.banks()->itemText(i));
    QCOMPARE(shownItems, order);
    QTEST(window.banks()->currentText(), "shown");
    // The store's first bank is the one shown; with no banks the prompt stays.
    if (!order.isEmpty())
        QCOMPARE(window.banks()->currentText(), order.first());
    // Filling the list loads nothing, so neither drill button is enabled yet.
    QVERIFY(!window.button(Action::Draw)->isEnabled());
    QVERIFY(!window.button(Action::Reveal)->isEnabled());
    QVERIFY(window.messages.informed.isEmpty());
}

// The table is renamed so that listing the banks fails. The drill and form are built directly here
// so that the failure at show time goes to this test's own recorder.
void TestWindow::bankListFailureKeepsWindowUsable()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("q"));
    auto connection = db.open();
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 题 RENAME TO 旧题")));
    quizdrill::Drill drill(*connection, quizdrilltest::seededPicker(1));
    testsupport::RecordingMessages messages;
    quizdrill::TForm1 form(drill, messages);
    form.show();

    QCOMPARE(messages.informed.size(), 1);
    // The expected text is taken from a second call made while the table is still renamed, so the
    // message must be exactly the store's error text.
    const QString expected = connection->ListBankNames().error().text();
    QCOMPARE(messages.informed.first(), expected);
    auto *banks = form.findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    QCOMPARE(banks->count(), 0);

    // The learner can still type a bank name and press 确定.
    QVERIFY(db.execute(QStringLiteral("ALTER TABLE 旧题 RENAME TO 题")));
    // The field is cleared before typing so that the typed name is the whole text.
    banks->lineEdit()->clear();
    quizdrilltest::typeText(banks->lineEdit(), QStringLiteral("数学"));
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button5")), Qt::LeftButton);
    // After 确定 the typed bank is loaded and its one question is counted.
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("Label1"))->text(),
             QStringLiteral("共有题目：1"));
}

QTEST_MAIN(TestWindow)
#include "tst_quizdrill_window.moc"
