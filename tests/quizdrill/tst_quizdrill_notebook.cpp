// SPDX-License-Identifier: GPL-3.0-or-later
// The wrong-question notebook from the practice window: the right-click menu's entry (Ctrl+P)
// writes the loaded bank's marked questions into a PDF the learner picks.
#include "drillwindow.h"
#include "pdfreader.h"
#include "tempdatabase.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using quizdrilltest::DrillWindow;

// Stands in for the desktop's viewer: what it was asked to open.
class OpenedUrls : public QObject
{
    Q_OBJECT
public slots:
    // Records the URL instead of opening anything; it must stay a slot named open, because
    // offeredToOpen registers it with QDesktopServices by that name.
    void open(const QUrl &url) { urls.append(url); }

public:
    // Each URL handed to the handler, in order; offeredToOpen expects exactly the notebook's file
    // URL, or nothing when the offer is declined.
    QList<QUrl> urls;
};

// Each test builds its own temporary database and DrillWindow. The window's message stubs are
// filled beforehand with the files, numbers and answers the dialogs should return, and they record
// what was asked.
class TestDrillNotebook : public QObject
{
    Q_OBJECT
private slots:
    void offeredOnceABankIsLoaded();
    void writesTheLoadedBank();
    void replacesOnlyWhatTheDialogAsked();
    void cancelledDialogWritesNothing();
    void bankWithoutMarks();
    void failureIsSaid();
    void buttonInSight();
    void leastCountChosen_data();
    void leastCountChosen();
    void offeredToOpen_data();
    void offeredToOpen();

private:
    // The menu's entry, as a right-click on the window shows it.
    static QAction *notebookAction(DrillWindow &window)
    {
        // Found by the start of its text among the form's own actions; nullptr when no entry
        // matches, which callers check before use.
        for (QAction *action : window.form().actions()) {
            if (action->text().startsWith(QStringLiteral("错题本")))
                return action;
        }
        return nullptr;
    }
    // Ctrl+P, wherever the focus is, then waits for the file. The window's shortcut works only
    // in the active window: after a notebook that took long enough for its progress box to show,
    // no window is active until the window is activated again (a window manager would do it).
    static bool pressCtrlP(DrillWindow &window)
    {
        // The shortcut only fires in the active window, so activation comes first; without it the
        // key press would silently do nothing and the wait below would pass at once.
        if (!window.activate())
            return false;
        QWidget *focused = QApplication::focusWidget();
        // With no widget focused, the key goes to the form itself, so the shortcut is still tried.
        QTest::keyClick(focused ? focused : &window.form(), Qt::Key_P, Qt::ControlModifier);
        // Returns true at once when nothing was started, as with a disabled entry; false only if
        // writing is still going after 60 seconds.
        return QTest::qWaitFor([&] { return !window.form().isWritingNotebook(); }, 60000);
    }
    // In a fresh database the rows get numbers 1 to 4, as leastCountChosen relies on: 数学 questions
    // 1 and 2 are marked with counts 2 and 5, question 3 has no count.
    static void addMarked(const testsupport::TempDatabase &db)
    {
        db.add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"),
               QStringLiteral("别忘了进位"), QStringLiteral("2"));
        db.add(QStringLiteral("数学"), QStringLiteral("二加二"), QStringLiteral("四"), std::nullopt,
               QStringLiteral("5"));
        // No count, so never marked: it must stay out of every notebook.
        db.add(QStringLiteral("数学"), QStringLiteral("三加三"), QStringLiteral("六"));
        // The highest count of all, but in another bank, so it shows that only the loaded bank is
        // written.
        db.add(QStringLiteral("语文"), QStringLiteral("别的题库"), QString(), std::nullopt,
               QStringLiteral("9"));
    }
};

void TestDrillNotebook::offeredOnceABankIsLoaded()
{
    testsupport::TempDatabase db;
    addMarked(db);
    DrillWindow window(db);
    QVERIFY(window.activate());
    QAction *action = notebookAction(window);
    QVERIFY(action);
    // With this policy a right-click shows the form's actions as the menu, which is how the
    // notebook entry is offered.
    QCOMPARE(window.form().contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    QVERIFY(!action->isEnabled());
    // Before a load, Ctrl+P asks nothing.
    QVERIFY(pressCtrlP(window));
    QVERIFY(window.messages.askedFile.isEmpty());
    window.load(QStringLiteral("数学"));
    QVERIFY(action->isEnabled());
}

void TestDrillNotebook::writesTheLoadedBank()
{
    testsupport::TempDatabase db;
    addMarked(db);
    QTemporaryDir out;
    DrillWindow window(db);
    QVERIFY(window.activate());
    // The marked scope drills fewer questions; the notebook still holds every marked one.
    window.load(QStringLiteral("数学"), store::Scope::Marked);
    window.draw();
    const QString pdf = out.filePath(QStringLiteral("我的错题.pdf"));
    // The stubbed file dialog returns this path, so the notebook is written there without a real
    // dialog.
    window.messages.chosenFiles = { pdf };
    QVERIFY(pressCtrlP(window));

    QCOMPARE(window.messages.askedFile.size(), 1);
    // The second recorded field of the file question is the suggested name, built from the bank's
    // name.
    QVERIFY(window.messages.askedFile.first().at(1).endsWith(QStringLiteral("错题本-数学.pdf")));
    // Said with the offer to open it, declined here.
    QCOMPARE(window.messages.informed, QStringList());
    QCOMPARE(window.messages.asked.size(), 1);
    const QString said = window.messages.asked.first().text;
    QVERIFY2(said.contains(QStringLiteral("已把 2 道错题")), qPrintable(said));
    QVERIFY(said.contains(pdf));
    const QString text = testsupport::PdfReader(pdf).text();
    // Question 2, marked 5 times, comes before question 1, marked twice.
    QCOMPARE(testsupport::notebookNumbers(text), (QList<qint64> { 2, 1 }));
    QVERIFY(text.contains(QStringLiteral("别忘了进位")));
    QVERIFY(!text.contains(QStringLiteral("别的题库")));
    // The progress box is gone before the message comes, not left behind it.
    QVERIFY(!window.form().findChild<QProgressDialog *>());
    // The drill goes on where it was.
    QVERIFY(window.button(DrillWindow::Action::Reveal)->isEnabled());
}

void TestDrillNotebook::replacesOnlyWhatTheDialogAsked()
{
    testsupport::TempDatabase db;
    addMarked(db);
    QTemporaryDir out;
    const QString chosen = out.filePath(QStringLiteral("旧.pdf"));
    const QString unnamed = out.filePath(QStringLiteral("无后缀"));
    // Both paths are first filled with the bytes "old", so a replaced file can be told from a kept
    // one.
    for (const QString &path : { chosen, unnamed + QStringLiteral(".pdf") }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    }
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));

    // The file dialog asked about this one: it is replaced.
    window.messages.chosenFiles = { chosen };
    QVERIFY(pressCtrlP(window));
    // The old three bytes are replaced by a real PDF of two pages.
    QCOMPARE(testsupport::PdfReader(chosen).pages(), 2);

    // The name with .pdf added was never asked about: kept, and said so.
    window.messages.informed.clear();
    window.messages.chosenFiles = { unnamed };
    // The path has no suffix, so ".pdf" is added, and that name collides with an existing file the
    // dialog never confirmed; it is refused rather than overwritten.
    QVERIFY(pressCtrlP(window));
    QCOMPARE(window.messages.informed.size(), 1);
    QVERIFY2(window.messages.informed.first().startsWith(QStringLiteral("错题本没有写出。\n")),
             qPrintable(window.messages.informed.first()));
    QFile kept(unnamed + QStringLiteral(".pdf"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
    // Still exactly the two original files: the refused write leaves no partial or temporary file
    // in the folder.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestDrillNotebook::cancelledDialogWritesNothing()
{
    testsupport::TempDatabase db;
    addMarked(db);
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));
    // No chosen file was set, so the stubbed dialog returns none, as a cancel does.
    QVERIFY(pressCtrlP(window));
    QCOMPARE(window.messages.askedFile.size(), 1);
    QCOMPARE(window.messages.informed, QStringList());
}

void TestDrillNotebook::bankWithoutMarks()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));
    QVERIFY(pressCtrlP(window));
    // With no marked question the file dialog is never shown; the message names the bank.
    QVERIFY(window.messages.askedFile.isEmpty());
    QCOMPARE(window.messages.informed,
             QStringList { QStringLiteral("题库“数学”中没有标记为错题的题。") });
}

void TestDrillNotebook::failureIsSaid()
{
    testsupport::TempDatabase db;
    addMarked(db);
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));
    // The parent folder does not exist, so the write must fail and the reason must reach the
    // learner.
    const QString missing = db.dir() + QStringLiteral("/没有这个文件夹/x.pdf");
    window.messages.chosenFiles = { missing };
    QVERIFY(pressCtrlP(window));
    QCOMPARE(window.messages.informed.size(), 1);
    const QStringList lines = window.messages.informed.first().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("错题本没有写出。"));
    QVERIFY2(lines.at(1).contains(QStringLiteral("不存在")), qPrintable(lines.at(1)));
    // The entry stays enabled after a failure, so the learner can try again with another path.
    QVERIFY(notebookAction(window)->isEnabled());
}

void TestDrillNotebook::buttonInSight()
{
    testsupport::TempDatabase db;
    addMarked(db);
    QTemporaryDir out;
    DrillWindow window(db);
    auto *button = window.control<QPushButton>("notebookButton");
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("错题本…"));
    QVERIFY(!button->isEnabled());
    // In the free space of the right-hand panel, beneath the drill's buttons and clear of them.
    const QWidget *panel = window.control<QWidget>("Panel1");
    QCOMPARE(button->parentWidget(), panel);
    // The button lies wholly inside the panel, from its origin to its size, so none of it is cut
    // off.
    QVERIFY(QRect(QPoint(), panel->size()).contains(button->geometry()));
    for (const char *other : { "Label1", "Label2", "Label3", "Button1", "Button2" })
        QVERIFY2(!button->geometry().intersects(window.control<QWidget>(other)->geometry()), other);
    QVERIFY(button->y() > window.button(DrillWindow::Action::Reveal)->geometry().bottom());

    window.load(QStringLiteral("数学"));
    QVERIFY(button->isEnabled());
    const QString pdf = out.filePath(QStringLiteral("错题.pdf"));
    window.messages.chosenFiles = { pdf };
    // The button is clicked directly rather than through Ctrl+P, so the wait for writing is done
    // here.
    window.click(button);
    QVERIFY(QTest::qWaitFor([&] { return !window.form().isWritingNotebook(); }, 60000));
    QCOMPARE(window.messages.askedFile.size(), 1);
    QCOMPARE(testsupport::notebookNumbers(testsupport::PdfReader(pdf).text()),
             (QList<qint64> { 2, 1 }));
}

void TestDrillNotebook::leastCountChosen_data()
{
    QTest::addColumn<QStringList>("counts"); // of the bank's three questions, numbered 1 to 3
    QTest::addColumn<int>("answer"); // the least count picked; -1 cancels
    QTest::addColumn<int>("most"); // the largest the dialog offers; 0: not asked at all
    QTest::addColumn<QList<qint64>>("printed");
    QTest::addColumn<QString>("outcome"); // what the dialog says the answer gives

    const QStringList counts { "2", "5", "0" };
    QTest::newRow("every marked one")
        << counts << 1 << 5 << QList<qint64> { 2, 1 } << QStringLiteral("将收录 2 道错题。");
    // Only question 2, with 5 marks, reaches 3.
    QTest::newRow("at least 3") << counts << 3 << 5 << QList<qint64> { 2 }
                                << QStringLiteral("将收录 1 道错题。");
    QTest::newRow("the most marked")
        << counts << 5 << 5 << QList<qint64> { 2 } << QStringLiteral("将收录 1 道错题。");
    QTest::newRow("cancelled") << counts << -1 << 5 << QList<qint64> {} << QString();
    // A count of "x" is not taken as a mark, so only questions 2 and 1 count and the highest on
    // offer is 3, not 5.
    QTest::newRow("a count that is no number")
        << QStringList { "x", "3", "0" } << 2 << 3 << QList<qint64> { 2 }
        << QStringLiteral("将收录 1 道错题。");
    // When the highest count is 1 there is no choice to make: the dialog is skipped, the 0 here is
    // never read, and equal counts print in question order.
    QTest::newRow("marked once each: nothing to choose")
        << QStringList { "1", "1", "0" } << 0 << 0 << QList<qint64> { 1, 2 } << QString();
}

void TestDrillNotebook::leastCountChosen()
{
    QFETCH(QStringList, counts);
    QFETCH(int, answer);
    QFETCH(int, most);
    QFETCH(QList<qint64>, printed);
    testsupport::TempDatabase db;
    for (int i = 0; i < counts.size(); ++i)
        QCOMPARE(db.add(QStringLiteral("数学"), QStringLiteral("题%1").arg(i + 1), QString(),
                        std::nullopt, counts.at(i)),
                 qint64(i + 1));
    db.add(QStringLiteral("语文"), QStringLiteral("别的题库"), QString(), std::nullopt,
           QStringLiteral("9"));
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("错题.pdf"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));
    // One reply queued for the number dialog; nullopt acts as its cancel.
    window.messages.numbers = { answer < 0 ? std::nullopt : std::optional<int>(answer) };
    window.messages.chosenFiles = { pdf };
    QVERIFY(pressCtrlP(window));

    if (most == 0) {
        QCOMPARE(window.messages.askedNumbers.size(), 0);
    } else {
        QCOMPARE(window.messages.askedNumbers.size(), 1);
        const desktop::NumberQuestion &asked = window.messages.askedNumbers.first();
        // The offered range runs from 1 to the bank's highest count, starting at 1, so accepting
        // it unchanged takes every marked question.
        QCOMPARE(asked.minimum, 1);
        QCOMPARE(asked.maximum, most);
        QCOMPARE(asked.value, 1);
        QVERIFY2(asked.label.startsWith(
                     QStringLiteral("题库“数学”中有 2 道错题，最多的标记了 %1 次。").arg(most)),
                 qPrintable(asked.label));
        // The outcome line is only recorded for a picked value, so it is not checked on cancel.
        if (answer > 0)
            QTEST(window.messages.askedNumberOutcomes.first(), "outcome");
    }
    // A cancelled count ends everything: no file dialog is shown and no file is written.
    if (answer < 0) {
        QVERIFY(window.messages.askedFile.isEmpty());
        QVERIFY(!QFile::exists(pdf));
        return;
    }
    QCOMPARE(testsupport::notebookNumbers(testsupport::PdfReader(pdf).text()), printed);
}

void TestDrillNotebook::offeredToOpen_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("打开") << true;
    QTest::newRow("关闭") << false;
}

// The desktop's viewer is asked through Qt's handler of file: URLs, which the test takes over.
void TestDrillNotebook::offeredToOpen()
{
    QFETCH(bool, open);
    testsupport::TempDatabase db;
    addMarked(db);
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("错题.pdf"));
    OpenedUrls viewer;
    // From here on, opening any file: URL through QDesktopServices reaches viewer.open instead of
    // the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &viewer, "open");
    const auto restore
        = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));
    window.messages.chosenFiles = { pdf };
    // The stubbed confirmation returns this answer, standing for the learner pressing Open or
    // closing the box.
    window.messages.answers = { open };
    QVERIFY(pressCtrlP(window));

    QCOMPARE(window.messages.asked.size(), 1);
    const desktop::Confirmation &offer = window.messages.asked.first();
    QVERIFY(offer.buttons.testFlag(QMessageBox::Open));
    QCOMPARE(offer.accept, QMessageBox::Open);
    // Open is offered and is the accepting button, but it is not the default, so pressing Enter
    // dismisses the box without opening the file.
    QVERIFY(offer.defaultButton != QMessageBox::Open);
    QVERIFY(offer.text.startsWith(QStringLiteral("已把 2 道错题写入错题本")));
    QCOMPARE(viewer.urls, open ? QList<QUrl> { QUrl::fromLocalFile(pdf) } : QList<QUrl> {});
    QCOMPARE(window.messages.informed, QStringList());
}

// Creates the QApplication the windows and key presses need, then runs the slots above in their
// declared order.
QTEST_MAIN(TestDrillNotebook)
#include "tst_quizdrill_notebook.moc"
