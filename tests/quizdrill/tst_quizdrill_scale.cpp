// SPDX-License-Identifier: GPL-3.0-or-later
// The practice window on a small screen at twice the scale: every control stays in sight or can
// be scrolled into it, and is photographed as the learner sees it.
#include "drill.h"
#include "reachable.h"
#include "recordingmessages.h"
#include "tempdatabase.h"
#include "tform1.h"
#include "virtualscreen.h"

#include "desktop/application.h"
#include "desktop/screenfit.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace {
testsupport::VirtualScreen *g_screen = nullptr;
}

class TestDrillScale : public QObject
{
    Q_OBJECT

private slots:
    void everyControlReachable();
};

void TestDrillScale::everyControlReachable()
{
    if (!g_screen->isValid())
        QSKIP(qPrintable(g_screen->failure()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);

    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("中国历史常识"), QStringLiteral("中国古代四大发明是哪四项？"),
           QStringLiteral("造纸术\n印刷术\n火药\n指南针"));
    auto store = db.open();
    QVERIFY(store);
    quizdrill::Drill drill(*store);
    testsupport::RecordingMessages messages;
    quizdrill::TForm1 form(drill, messages);
    desktop::ScreenFit fit(&form);
    fit.show();
    QVERIFY(QTest::qWaitForWindowExposed(fit.topLevel()));
    // 972 × 631 at twice the scale is 1944 × 1262 pixels: it must scroll on 1366 × 768.
    QVERIFY(fit.scrolled());

    // Every control on screen, as after 看答案.
    for (const char *button : { "Button5", "Button1", "Button2" }) {
        auto *b = form.findChild<QPushButton *>(QLatin1String(button));
        QVERIFY(b && b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QVERIFY(form.findChild<QPlainTextEdit *>(QStringLiteral("Memo3"))->isVisible());

    const QStringList problems = testsupport::unreachableControls(&form);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // Scrolled back to the top left, as the window opens.
    auto *scroll = static_cast<QScrollArea *>(fit.topLevel());
    scroll->horizontalScrollBar()->setValue(0);
    scroll->verticalScrollBar()->setValue(0);
    QTest::qWait(500); // let the X server draw before the photograph
    QVERIFY(g_screen->screenshot(QDir::current().filePath(QStringLiteral("quizdrill-scale2.png"))));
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
    // As the program starts: its title, translations, fonts and style.
    desktop::Application app(argc, argv, QStringLiteral("Tavrin出题系统"));
    QApplication::setStyle(QStringLiteral("Windows"));
    TestDrillScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quizdrill_scale.moc"
