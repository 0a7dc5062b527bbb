// SPDX-License-Identifier: GPL-3.0-or-later
#include "importfixtures.h"
#include "quizbankrun.h"
#include "tempdatabase.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>

using importtest::legacyRows;

// quizbank import on old Access files, run as the real program with its real reader process.
class TestImportLegacy : public QObject
{
    Q_OBJECT

private slots:
    void everyRowExactly_data();
    void everyRowExactly();
    void repeatedImportSkipsEveryRow();
    void intoNonEmptyDatabaseRenumbers();
    void deletedNumberIsNeverHandedOut();
    void refused_data();
    void refused();

private:
    static void compareRows(const QList<store::QuestionRow> &actual,
                            const QList<store::QuestionRow> &expected);
};

// Compares field by field rather than whole rows, so a failure names the first differing field and
// row index; both lists must be in the same order, since rows are matched by position.
void TestImportLegacy::compareRows(const QList<store::QuestionRow> &actual,
                                   const QList<store::QuestionRow> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const store::QuestionRow &a = actual[i];
        const store::QuestionRow &e = expected[i];
        QCOMPARE(a.number, e.number);
        QCOMPARE(a.bank, e.bank);
        // Presence is checked apart from content, so a missing text and an empty one, which
        // orEmpty makes equal in size, fail on distinct lines.
        QCOMPARE(a.question.has_value(), e.question.has_value());
        // Long texts: compare sizes first, so a cut memo shows as such.
        QCOMPARE(store::orEmpty(a.question).size(), store::orEmpty(e.question).size());
        QCOMPARE(a.question, e.question);
        QCOMPARE(a.answer, e.answer);
        QCOMPARE(a.note.has_value(), e.note.has_value());
        QCOMPARE(store::orEmpty(a.note).size(), store::orEmpty(e.note).size());
        QCOMPARE(a.note, e.note);
        QCOMPARE(a.count, e.count);
    }
}

// Both fixtures are expected to give the same rows, so the database password must not change what
// is read.
void TestImportLegacy::everyRowExactly_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("with database password") << QStringLiteral("questions-jet4-password.mdb");
    QTest::newRow("without password") << QStringLiteral("questions-jet4.mdb");
}

void TestImportLegacy::everyRowExactly()
{
    QFETCH(QString, file);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // Runs the quizbank program with the temporary database's folder as working directory; run.err
    // is printed when the exit code is not 0.
    const auto run = testsupport::runQuizbank({ QStringLiteral("import"), importtest::fixture(file),
                                                QStringLiteral("--into"), db.path() },
                                              db.dir());
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // The output must report eight imported and none skipped, matching the eight rows in
    // legacyRows.
    QVERIFY2(run.out.contains(QStringLiteral("导入 8 道题")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("跳过 0 道")), qPrintable(run.out));

    const auto rows = db.open()->ListAllRows();
    QVERIFY(rows.ok());
    compareRows(rows.value(), legacyRows());
    // The README's own description of the rows that are there to catch faults.
    QCOMPARE(rows.value()[6].question->size(), 20004);
    QVERIFY(rows.value()[4].question->contains(QString::fromUtf8("𠀀𠀁𪚥")));
    QVERIFY(!rows.value()[3].question.has_value());
    // The eighth row's note must come back as an empty text, not as missing, unlike the fourth
    // row's question.
    QCOMPARE(rows.value()[7].note, store::Text(QString()));
}

void TestImportLegacy::repeatedImportSkipsEveryRow()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const QStringList args { QStringLiteral("import"),
                             importtest::fixture(QStringLiteral("questions-jet4.mdb")),
                             QStringLiteral("--into"), db.path() };
    // The first run fills the database; the second, with identical arguments, must find every row
    // already there, report 0 imported and 8 skipped, and leave the rows exactly as after the
    // first.
    QCOMPARE(testsupport::runQuizbank(args, db.dir()).code, 0);
    const auto second = testsupport::runQuizbank(args, db.dir());
    QCOMPARE(second.code, 0);
    QVERIFY2(second.out.contains(QStringLiteral("导入 0 道题")), qPrintable(second.out));
    QVERIFY2(second.out.contains(QStringLiteral("跳过 8 道")), qPrintable(second.out));
    compareRows(db.open()->ListAllRows().value(), legacyRows());
}

void TestImportLegacy::intoNonEmptyDatabaseRenumbers()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // The same question as row 1 of the file, already in the bank: skipped, not doubled.
    const store::QuestionRow first = legacyRows().first();
    // add returns the number given to the row; the bank, question and answer of the file's first
    // row are taken as present, hence the dereferences.
    db.add(*first.bank, *first.question, *first.answer);
    // Added after the duplicate, so it is the second listed row, which the test checks through its
    // number.
    const qint64 mine = db.add(QStringLiteral("自己的题库"), QStringLiteral("自己的题"));

    const auto run = testsupport::runQuizbank(
        { QStringLiteral("import"), importtest::fixture(QStringLiteral("questions-jet4.mdb")),
          QStringLiteral("--into"), db.path() },
        db.dir());
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("导入 7 道题")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("跳过 1 道")), qPrintable(run.out));

    const auto rows = db.open()->ListAllRows().value();
    // Nine rows: the two added by hand plus seven imported.
    QCOMPARE(rows.size(), 9);
    QCOMPARE(rows[1].number, mine);
    // The imported rows follow in the file's order with new numbers, their contents whole.
    QList<store::QuestionRow> expected = legacyRows().mid(1);
    for (qsizetype i = 0; i < expected.size(); ++i)
        expected[i].number = mine + 1 + i;
    compareRows(rows.mid(2), expected);
}

void TestImportLegacy::deletedNumberIsNeverHandedOut()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    QCOMPARE(testsupport::runQuizbank({ QStringLiteral("import"),
                                        importtest::fixture(QStringLiteral("questions-jet4.mdb")),
                                        QStringLiteral("--into"), db.path() },
                                      db.dir())
                 .code,
             0);
    // Row 8 was deleted in the old file; a drill that still holds 8 must find nothing.
    auto store = db.open();
    // FetchQuestion succeeds, since value() is taken, but holds no row for number 8.
    QVERIFY(!store->FetchQuestion(8).value().has_value());
    const auto added
        = store->AddRow(QStringLiteral("新"), QStringLiteral("新题"), QStringLiteral("答"));
    QVERIFY(added.ok());
    // The next number handed out is 10, so the gap left at 8 is not filled.
    QCOMPARE(added.value(), 10);
}

void TestImportLegacy::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("mentions");

    const QByteArray good = importtest::fixtureBytes(QStringLiteral("questions-jet4.mdb"));
    // The fixture must be 46 pages of 4096 bytes so the cuts below land where their rows say:
    // 100000 bytes falls inside the 25th page (24 × 4096 = 98304, 25 × 4096 = 102400), and 30 ×
    // 4096 ends on a page boundary before the end.
    QVERIFY(good.size() == 46 * 4096);
    // Replaces the first occurrence of from, taken as raw UTF-16 code units in host byte order,
    // with to; each pair used has the same number of code units (题 and X, 答案 and 答Z), so nothing
    // after the match shifts. If from is absent the bytes come back unchanged.
    auto patched = [&good](const QString &from, const QString &to) {
        QByteArray bytes = good;
        const QByteArray f(reinterpret_cast<const char *>(from.utf16()), from.size() * 2);
        const QByteArray t(reinterpret_cast<const char *>(to.utf16()), to.size() * 2);
        const qsizetype at = bytes.indexOf(f);
        if (at >= 0)
            bytes.replace(at, f.size(), t);
        return bytes;
    };
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    QRandomGenerator random(20240501);
    auto noise = [&random](qsizetype size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        return bytes;
    };

    QTest::newRow("damaged: crashes the library")
        << importtest::fixtureBytes(QStringLiteral("corrupt-crashes-reader.mdb"))
        << QStringLiteral("文件已损坏");
    QTest::newRow("no table 题") << importtest::fixtureBytes(QStringLiteral(
        "no-question-table.mdb")) << QStringLiteral("没有表“题”");
    // The first "题" in the file is the table's entry in the catalog.
    QTest::newRow("table renamed")
        << patched(QStringLiteral("题"), QStringLiteral("X")) << QStringLiteral("没有表“题”");
    QTest::newRow("column 答案 missing")
        << patched(QStringLiteral("答案"), QStringLiteral("答Z")) << QStringLiteral("缺少列“答案”");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("空文件");
    QTest::newRow("random bytes") << noise(16384) << QStringLiteral("无法识别");
    // A real first page followed by 16 pages of noise.
    QTest::newRow("Access header, random pages")
        << good.left(4096) + noise(16 * 4096) << QStringLiteral("损坏");
    QTest::newRow("cut inside a page") << good.left(100000) << QStringLiteral("不完整");
    QTest::newRow("cut at a page boundary") << good.left(30 * 4096) << QStringLiteral("损坏");
    QByteArray jet3 = good;
    // Only the byte at offset 0x14 differs from the good fixture, so the format check alone has to
    // refuse it.
    jet3[0x14] = 0;
    QTest::newRow("Access 97 file") << jet3 << QStringLiteral("不是 Access 2000 格式");
    QByteArray ace = good;
    // Overwrites the 15 bytes at offset 4 with the 15-character text and changes the byte at 0x14,
    // leaving the rest of the good file as it was.
    ace.replace(4, 15, "Standard ACE DB");
    ace[0x14] = 2;
    QTest::newRow("Access 2007 file") << ace << QStringLiteral("不是 Access 2000 格式");
}

void TestImportLegacy::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, mentions);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // A row with note and count goes in first so the test can show that a refused import leaves an
    // already filled database untouched.
    db.add(QStringLiteral("已有"), QStringLiteral("已有的题"), QStringLiteral("答"),
           QStringLiteral("备注"), QStringLiteral("2"));
    const auto before = db.open()->ListAllRows().value();
    // The learner's old file, under the name old files have.
    QVERIFY(QDir(db.dir()).mkdir(QStringLiteral("old")));
    const QString file = db.dir() + QStringLiteral("/old/db.DLL");
    QVERIFY(importtest::writeFile(file, content));

    const auto run = testsupport::runQuizbank(
        { QStringLiteral("import"), file, QStringLiteral("--into"), db.path() }, db.dir());
    // Exit code 1 for every refused file, with the reason and the file's name on standard error
    // and nothing on standard output.
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(mentions), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("db.DLL")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // The whole list must equal the snapshot taken before, so a refused import adds, changes and
    // removes nothing.
    QCOMPARE(db.open()->ListAllRows().value(), before);
}

QTEST_GUILESS_MAIN(TestImportLegacy)
#include "tst_quizbank_legacy.moc"
