// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+Z right after 错题标注 or 清除标注 puts the count of the current question back as it was
// before that press, once per press, and never over a count another program wrote meanwhile.
#include "drillwindow.h"
#include "tempdatabase.h"

#include <QTest>

using quizdrilltest::DrillWindow;
using testsupport::Backend;

Q_DECLARE_METATYPE(testsupport::Backend)

class TestDrillUndo : public QObject
{
    Q_OBJECT
private slots:
    void undoesEachPress_data();
    void undoesEachPress();
    void leavesAnotherProgramsCount_data();
    void leavesAnotherProgramsCount();
    void noteBoxKeepsItsOwnUndo();
    void forgottenAfterADraw();
    void rowGoneIsSaid();

private:
    // Ctrl+Z wherever the focus is, as the learner presses it.
    static void pressCtrlZ()
    {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Z, Qt::ControlModifier);
    }
    // The one question of bank 数学 drawn and its answer shown.
    static void drawAndReveal(DrillWindow &window)
    {
        window.load(QStringLiteral("数学"));
        window.draw();
        window.reveal();
    }
};

void TestDrillUndo::undoesEachPress_data()
{
    QTest::addColumn<store::Text>("start");
    QTest::addColumn<QString>("presses"); // m: 错题标注, c: 清除标注, z: Ctrl+Z
    QTest::addColumn<QStringList>("boxes"); // the count box after each
    QTest::addColumn<store::Text>("stored");

    QTest::newRow("mark, undo") << store::Text(QStringLiteral("2")) << QStringLiteral("mz")
                                << QStringList { "3", "2" } << store::Text(QStringLiteral("2"));
    QTest::newRow("three presses taken back one by one, a fourth does nothing")
        << store::Text(QStringLiteral("2")) << QStringLiteral("mmczzzz")
        << QStringList { "3", "4", "0", "4", "3", "2", "2" } << store::Text(QStringLiteral("2"));
    QTest::newRow("undo, then mark again")
        << store::Text(QStringLiteral("0")) << QStringLiteral("mzm")
        << QStringList { "1", "0", "1" } << store::Text(QStringLiteral("1"));
    // A count that was missing is missing again, not "0".
    QTest::newRow("clear of a missing count")
        << store::Text() << QStringLiteral("cz") << QStringList { "0", "" } << store::Text();
}

void TestDrillUndo::undoesEachPress()
{
    QFETCH(store::Text, start);
    QFETCH(QString, presses);
    QFETCH(QStringList, boxes);
    QFETCH(store::Text, stored);
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("1"),
                                 std::nullopt, start);
    DrillWindow window(db);
    QVERIFY(window.activate());
    drawAndReveal(window);
    for (qsizetype i = 0; i < presses.size(); ++i) {
        if (presses.at(i) == u'm')
            window.mark();
        else if (presses.at(i) == u'c')
            window.clearMark();
        else
            pressCtrlZ();
        QCOMPARE(window.count()->text(), boxes.at(i));
        // The box shows what is stored.
        QCOMPARE(store::orEmpty(quizdrilltest::storedRow(db, number)->count), boxes.at(i));
    }
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, stored);
    QCOMPARE(window.messages.informed, QStringList());
}

void TestDrillUndo::leavesAnotherProgramsCount_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("server") << Backend::Postgres;
}

void TestDrillUndo::leavesAnotherProgramsCount()
{
    QFETCH(Backend, backend);
    if (backend == Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(backend);
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("1"),
                                 std::nullopt, QStringLiteral("2"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    drawAndReveal(window);
    window.mark();
    window.mark();
    // The editor, or a second practice window, sets the count meanwhile.
    QVERIFY(db.open()->WriteCount(number, QStringLiteral("7")).ok());
    pressCtrlZ();
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("7")));
    QCOMPARE(window.count()->text(), QStringLiteral("7"));
    QCOMPARE(window.messages.informed.size(), 1);
    QVERIFY2(window.messages.informed.first().contains(QStringLiteral("另一个程序")),
             qPrintable(window.messages.informed.first()));
    // Nothing older is taken back over it either.
    pressCtrlZ();
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("7")));
    QCOMPARE(window.messages.informed.size(), 1);
}

// In the note box Ctrl+Z takes back a mark pressed with F4 right before it, and the typing once
// the learner has typed.
void TestDrillUndo::noteBoxKeepsItsOwnUndo()
{
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("1"),
                                 std::nullopt, QStringLiteral("0"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    drawAndReveal(window);
    // The only question's answer ends the drill; the learner clicks into its note.
    QTest::mouseClick(window.noteBox()->viewport(), Qt::LeftButton);
    QVERIFY(window.noteBox()->hasFocus());
    QTest::keyClick(window.noteBox(), Qt::Key_A);
    QTest::keyClick(window.noteBox(), Qt::Key_F4);
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("1")));
    QTest::keyClick(window.noteBox(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("0")));
    QCOMPARE(window.noteBox()->toPlainText(), QStringLiteral("a"));

    QTest::keyClick(window.noteBox(), Qt::Key_F4);
    QTest::keyClick(window.noteBox(), Qt::Key_B);
    QTest::keyClick(window.noteBox(), Qt::Key_Z, Qt::ControlModifier);
    // The typing went; the mark stays.
    QVERIFY(!window.noteBox()->toPlainText().contains(u'b'));
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("1")));
    QCOMPARE(quizdrilltest::storedRow(db, number)->note,
             store::Text(window.noteBox()->toPlainText()));
}

void TestDrillUndo::forgottenAfterADraw()
{
    testsupport::TempDatabase db;
    const qint64 first = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("1"),
                                std::nullopt, QStringLiteral("0"));
    const qint64 second = db.add(QStringLiteral("数学"), QStringLiteral("二"), QStringLiteral("2"),
                                 std::nullopt, QStringLiteral("0"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    drawAndReveal(window);
    window.mark();
    window.draw();
    window.reveal();
    pressCtrlZ();
    // The first question keeps its mark, the second was never marked.
    QStringList counts { store::orEmpty(quizdrilltest::storedRow(db, first)->count),
                         store::orEmpty(quizdrilltest::storedRow(db, second)->count) };
    counts.sort();
    QCOMPARE(counts, (QStringList { QStringLiteral("0"), QStringLiteral("1") }));
    QCOMPARE(window.count()->text(), QStringLiteral("0"));
}

void TestDrillUndo::rowGoneIsSaid()
{
    testsupport::TempDatabase db;
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("1"),
                                 std::nullopt, QStringLiteral("0"));
    DrillWindow window(db);
    QVERIFY(window.activate());
    drawAndReveal(window);
    window.mark();
    QVERIFY(db.open()->DeleteRow(number).ok());
    pressCtrlZ();
    QCOMPARE(window.messages.informed.size(), 1);
    QVERIFY(window.messages.informed.first().startsWith(QStringLiteral("错题标注没有撤销。\n")));
}

QTEST_MAIN(TestDrillUndo)
#include "tst_quizdrill_undo.moc"
