// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's window on a small screen at twice the scale: every control stays in sight or can
// be scrolled into it, and is photographed as the user sees it.
#include "reachable.h"
#include "recordingmessages.h"
#include "tempdatabase.h"
#include "tform1.h"
#include "virtualscreen.h"

#include "bankeditor/recordeditor.h"

#include "desktop/application.h"
#include "desktop/screenfit.h"

#include <QDir>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {
testsupport::VirtualScreen *g_screen = nullptr;
}

class TestEditorScale : public QObject
{
    Q_OBJECT

private slots:
    void everyControlReachable();
};

void TestEditorScale::everyControlReachable()
{
    if (!g_screen->isValid())
        QSKIP(qPrintable(g_screen->failure()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);

    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("单选题"), QStringLiteral("中国古代四大发明是哪四项？"),
           QStringLiteral("造纸术、印刷术、火药、指南针"));
    auto editor = bankeditor::RecordEditor::openForLoading(db.settings());
    QVERIFY2(editor.ok(), qPrintable(editor.ok() ? QString() : editor.error().text()));
    testsupport::RecordingMessages messages;
    bankeditor::TForm1 window(*editor.value(), messages);
    desktop::ScreenFit fit(&window);
    fit.show();
    editor.value()->startLoading();
    QVERIFY(QTest::qWaitForWindowExposed(fit.topLevel()));
    QVERIFY(QTest::qWaitFor([&] { return !editor.value()->isLoading(); }, 20000));
    // 870 × 589 at twice the scale is 1740 × 1178 pixels: it must scroll on 1366 × 768.
    QVERIFY(fit.scrolled());

    const QStringList problems = testsupport::unreachableControls(&window);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    auto *scroll = static_cast<QScrollArea *>(fit.topLevel());
    scroll->horizontalScrollBar()->setValue(0);
    scroll->verticalScrollBar()->setValue(0);
    QTest::qWait(500); // let the X server draw before the photograph
    QVERIFY(
        g_screen->screenshot(QDir::current().filePath(QStringLiteral("bankeditor-scale2.png"))));
}

int main(int argc, char **argv)
{
    // The screen of a small laptop, at the scale of a high-resolution one.
    testsupport::VirtualScreen screen(QSize(1366, 768));
    g_screen = &screen;
    if (screen.isValid()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", screen.display().toLatin1());
    }
    qputenv("QT_SCALE_FACTOR", "2");
    desktop::Application app(argc, argv, QStringLiteral("Tavrin题库制作"));
    TestEditorScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bankeditor_scale.moc"
