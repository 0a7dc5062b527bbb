// SPDX-License-Identifier: GPL-3.0-or-later
// The practice window on a screen too small for it: a small laptop at twice the scale, or a
// netbook's 1024 × 600 (QUIZ_SCREEN_WIDTH, QUIZ_SCREEN_HEIGHT, QUIZ_SCALE say which). Its boxes
// give up height so that every control is in sight as it opens, the rest scrolls, and whatever
// takes the focus is scrolled into sight; photographed as the learner sees it.
#include "reachable.h"
#include "recordingmessages.h"
#include "tempdatabase.h"
#include "tform1.h"
#include "virtualscreen.h"

#include "quizdrill/drill.h"

#include "desktop/application.h"
#include "desktop/screenfit.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <memory>

#ifndef QUIZ_SCREEN_WIDTH
#define QUIZ_SCREEN_WIDTH 1366
#define QUIZ_SCREEN_HEIGHT 768
#define QUIZ_SCALE 2
#endif

namespace {
testsupport::VirtualScreen *g_screen = nullptr;

// The practice window as the program shows it, on a bank of three questions.
struct ShownWindow
{
    ShownWindow()
    {
        for (int i = 1; i <= 3; ++i)
            db.add(QStringLiteral("中国历史常识"),
                   QStringLiteral("第%1题：中国古代四大发明是哪四项？").arg(i),
                   QStringLiteral("造纸术\n印刷术\n火药\n指南针"));
        store = db.open();
        drill = std::make_unique<quizdrill::Drill>(*store);
        form = std::make_unique<quizdrill::TForm1>(*drill, messages);
        fit = std::make_unique<desktop::ScreenFit>(form.get(),
                                                   desktop::ScreenFit::Shrink::ToMinimum);
        fit->show();
    }

    template<typename T> T *control(const char *name) const
    {
        return form->findChild<T *>(QLatin1String(name));
    }
    QScrollArea *scroll() const { return static_cast<QScrollArea *>(fit->topLevel()); }

    // The part of the control the learner must see: all of it where it fits the view, else the
    // line with the text cursor; of a label, its text.
    QRect needed(QWidget *control) const
    {
        QRect part = control->rect();
        if (const auto *label = qobject_cast<const QLabel *>(control))
            part.setSize(label->sizeHint().boundedTo(part.size()));
        const QSize view = scroll()->viewport()->size();
        if (part.width() > view.width() || part.height() > view.height())
            part = control->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        return QRect(control->mapTo(scroll()->viewport(), part.topLeft()), part.size());
    }
    bool inSight(QWidget *control) const
    {
        return scroll()->viewport()->rect().contains(needed(control));
    }

    testsupport::TempDatabase db;
    std::unique_ptr<store::QuestionStore> store;
    std::unique_ptr<quizdrill::Drill> drill;
    testsupport::RecordingMessages messages;
    std::unique_ptr<quizdrill::TForm1> form;
    std::unique_ptr<desktop::ScreenFit> fit;
};

QString sizeText()
{
    return QStringLiteral("%1×%2 at %3×")
        .arg(QUIZ_SCREEN_WIDTH)
        .arg(QUIZ_SCREEN_HEIGHT)
        .arg(QUIZ_SCALE);
}
} // namespace

class TestDrillScale : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void everyControlReachable();
    void everyControlInSightAsItOpens();
    void focusStaysInSight_data();
    void focusStaysInSight();
};

void TestDrillScale::init()
{
    if (!g_screen->isValid())
        QSKIP(qPrintable(g_screen->failure()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), qreal(QUIZ_SCALE));
}

void TestDrillScale::everyControlReachable()
{
    ShownWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(shown.fit->topLevel()));
    // The window's 964 × 593 and its frame do not fit: it must scroll.
    QVERIFY(shown.fit->scrolled());

    // Every control on screen, as after 看答案.
    for (const char *button : { "Button5", "Button1", "Button2" }) {
        auto *b = shown.control<QPushButton>(button);
        QVERIFY(b && b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
    }
    QVERIFY(shown.control<QPlainTextEdit>("Memo3")->isVisible());

    const QStringList problems = testsupport::unreachableControls(shown.form.get());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // Scrolled back to the top left, as the window opens.
    shown.scroll()->horizontalScrollBar()->setValue(0);
    shown.scroll()->verticalScrollBar()->setValue(0);
    QTest::qWait(500); // let the X server draw before the photograph
    const QString photo = QUIZ_SCALE == 2
        ? QStringLiteral("quizdrill-scale2.png")
        : QStringLiteral("quizdrill-%1x%2.png").arg(QUIZ_SCREEN_WIDTH).arg(QUIZ_SCREEN_HEIGHT);
    QVERIFY(g_screen->screenshot(QDir::current().filePath(photo)));
}

// No control waits below the fold or past the right edge: the count bar and its buttons, the
// counters and 出问题/看答案 are all there without a scroll, the boxes having given up height.
void TestDrillScale::everyControlInSightAsItOpens()
{
    ShownWindow shown;
    QVERIFY(QTest::qWaitForWindowExposed(shown.fit->topLevel()));
    for (const char *button : { "Button5", "Button1", "Button2" })
        QTest::mouseClick(shown.control<QPushButton>(button), Qt::LeftButton);
    shown.scroll()->horizontalScrollBar()->setValue(0);
    shown.scroll()->verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();

    QStringList hidden;
    for (const char *name : { "ComboBox1", "RadioButton1", "RadioButton2", "Button5", "Memo1",
                              "Memo2", "Memo3", "Edit1", "Button3", "Button4", "Label1", "Label2",
                              "Label3", "Button1", "Button2", "notebookButton" }) {
        QWidget *control = shown.control<QWidget>(name);
        QVERIFY2(control && control->isVisible(), name);
        // The boxes' text need not show whole, but their tops and their scroll bars must.
        QRect part = shown.needed(control);
        if (qobject_cast<QPlainTextEdit *>(control))
            part = QRect(control->mapTo(shown.scroll()->viewport(), QPoint(0, 0)),
                         QSize(control->width(), qMin(control->height(), 24)));
        if (!shown.scroll()->viewport()->rect().contains(part))
            hidden << QStringLiteral("%1 at %2,%3")
                          .arg(QLatin1String(name))
                          .arg(part.x())
                          .arg(part.y());
    }
    QVERIFY2(hidden.isEmpty(), qPrintable(sizeText() + QStringLiteral(": ") + hidden.join(u", ")));
}

void TestDrillScale::focusStaysInSight_data()
{
    QTest::addColumn<qreal>("frame"); // the share of its first size the learner left the frame
    QTest::newRow("as it opens") << 1.0;
    // Made smaller by the learner: now every step must scroll.
    QTest::newRow("made smaller") << 0.6;
}

// A drill by the keyboard, step by step: whatever takes the focus is in sight, so nothing is
// typed or pressed out of view.
void TestDrillScale::focusStaysInSight()
{
    QFETCH(qreal, frame);
    ShownWindow shown;
    QWidget *top = shown.fit->topLevel();
    top->resize(top->size() * frame);
    top->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(top));
    // Scrolled away from where the drill starts.
    shown.scroll()->horizontalScrollBar()->setValue(
        shown.scroll()->horizontalScrollBar()->maximum());
    shown.scroll()->verticalScrollBar()->setValue(shown.scroll()->verticalScrollBar()->maximum());

    QStringList steps;
    auto check = [&](const QString &step) {
        QWidget *focused = QApplication::focusWidget();
        if (!focused || !shown.form->isAncestorOf(focused)) {
            steps << step + QStringLiteral(": the focus left the window");
            return;
        }
        if (!shown.inSight(focused)) {
            const QRect part = shown.needed(focused);
            steps << QStringLiteral("%1: %2 at %3,%4 %5×%6 outside the view %7×%8")
                         .arg(step, focused->objectName())
                         .arg(part.x())
                         .arg(part.y())
                         .arg(part.width())
                         .arg(part.height())
                         .arg(shown.scroll()->viewport()->width())
                         .arg(shown.scroll()->viewport()->height());
        }
    };
    auto key = [](Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), pressed, modifiers);
    };

    // The bank box shows the one bank; Enter there loads it.
    auto *bank = shown.control<QComboBox>("ComboBox1");
    QCOMPARE(bank->currentText(), QStringLiteral("中国历史常识"));
    bank->setFocus();
    // A key in the box that has the focus brings it back into sight, scrolled away as it was.
    key(Qt::Key_End);
    check(QStringLiteral("a key in the bank box"));
    key(Qt::Key_Return);
    check(QStringLiteral("确定"));
    for (int question = 1; question <= 3; ++question) {
        key(question == 1 ? Qt::Key_Return : Qt::Key_F2);
        check(QStringLiteral("draw %1").arg(question));
        key(Qt::Key_Return);
        check(QStringLiteral("reveal %1").arg(question));
        if (question < 3) {
            QTest::keyClicks(QApplication::focusWidget(), "ok");
            check(QStringLiteral("note %1").arg(question));
            key(Qt::Key_F4);
            check(QStringLiteral("mark %1").arg(question));
            key(Qt::Key_Tab);
            check(QStringLiteral("Tab after note %1").arg(question));
            key(Qt::Key_Backtab, Qt::ShiftModifier);
            check(QStringLiteral("Shift+Tab back to note %1").arg(question));
        }
    }
    // The drill is over: the focus waits on 确定, and Shift+Tab goes back over the bank bar.
    QCOMPARE(QApplication::focusWidget(), shown.control<QWidget>("Button5"));
    for (int i = 0; i < 3; ++i) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        check(QStringLiteral("Shift+Tab %1 after the drill").arg(i + 1));
    }
    QVERIFY2(steps.isEmpty(), qPrintable(sizeText() + QLatin1Char('\n') + steps.join(u'\n')));
    QVERIFY(shown.messages.informed.isEmpty());
}

int main(int argc, char **argv)
{
    testsupport::VirtualScreen screen(QSize(QUIZ_SCREEN_WIDTH, QUIZ_SCREEN_HEIGHT));
    g_screen = &screen;
    if (screen.isValid()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", screen.display().toLatin1());
    }
    qputenv("QT_SCALE_FACTOR", QByteArray::number(QUIZ_SCALE));
    // As the program starts: its title, translations, fonts and style.
    desktop::Application app(argc, argv, QStringLiteral("Tavrin出题系统"));
    QApplication::setStyle(QStringLiteral("Windows"));
    TestDrillScale test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quizdrill_scale.moc"
