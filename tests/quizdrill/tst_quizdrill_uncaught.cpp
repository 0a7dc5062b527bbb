// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "tempdatabase.h"

#include "desktop/application.h"

#include <QTest>

#include <stdexcept>

// An error that no handler catches, raised inside a handler of the real window while the
// application object runs it: it is shown with its text and the window goes on working.
class TestUncaught : public QObject
{
    Q_OBJECT
private slots:
    void errorInAHandlerIsShownAndTheWindowGoesOn();
};

void TestUncaught::errorInAHandlerIsShownAndTheWindowGoesOn()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("q1"));
    db.add(QStringLiteral("数学"), QStringLiteral("q2"));

    bool failNext = false;
    quizdrill::Picker picker([&failNext]() -> std::uint64_t {
        if (std::exchange(failNext, false))
            throw std::runtime_error("时钟读不出来");
        return 42;
    });
    quizdrilltest::DrillWindow window(db, std::move(picker));
    testsupport::RecordingMessages uncaught;
    auto *app = static_cast<desktop::Application *>(QCoreApplication::instance());
    app->setMessages(&uncaught);

    window.load(QStringLiteral("数学"));
    failNext = true;
    window.draw();
    QCOMPARE(uncaught.informed, QStringList { QStringLiteral("时钟读不出来") });
    QVERIFY(window.messages.informed.isEmpty());
    QCOMPARE(window.counters(), std::make_pair(0, 2)); // nothing was taken from the list

    window.draw();
    window.draw();
    QCOMPARE(window.counters(), std::make_pair(2, 0));
    QVERIFY(!window.button(quizdrilltest::DrillWindow::Action::Draw)->isEnabled());
    QCOMPARE(uncaught.informed.size(), 1);
    app->setMessages(nullptr);
}

int main(int argc, char **argv)
{
    desktop::Application app(argc, argv, QStringLiteral("Tavrin出题系统"));
    TestUncaught test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quizdrill_uncaught.moc"
