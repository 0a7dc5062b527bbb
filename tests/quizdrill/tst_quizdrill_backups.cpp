// SPDX-License-Identifier: GPL-3.0-or-later
// The automatic backup as the practice window gets it: the first mark of the run starts it, the
// learner does not wait for it, and it holds the count from before the click.
#include "drillwindow.h"

#include "recordingmessages.h"
#include "tempdatabase.h"

#include "desktop/backups.h"
#include "store/questionstore.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

using namespace quizdrilltest;

class TestDrillBackups : public QObject
{
    Q_OBJECT
private slots:
    void firstMarkBacksUpFirst();
};

void TestDrillBackups::firstMarkBacksUpFirst()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const qint64 number
        = db.add(QStringLiteral("英语"), QStringLiteral("apple"), QStringLiteral("苹果"),
                 QStringLiteral("常考"), QStringLiteral("2"));
    const QString folder = QFileInfo(db.path()).absoluteDir().filePath(QStringLiteral("backups"));
    auto store = db.open();
    QVERIFY(store);
    // Outlives the window, as the program's message boxes do.
    testsupport::RecordingMessages told;
    desktop::keepBackups(*store, told);
    DrillWindow window(std::move(store));
    window.load(QStringLiteral("英语"));
    window.draw();
    window.reveal();
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("*.DLL") }, QDir::Files), QStringList());
    window.mark();
    QCOMPARE(window.count()->text(), QStringLiteral("3"));
    QCOMPARE(storedRow(db, number)->count, store::Text(QStringLiteral("3")));
    // The copy is made beside the window's event loop.
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(folder).entryList({ QStringLiteral("*.DLL") }, QDir::Files).size(), 1, 30000);
    const QString copy
        = QDir(folder).filePath(QDir(folder).entryList({ QStringLiteral("*.DLL") }).first());
    store::ConnectionSettings settings;
    settings.fileName = copy;
    auto backup = store::QuestionStore::open(settings);
    QVERIFY(backup.ok());
    const auto row = backup.value()->FetchQuestion(number).value();
    QVERIFY(row);
    QCOMPARE(row->count, store::Text(QStringLiteral("2")));
    QCOMPARE(row->note, store::Text(QStringLiteral("常考")));
    QCOMPARE(told.informed, QStringList());
}

QTEST_MAIN(TestDrillBackups)
#include "tst_quizdrill_backups.moc"
