#include "drillwindow.h"
#include "tempdatabase.h"
#include "writelog.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using quizdrilltest::DrillWindow;

namespace {
// A window with a drawn and revealed question, so every box and button is on screen.
struct Revealed
{
    Revealed()
        : number(db.add(QStringLiteral("数学"), QStringLiteral("题"), QStringLiteral("答"),
                        QStringLiteral("注"), QStringLiteral("2")))
        , log(db)
        , window(db)
    {
        window.load(QStringLiteral("数学"));
        window.draw();
        window.reveal();
    }

    testsupport::TempDatabase db;
    qint64 number;
    quizdrilltest::WriteLog log;
    DrillWindow window;
};
} // namespace

// The keys of the practice window: Tab leaves the multi-line boxes, Ctrl+Tab types a tab, Enter
// presses the focused button.
class TestKeyboard : public QObject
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

void TestKeyboard::tabLeavesTheBox_data()
{
    QTest::addColumn<int>("memo");
    QTest::addColumn<bool>("backwards"); // Shift+Tab
    for (int memo : { 1, 2, 3 }) {
        QTest::addRow("Memo%d, Tab", memo) << memo << false;
        QTest::addRow("Memo%d, Shift+Tab", memo) << memo << true;
    }
}

void TestKeyboard::tabLeavesTheBox()
{
    QFETCH(int, memo);
    QFETCH(bool, backwards);
    Revealed fixture;
    DrillWindow &window = fixture.window;
    QVERIFY(window.activate());
    QPlainTextEdit *box = window.memo(memo);
    const QString before = box->toPlainText();
    box->setFocus();
    QVERIFY(box->hasFocus());

    if (backwards)
        QTest::keyClick(box, Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(box, Qt::Key_Tab);

    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QVERIFY2(focused != box, qPrintable(focused->objectName()));
    QVERIFY(window.form().isAncestorOf(focused));
    QCOMPARE(box->toPlainText(), before);
    QVERIFY(fixture.log.writes().isEmpty());
    QVERIFY(window.messages.informed.isEmpty());
}

void TestKeyboard::ctrlTabTypesATab_data()
{
    QTest::addColumn<int>("memo");
    for (int memo : { 1, 2, 3 })
        QTest::addRow("Memo%d", memo) << memo;
}

void TestKeyboard::ctrlTabTypesATab()
{
    QFETCH(int, memo);
    Revealed fixture;
    DrillWindow &window = fixture.window;
    QVERIFY(window.activate());
    QPlainTextEdit *box = window.memo(memo);
    const QString before = box->toPlainText();
    box->setFocus();
    box->moveCursor(QTextCursor::End);

    QTest::keyClick(box, Qt::Key_Tab, Qt::ControlModifier);

    QCOMPARE(box->toPlainText(), before + QLatin1Char('\t'));
    QVERIFY(box->hasFocus());
    // The note box stores it as any typed character; the other boxes store nothing.
    if (memo == 3)
        QCOMPARE(quizdrilltest::storedRow(fixture.db, fixture.number)->note,
                 store::Text(before + QLatin1Char('\t')));
    else
        QVERIFY(fixture.log.writes().isEmpty());
}

void TestKeyboard::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("count"); // the count shown after the press
    // Button5 loads again, which clears the count box; Button1 draws the next, here none.
    QTest::newRow("确定, Return") << 5 << int(Qt::Key_Return) << QString();
    QTest::newRow("出问题, keypad Enter") << 1 << int(Qt::Key_Enter) << QStringLiteral("2");
    QTest::newRow("错题标注, Return") << 3 << int(Qt::Key_Return) << QStringLiteral("3");
    QTest::newRow("错题标注, keypad Enter") << 3 << int(Qt::Key_Enter) << QStringLiteral("3");
    QTest::newRow("清除标注, Return") << 4 << int(Qt::Key_Return) << QStringLiteral("0");
}

void TestKeyboard::enterPressesTheFocusedButton()
{
    QFETCH(int, button);
    QFETCH(int, key);
    Revealed fixture;
    DrillWindow &window = fixture.window;
    if (button == 1) {
        // Drawing needs a question left: load again, then press 出问题 with the key.
        window.load(QStringLiteral("数学"));
        QCOMPARE(window.counters(), std::make_pair(0, 1));
    }
    QVERIFY(window.activate());
    QPushButton *pressed = window.button(button);
    QVERIFY(pressed->isEnabled());
    pressed->setFocus();
    QVERIFY(pressed->hasFocus());
    QSignalSpy clicked(pressed, &QPushButton::clicked);

    const Qt::KeyboardModifiers modifiers
        = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(pressed, Qt::Key(key), modifiers);

    QCOMPARE(clicked.count(), 1);
    QTEST(window.count()->text(), "count");
    if (button == 5 || button == 1)
        QCOMPARE(window.counters(), button == 5 ? std::make_pair(0, 1) : std::make_pair(1, 0));
    else
        QTEST(quizdrilltest::storedRow(fixture.db, fixture.number)->count.value_or(QString()),
              "count");
}

QTEST_MAIN(TestKeyboard)
#include "tst_quizdrill_keyboard.moc"
