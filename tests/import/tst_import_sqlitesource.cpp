// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "bankimport/importer.h"
#include "bankimport/sqlitesource.h"

#include "importfixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

using store::QuestionStore;
using testsupport::TempDatabase;

// Another of our databases as the source of an import, made by someone who means harm: what must
// be refused at once, and what is read, without changing the file.
class TestImportSqliteSource : public QObject
{
    Q_OBJECT

private slots:
    void hostileSource_data();
    void hostileSource();
    void prepareReadsEveryRow();
};

namespace {

// The names and bytes of every file in the folder, hashed.
QByteArray folderDigest(const QString &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        hash.addData(name.toUtf8());
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
    }
    return hash.result();
}

const QString kColumns = QStringLiteral("编号, 所属题库, 题目, 答案, 自我备注, 标记次数");

// A select of the six columns over the endless counter c(n).
QString endless(const QString &tail = QString())
{
    return QStringLiteral("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) "
                          "SELECT n AS 编号, 'b' AS 所属题库, 'q' || n AS 题目, 'a' AS 答案, "
                          "NULL AS 自我备注, '0' AS 标记次数 FROM c")
        + tail;
}

} // namespace

void TestImportSqliteSource::hostileSource_data()
{
    QTest::addColumn<QStringList>("setup"); // run on a database holding one question
    QTest::addColumn<QStringList>("questions"); // what the import brings, in order
    QTest::addColumn<QString>("mentions"); // what the refusal says; empty: not refused

    const QString drop = QStringLiteral("DROP TABLE 题");
    QTest::newRow("view over an endless recursive query")
        << QStringList { drop, QStringLiteral("CREATE VIEW 题 AS ") + endless() } << QStringList()
        << QStringLiteral("视图");
    QTest::newRow("view sorting without end") << QStringList {
        drop,
        QStringLiteral("CREATE VIEW 题 AS ") + endless(QStringLiteral(" ORDER BY randomblob(1000)"))
    } << QStringList() << QStringLiteral("视图");
    QTest::newRow("virtual table")
        << QStringList { drop,
                         QStringLiteral("CREATE VIRTUAL TABLE 题 USING fts5(%1)").arg(kColumns) }
        << QStringList() << QStringLiteral("虚拟表");
    QTest::newRow("computed column")
        << QStringList { drop,
                         QStringLiteral("CREATE TABLE 题 (编号 INTEGER PRIMARY KEY, 所属题库 TEXT, "
                                        "题目 TEXT GENERATED ALWAYS AS (printf('%.*c', 900000000, "
                                        "'x')) VIRTUAL, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT)") }
        << QStringList() << QStringLiteral("列“题目”是计算出来的");
    // A plain table is read; what the file would run on a write never runs on a read.
    QTest::newRow("triggers that write without end")
        << QStringList { QStringLiteral("CREATE TRIGGER grow AFTER UPDATE ON 题 BEGIN "
                                        "UPDATE 题 SET 标记次数 = 标记次数 + 1; END"),
                         QStringLiteral("CREATE VIEW other AS ") + endless() }
        << QStringList { QStringLiteral("原有的题") } << QString();
    // No key on 编号: sorting by it would need a temporary sort as large as the table.
    QTest::newRow("numbers without a key, out of order")
        << QStringList { drop,
                         QStringLiteral("CREATE TABLE 题 (编号 TEXT, 所属题库 TEXT, 题目 TEXT, "
                                        "答案 TEXT, 自我备注 TEXT, 标记次数 TEXT)"),
                         QStringLiteral(
                             "INSERT INTO 题 (%1) VALUES (9, 'b', 'q9', 'a', NULL, '0'), "
                             "(3, 'b', 'q3', 'a', NULL, '0')")
                             .arg(kColumns) }
        << QStringList { QStringLiteral("q3"), QStringLiteral("q9") } << QString();
}

void TestImportSqliteSource::hostileSource()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, questions);
    QFETCH(QString, mentions);

    TempDatabase source;
    QVERIFY(source.isValid());
    source.add(QStringLiteral("b"), QStringLiteral("原有的题"));
    for (const QString &sql : setup)
        QVERIFY2(source.execute(sql), qPrintable(sql));
    TempDatabase target;
    QVERIFY(target.isValid());
    target.add(QStringLiteral("目标"), QStringLiteral("目标中的题"));
    const QByteArray sourceBefore = folderDigest(source.dir());
    const auto targetBefore = target.open()->ListAllRows().value();

    SqliteSource reader(source.path());
    auto db = target.open();
    QVERIFY(db);
    const auto imported = Importer(*db).run(reader);
    if (!mentions.isEmpty()) {
        QVERIFY(!imported.ok());
        QVERIFY2(imported.error().message.contains(mentions), qPrintable(imported.error().message));
        QCOMPARE(db->ListAllRows().value(), targetBefore);
        QCOMPARE(folderDigest(source.dir()), sourceBefore);
        // The windows and quizbank check open it as well, and refuse it the same way.
        auto opened = QuestionStore::open(source.settings());
        QVERIFY(!opened.ok());
        QVERIFY2(opened.error().message.contains(mentions), qPrintable(opened.error().message));
    } else {
        QVERIFY2(imported.ok(), qPrintable(imported.error().text()));
        const auto after = db->ListAllRows().value();
        QStringList added;
        for (qsizetype i = targetBefore.size(); i < after.size(); ++i)
            added.append(store::orEmpty(after[i].question));
        // Ascending by the source's numbers, whatever order the file keeps them in.
        QCOMPARE(added, questions);
        QCOMPARE(folderDigest(source.dir()), sourceBefore);
    }
}

void TestImportSqliteSource::prepareReadsEveryRow()
{
    // The import locks its target between prepare() and the end of read(): nothing may be left
    // to read from the source by then.
    TempDatabase source;
    QVERIFY(source.isValid());
    source.add(QStringLiteral("b"), QStringLiteral("一"));
    source.add(QStringLiteral("b"), QStringLiteral("二"));
    SqliteSource reader(source.path());
    QVERIFY(reader.prepare().ok());
    QVERIFY(QFile::remove(source.path()));
    QStringList questions;
    QVERIFY(reader
                .read([&](const store::QuestionRow &row) {
                    questions.append(store::orEmpty(row.question));
                    return store::Status();
                })
                .ok());
    QCOMPARE(questions, (QStringList { QStringLiteral("一"), QStringLiteral("二") }));
}

QTEST_GUILESS_MAIN(TestImportSqliteSource)
#include "tst_import_sqlitesource.moc"
