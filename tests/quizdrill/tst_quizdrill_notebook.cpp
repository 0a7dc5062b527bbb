// SPDX-License-Identifier: GPL-3.0-or-later
// The wrong-question notebook from the practice window: the right-click menu's entry (Ctrl+P)
// writes the loaded bank's marked questions into a PDF the learner picks.
#include "drillwindow.h"
#include "pdfreader.h"
#include "tempdatabase.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>

using quizdrilltest::DrillWindow;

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

private:
    // The menu's entry, as a right-click on the window shows it.
    static QAction *notebookAction(DrillWindow &window)
    {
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
        if (!window.activate())
            return false;
        QWidget *focused = QApplication::focusWidget();
        QTest::keyClick(focused ? focused : &window.form(), Qt::Key_P, Qt::ControlModifier);
        return QTest::qWaitFor([&] { return !window.form().isWritingNotebook(); }, 60000);
    }
    static void addMarked(const testsupport::TempDatabase &db)
    {
        db.add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"),
               QStringLiteral("别忘了进位"), QStringLiteral("2"));
        db.add(QStringLiteral("数学"), QStringLiteral("二加二"), QStringLiteral("四"), std::nullopt,
               QStringLiteral("5"));
        db.add(QStringLiteral("数学"), QStringLiteral("三加三"), QStringLiteral("六"));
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
    window.messages.chosenFiles = { pdf };
    QVERIFY(pressCtrlP(window));

    QCOMPARE(window.messages.askedFile.size(), 1);
    QVERIFY(window.messages.askedFile.first().at(1).endsWith(QStringLiteral("错题本-数学.pdf")));
    QCOMPARE(window.messages.informed.size(), 1);
    QVERIFY2(window.messages.informed.first().contains(QStringLiteral("已把 2 道错题")),
             qPrintable(window.messages.informed.first()));
    QVERIFY(window.messages.informed.first().contains(pdf));
    const QString text = testsupport::PdfReader(pdf).text();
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
    QCOMPARE(testsupport::PdfReader(chosen).pages(), 2);

    // The name with .pdf added was never asked about: kept, and said so.
    window.messages.informed.clear();
    window.messages.chosenFiles = { unnamed };
    QVERIFY(pressCtrlP(window));
    QCOMPARE(window.messages.informed.size(), 1);
    QVERIFY2(window.messages.informed.first().startsWith(QStringLiteral("错题本没有写出。\n")),
             qPrintable(window.messages.informed.first()));
    QFile kept(unnamed + QStringLiteral(".pdf"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestDrillNotebook::cancelledDialogWritesNothing()
{
    testsupport::TempDatabase db;
    addMarked(db);
    DrillWindow window(db);
    QVERIFY(window.activate());
    window.load(QStringLiteral("数学"));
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
    const QString missing = db.dir() + QStringLiteral("/没有这个文件夹/x.pdf");
    window.messages.chosenFiles = { missing };
    QVERIFY(pressCtrlP(window));
    QCOMPARE(window.messages.informed.size(), 1);
    const QStringList lines = window.messages.informed.first().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), QStringLiteral("错题本没有写出。"));
    QVERIFY2(lines.at(1).contains(QStringLiteral("不存在")), qPrintable(lines.at(1)));
    QVERIFY(notebookAction(window)->isEnabled());
}

QTEST_MAIN(TestDrillNotebook)
#include "tst_quizdrill_notebook.moc"
