// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/fileplace.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

// Putting a finished file at its name: the backup, the notebook and the workbook export rely on
// it never replacing what is there, whatever stands at the name.
class TestFilePlace : public QObject
{
    Q_OBJECT

private slots:
    void placeNewFile_data();
    void placeNewFile();
};

void TestFilePlace::placeNewFile_data()
{
    QTest::addColumn<QString>("there"); // what stands at the name: "", "file" or "dangling link"
    QTest::addColumn<int>("error");

    QTest::newRow("free name") << QString() << 0;
    QTest::newRow("a file") << QStringLiteral("file") << EEXIST;
    QTest::newRow("a link to nothing") << QStringLiteral("dangling link") << EEXIST;
}

void TestFilePlace::placeNewFile()
{
    QFETCH(QString, there);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString from = dir.filePath(QStringLiteral(".new"));
    const QString to = dir.filePath(QStringLiteral("题库.DLL"));
    {
        QFile file(from);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("new");
    }
    if (there == QStringLiteral("file")) {
        QFile file(to);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old");
    } else if (there == QStringLiteral("dangling link")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), to));
    }

    QCOMPARE(store::placeNewFile(from, to), error);

    if (error == 0) {
        QVERIFY(!QFileInfo::exists(from));
        QFile placed(to);
        QVERIFY(placed.open(QIODevice::ReadOnly));
        QCOMPARE(placed.readAll(), QByteArray("new"));
        return;
    }
    // Nothing moved: the new file is still where it was written, and the name holds what it did.
    QVERIFY(QFileInfo::exists(from));
    if (there == QStringLiteral("file")) {
        QFile kept(to);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("old"));
    } else {
        QVERIFY(QFileInfo(to).isSymLink());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
    }
}

QTEST_GUILESS_MAIN(TestFilePlace)
#include "tst_fileplace.moc"
