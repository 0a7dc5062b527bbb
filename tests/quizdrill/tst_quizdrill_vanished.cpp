// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "tempdatabase.h"

#include <QFile>
#include <QTest>

using quizdrilltest::DrillWindow;

// The database file deleted or moved away while the practice program runs: the learner tidying
// a folder, a sync tool replacing the file. The program keeps the file it opened, but nothing
// written into it would survive, so every write must say that it failed.
class TestVanished : public QObject
{
    Q_OBJECT
private slots:
    void writesIntoVanishedFileFail_data();
    void writesIntoVanishedFileFail();
};

void TestVanished::writesIntoVanishedFileFail_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted") << QStringLiteral("deleted");
    QTest::newRow("moved away") << QStringLiteral("moved");
}

void TestVanished::writesIntoVanishedFileFail()
{
    QFETCH(QString, how);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("第一题"), QStringLiteral("甲"),
           QStringLiteral("旧笔记"), QStringLiteral("4"));
    db.add(QStringLiteral("数学"), QStringLiteral("第二题"), QStringLiteral("乙"),
           QStringLiteral("旧笔记"), QStringLiteral("4"));
    DrillWindow window(db);
    window.load(QStringLiteral("数学"));
    // Both notes alike: the draw after the file went has nothing to write back.
    window.draw();
    QVERIFY(window.messages.informed.isEmpty());

    const QString moved = db.dir() + QStringLiteral("/elsewhere.DLL");
    if (how == QLatin1String("deleted"))
        QVERIFY(QFile::remove(db.path()));
    else
        QVERIFY(QFile::rename(db.path(), moved));

    // Drawing still reads the open file.
    const QString first = window.questionBox()->toPlainText();
    window.draw();
    QVERIFY(window.questionBox()->toPlainText() != first);
    QVERIFY(!window.questionBox()->toPlainText().isEmpty());
    window.reveal();
    QCOMPARE(window.count()->text(), QStringLiteral("4"));
    QVERIFY(window.messages.informed.isEmpty());

    quizdrilltest::typeText(window.noteBox(), QStringLiteral("新"));
    QCOMPARE(window.messages.informed.size(), 1);
    QCOMPARE(window.messages.informed.at(0).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("备注修改失败！"));
    // What was typed stays in the box.
    QVERIFY(window.noteBox()->toPlainText().contains(QStringLiteral("新")));

    window.mark();
    QCOMPARE(window.messages.informed.size(), 2);
    QCOMPARE(window.messages.informed.at(1).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("标注保存失败！"));
    // The count does not claim a mark that was not kept.
    QCOMPARE(window.count()->text(), QStringLiteral("4"));

    window.clearMark();
    QCOMPARE(window.messages.informed.size(), 3);
    QCOMPARE(window.messages.informed.at(2).section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("标注保存失败！"));
    QCOMPARE(window.count()->text(), QStringLiteral("4"));

    // The moved file holds the rows as they were.
    if (how == QLatin1String("moved")) {
        store::ConnectionSettings settings;
        settings.fileName = moved;
        auto reopened = store::QuestionStore::open(settings);
        QVERIFY(reopened.ok());
        const auto rows = reopened.value()->ListAllRows();
        QVERIFY(rows.ok());
        QCOMPARE(rows.value().size(), 2);
        for (const store::QuestionRow &row : rows.value()) {
            QCOMPARE(row.note, store::Text(QStringLiteral("旧笔记")));
            QCOMPARE(row.count, store::Text(QStringLiteral("4")));
        }
    }
}

QTEST_MAIN(TestVanished)
#include "tst_quizdrill_vanished.moc"
