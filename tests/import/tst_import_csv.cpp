// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "bankimport/csvsource.h"
#include "bankimport/importer.h"
#include "bankimport/textdecoder.h"

#include "importfixtures.h"

#include <QStringEncoder>
#include <QTest>

// Lets store::QuestionRow, and lists of it, serve as QTest data columns and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(store::QuestionRow)

// CSV and TSV files through the import, on a real database: what is read, and what is refused
// with which line.
class TestImportCsv : public QObject
{
    Q_OBJECT

private slots:
    void reads_data();
    void reads();
    void refused_data();
    void refused();
    void numbersKeptOnlyInEmptyDatabase();
    void repeatedImportSkipsEveryRow();
    void sameQuestionTwiceInTheFile_data();
    void sameQuestionTwiceInTheFile();
    void numbersTheStoreCanGoOnFrom_data();
    void numbersTheStoreCanGoOnFrom();

private:
    // Writes `content` to in.csv in the database's folder, reads it with a CsvSource and imports
    // it into a newly opened store. The result is the counts or the error of that one run.
    store::Result<Importer::Counts> importBytes(const testsupport::TempDatabase &db,
                                                const QByteArray &content,
                                                const std::optional<QString> &bank = std::nullopt,
                                                const QString &encoding = QString(),
                                                bool renumber = false);
};

namespace {

// The number is 0 because reads() compares only bank, question, answer, note and count.
store::QuestionRow row(const store::Text &bank, const store::Text &question,
                       const store::Text &answer, const store::Text &note = std::nullopt,
                       const store::Text &count = QStringLiteral("0"))
{
    return store::QuestionRow { 0, bank, question, answer, note, count };
}

// WriteBom puts the byte-order mark in front of the encoded text, for the detection cases.
QByteArray utf16(const QString &text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// GB18030 (and GBK) bytes, written out so the test does not lean on a converter.
const QByteArray kGbHeader = "\xcc\xe2\xc4\xbf,\xb4\xf0\xb0\xb8\r\n"; // 题目,答案
const QByteArray kGbRow = "\xd6\xd0\xce\xc4,\xb6\xd4\r\n"; // 中文,对
const QByteArray kGbFourByte = "\x95\x32\x82\x36,\xb6\xd4\r\n"; // 𠀀,对

// A three-column UTF-8 header. In the cases, the rows after it give question, answer and bank in
// that order.
const QByteArray kHeader = "题目,答案,所属题库\n";

// The file is read a mebibyte at a time: a text whose one character lies across that boundary.
QByteArray straddlingRead(const QByteArray &head, const QByteArray &character)
{
    const QByteArray start = head + '"';
    return start + QByteArray((1 << 20) - 1 - start.size(), 'x') + character;
}

} // namespace

// A write failure is reported as a Failed error, so callers see it through the same Result as an
// import error.
store::Result<Importer::Counts> TestImportCsv::importBytes(const testsupport::TempDatabase &db,
                                                           const QByteArray &content,
                                                           const std::optional<QString> &bank,
                                                           const QString &encoding, bool renumber)
{
    const QString path = db.dir() + QStringLiteral("/in.csv");
    if (!importtest::writeFile(path, content))
        return store::Error { store::Error::Kind::Failed, QStringLiteral("cannot write"),
                              QString() };
    CsvSource::Options options;
    options.bank = bank;
    // An empty name leaves the encoding unset, which means detect. A name TextDecoder does not
    // know is passed on as "unknown" instead.
    if (!encoding.isEmpty())
        options.encoding = TextDecoder::encodingForName(encoding).value_or("unknown");
    options.renumber = renumber;
    CsvSource source(path, options);
    auto store = db.open();
    // The renumber flag goes to both the source options and the Importer.
    Importer importer(*store, renumber);
    return importer.run(source);
}

// Each case gives the file bytes, the --bank value, the encoding name and the rows that must be
// stored, in file order.
void TestImportCsv::reads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("bank"); // null: no --bank
    QTest::addColumn<QString>("encoding"); // empty: detect
    QTest::addColumn<QList<store::QuestionRow>>("rows");

    const QString none;
    QTest::newRow("Chinese header, every column")
        << QByteArray("所属题库,题目,答案,自我备注,标记次数\n数学,1+1=?,2,易错,3\n") << none << ""
        << QList { row("数学", "1+1=?", "2", "易错", "3") };
    QTest::newRow("English header in any case and order")
        << QByteArray("Answer,QUESTION,bank\n2,1+1=?,数学\n") << none << ""
        << QList { row("数学", "1+1=?", "2") };
    QTest::newRow("UTF-8 with byte-order mark") << "\xef\xbb\xbf" + kHeader + "问,答,库\n"
                                                << none << "" << QList { row("库", "问", "答") };
    QTest::newRow("delimiter, quotes and line breaks inside quotes")
        << QByteArray("题目,答案,所属题库\r\n\"a, \"\"b\"\"\r\nc\",\"x\ny\",库\r\n") << none << ""
        << QList { row("库", "a, \"b\"\r\nc", "x\ny") };
    QTest::newRow("no line break at the end")
        << kHeader + "q,a,b" << none << "" << QList { row("b", "q", "a") };
    // The note and the count are unquoted empty fields and come back missing. The answer is "" in
    // quotes and comes back as an empty text.
    QTest::newRow("quoted empty is text, unquoted empty is missing")
        << QByteArray("题目,答案,所属题库,自我备注,标记次数\nq,\"\",b,,\n") << none << ""
        << QList { row("b", "q", "", std::nullopt, std::nullopt) };
    QTest::newRow("spaces are data") << kHeader + "  q  , a ,b\n"
                                     << none << "" << QList { row("b", "  q  ", " a ") };
    // Empty lines and the ",," line are skipped: only one row is imported.
    QTest::newRow("blank lines and rows of bare delimiters") << kHeader
            + "\nq,a,b\n,,\n\n" << none << "" << QList { row("b", "q", "a") };
    QTest::newRow("TSV") << QByteArray("题目\t答案\t所属题库\nq, with comma\ta\tb\n") << none << ""
                         << QList { row("b", "q, with comma", "a") };
    QTest::newRow("TSV with a tab and a line break in quotes")
        << QByteArray("题目\t答案\t所属题库\n\"a\tb\nc\"\tx\ty\n") << none << ""
        << QList { row("y", "a\tb\nc", "x") };
    const QString unicodeText = QStringLiteral("题目\t答案\t所属题库\r\n中文𠀀\t对\t库\r\n");
    QTest::newRow("UTF-16LE with byte-order mark")
        << utf16(unicodeText, QStringConverter::Utf16LE) << none << ""
        << QList { row("库", "中文𠀀", "对") };
    QTest::newRow("UTF-16BE with byte-order mark")
        << utf16(unicodeText, QStringConverter::Utf16BE) << none << ""
        << QList { row("库", "中文𠀀", "对") };
    const QString plain = QStringLiteral("题目,答案,所属题库\r\n中文𠀀,对,库\r\n");
    auto noMark = [&](QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding);
        return QByteArray(encoder.encode(plain));
    };
    // Without a mark, the name "utf-16" must read both byte orders, as this case and the next
    // show.
    QTest::newRow("UTF-16LE without mark, given as utf-16")
        << noMark(QStringConverter::Utf16LE) << none << "utf-16"
        << QList { row("库", "中文𠀀", "对") };
    QTest::newRow("UTF-16BE without mark, given as utf-16")
        << noMark(QStringConverter::Utf16BE) << none << "utf-16"
        << QList { row("库", "中文𠀀", "对") };
    QTest::newRow("UTF-16BE without mark, given as utf-16be")
        << noMark(QStringConverter::Utf16BE) << none << "utf-16be"
        << QList { row("库", "中文𠀀", "对") };
    // The bytes are not valid UTF-8 and detection must arrive at GB18030. The header has only two
    // columns, so the bank comes from --bank.
    QTest::newRow("GB18030 detected") << kGbHeader + kGbRow << QStringLiteral("语文") << ""
                                      << QList { row("语文", "中文", "对") };
    QTest::newRow("GB18030 four-byte character")
        << kGbHeader + kGbFourByte << QStringLiteral("生僻字") << ""
        << QList { row("生僻字", "𠀀", "对") };
    QTest::newRow("GBK given") << kGbHeader + kGbRow << QStringLiteral("语文") << "gbk"
                               << QList { row("语文", "中文", "对") };
    QTest::newRow("UTF-8 given, characters outside the BMP") << kHeader
            + "𠀀😀,𪚥,生僻字\n" << none << "utf-8" << QList { row("生僻字", "𠀀😀", "𪚥") };
    // The expected question is everything after the header and the opening quote: the padding
    // followed by 中.
    const QByteArray across = straddlingRead(kHeader, "中");
    QTest::newRow("a character across the boundary of a read")
        << across + "\",a,b\n"
        << none << "" << QList { row("b", QString::fromUtf8(across.mid(kHeader.size() + 1)), "a") };
    QTest::newRow("--bank for a file without bank column")
        << QByteArray("question,answer\nq1,a1\nq2,a2\n") << QStringLiteral("英语") << ""
        << QList { row("英语", "q1", "a1"), row("英语", "q2", "a2") };
    QTest::newRow("header only") << kHeader << none << "" << QList<store::QuestionRow>();
    // An empty database takes every row of the file, even rows that repeat each other.
    QTest::newRow("same question twice in the file")
        << kHeader + "q,a,b\nq,a,b\nq,a,c\n"
        << none << "" << QList { row("b", "q", "a"), row("b", "q", "a"), row("c", "q", "a") };
}

// Compares field by field and leaves out the number: ListAllRows must give the rows in file order.
void TestImportCsv::reads()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, bank);
    QFETCH(QString, encoding);
    QFETCH(QList<store::QuestionRow>, rows);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const auto counts
        = importBytes(db, content, bank.isNull() ? std::nullopt : std::optional(bank), encoding);
    QVERIFY2(counts.ok(), qPrintable(counts.error().text()));
    QCOMPARE(counts.value().imported, rows.size());

    const auto stored = db.open()->ListAllRows().value();
    QCOMPARE(stored.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(stored[i].bank, rows[i].bank);
        QCOMPARE(stored[i].question, rows[i].question);
        QCOMPARE(stored[i].answer, rows[i].answer);
        QCOMPARE(stored[i].note, rows[i].note);
        QCOMPARE(stored[i].count, rows[i].count);
    }
}

void TestImportCsv::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<int>("line"); // 0: the error is about the file, not one line
    QTest::addColumn<QString>("mentions");

    const QString none;
    QTest::newRow("unclosed quote") << kHeader + "q,a,b\n\"open,a,b\nq2,a2,b2\n"
                                    << none << "" << 3 << QStringLiteral("引号没有闭合");
    QTest::newRow("too few columns") << kHeader + "q,a,b\nq,a\n"
                                     << none << "" << 3 << QStringLiteral("有 2 列，表头有 3 列");
    QTest::newRow("too many columns") << kHeader + "q,a,b,extra\n"
                                      << none << "" << 2 << QStringLiteral("有 4 列");
    QTest::newRow("wrong count after a multi-line field")
        << kHeader + "q,a,b\n\"l1\nl2\nl3\",a\n"
        << none << "" << 3 << QStringLiteral("有 2 列");
    QTest::newRow("unknown header") << QByteArray("题目,答案,难度\nq,a,1\n") << none << "" << 1
                                    << QStringLiteral("不认识的列名“难度”");
    QTest::newRow("data where the header belongs")
        << QByteArray("1+1=?,2,数学\n") << none << "" << 1 << QStringLiteral("不认识的列名");
    QTest::newRow("column named twice")
        << QByteArray("题目,答案,question\n") << none << "" << 1 << QStringLiteral("出现了两次");
    // This error concerns the header's columns as a whole, so it names no line.
    QTest::newRow("no answer column")
        << QByteArray("题目,所属题库\nq,b\n") << none << "" << 0 << QStringLiteral("缺少“答案”列");
    QTest::newRow("no bank column, no --bank")
        << QByteArray("题目,答案\nq,a\n") << none << "" << 0 << QStringLiteral("--bank");
    QTest::newRow("bank column and --bank")
        << kHeader + "q,a,b\n"
        << QStringLiteral("x") << "" << 0 << QStringLiteral("不能再用 --bank");
    QTest::newRow("quote inside an unquoted field") << kHeader
            + "q,a,b\nq\"x,a,b\n" << none << "" << 3 << QStringLiteral("引号用法不对");
    QTest::newRow("text after a closing quote") << kHeader
            + "\"q\"x,a,b\n" << none << "" << 2 << QStringLiteral("引号用法不对");
    QTest::newRow("not UTF-8 though said so") << kHeader + "q,a,b\nq2,\xff,b\n"
                                              << none << "utf-8" << 3 << QStringLiteral("UTF-8");
    QTest::newRow("neither UTF-8 nor GB18030")
        << QByteArray("question,answer,bank\nq,a,b\n\xff\xff,a,b\n") << none << "" << 3
        << QStringLiteral("GB18030");
    // Read as GB18030, the Chinese header already fails; the line that is not UTF-8 is named.
    QTest::newRow("UTF-8 but for one byte")
        << kHeader + "q,a,b\n\xff,a,b\n"
        << none << "" << 1 << QStringLiteral("也不是 UTF-8（第 3 行）");
    QByteArray manyLines = "\xef\xbb\xbf" + kHeader;
    for (int i = 0; i < 200000; ++i)
        manyLines += "q" + QByteArray::number(i) + ",a,b\n";
    QTest::newRow("byte-order mark, bad byte after the first read") << manyLines
            + "q,\xff,b\n" << none << "" << 200002 << QStringLiteral("UTF-8");
    QTest::newRow("UTF-8 cut off at the end")
        << kHeader + "q,a,\xe4\xb8" << none << "utf-8" << 2 << QStringLiteral("UTF-8");
    QTest::newRow("byte-order mark only")
        << QByteArray("\xef\xbb\xbf") << none << "" << 0 << QStringLiteral("没有表头");
    QTest::newRow("number not a number") << QByteArray("编号,题目,答案,所属题库\nx,q,a,b\n") << none
                                         << "" << 2 << QStringLiteral("编号“x”不是正整数");
    QTest::newRow("number twice") << QByteArray("编号,题目,答案,所属题库\n1,q,a,b\n1,q2,a2,b\n")
                                  << none << "" << 3 << QStringLiteral("编号 1 重复");
    QTest::newRow("unclosed quote in a large file")
        << kHeader + "q,a,b\n\"" + QByteArray(17 << 20, 'x') << none << "" << 3
        << QStringLiteral("字段太长");
}

// The database already holds one question, so the check below shows that a failed import leaves
// existing rows untouched.
void TestImportCsv::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, bank);
    QFETCH(QString, encoding);
    QFETCH(int, line);
    QFETCH(QString, mentions);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("已有"), QStringLiteral("已有的题"), QStringLiteral("答"));
    const auto before = db.open()->ListAllRows().value();

    const auto counts
        = importBytes(db, content, bank.isNull() ? std::nullopt : std::optional(bank), encoding);
    QVERIFY(!counts.ok());
    const QString message = counts.error().message;
    QVERIFY2(message.contains(mentions), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("in.csv")), qPrintable(message));
    // A line error carries "第 n 行". A file error must not carry the "行：" form that a line's
    // message uses.
    if (line > 0)
        QVERIFY2(message.contains(QStringLiteral("第 %1 行").arg(line)), qPrintable(message));
    else
        QVERIFY2(!message.contains(QStringLiteral("行：")), qPrintable(message));
    // All or nothing: rows before the fault were written inside the transaction and are gone.
    QCOMPARE(db.open()->ListAllRows().value(), before);
}

// Into an empty database the file's numbers are kept. Rows are listed by number, so 3 (q3) comes
// before 5.
void TestImportCsv::numbersKeptOnlyInEmptyDatabase()
{
    const QByteArray content = "编号,所属题库,题目,答案\n5,b,q5,a\n3,b,q3,a\n";
    testsupport::TempDatabase empty;
    QVERIFY(empty.isValid());
    QVERIFY(importBytes(empty, content).ok());
    auto rows = empty.open()->ListAllRows().value();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].number, 3);
    QCOMPARE(rows[0].question, QStringLiteral("q3"));
    QCOMPARE(rows[1].number, 5);

    testsupport::TempDatabase used;
    QVERIFY(used.isValid());
    // Into a used database the numbers are dropped. The rows follow `first` in file order: q5 gets
    // first+1 and q3 gets first+2.
    const qint64 first = used.add(QStringLiteral("x"), QStringLiteral("y"));
    QVERIFY(importBytes(used, content).ok());
    rows = used.open()->ListAllRows().value();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].number, first + 1);
    QCOMPARE(rows[1].question, QStringLiteral("q5"));
    QCOMPARE(rows[2].number, first + 2);
}

// The second run matches every row of the first, the multi-line question included, so all 3 are
// skipped and none are added.
void TestImportCsv::repeatedImportSkipsEveryRow()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const QByteArray content = kHeader + "q1,a1,b\nq2,a2,b\n\"多行\n题\",a3,b\n";
    auto counts = importBytes(db, content);
    QVERIFY(counts.ok());
    QCOMPARE(counts.value().imported, 3);
    // Missing and empty bank are the same bank to the programs, and so to the duplicate check.
    counts = importBytes(db, content);
    QVERIFY(counts.ok());
    QCOMPARE(counts.value().imported, 0);
    QCOMPARE(counts.value().skipped, 3);
    QCOMPARE(db.open()->ListAllRows().value().size(), 3);
}

// Each case names the backend, the question already in the target (if any), what the target must
// hold afterwards and how many rows were skipped.
void TestImportCsv::sameQuestionTwiceInTheFile_data()
{
    QTest::addColumn<testsupport::Backend>("backend");
    QTest::addColumn<QString>("before"); // a question in the target before the import; empty: none
    QTest::addColumn<QList<store::QuestionRow>>("expected"); // what the target holds afterwards
    QTest::addColumn<int>("skipped");

    const QList<store::QuestionRow> both {
        { 1, QStringLiteral("数学"), QStringLiteral("1+1=?"), QStringLiteral("2"),
          QStringLiteral("甲"), QStringLiteral("3") },
        { 2, QStringLiteral("数学"), QStringLiteral("1+1=?"), QStringLiteral("2"),
          QStringLiteral("乙"), QStringLiteral("5") },
    };
    // The target's own question is number 1, so the file's rows come after it.
    auto renumbered = [&](const QString &question) {
        QList<store::QuestionRow> rows { { 1, QStringLiteral("数学"), question, QStringLiteral("2"),
                                           std::nullopt, QStringLiteral("0") } };
        for (store::QuestionRow r : both) {
            r.number += 1;
            rows << r;
        }
        return rows;
    };
    // Every case is added for both backends, with the backend's name in the case name.
    for (const auto backend : { testsupport::Backend::Sqlite, testsupport::Backend::Postgres }) {
        const char *name = backend == testsupport::Backend::Sqlite ? "sqlite" : "postgresql";
        // The file's two rows match each other, yet both are imported. The duplicate check is
        // against what the target held before the import, not among the file's own rows.
        QTest::addRow("%s, empty target: both rows with their numbers", name)
            << backend << QString() << both << 0;
        QTest::addRow("%s, another question there: both rows", name)
            << backend << QStringLiteral("2+2=?") << renumbered(QStringLiteral("2+2=?")) << 0;
        // first(1) keeps only the target's own row: both file rows match it and are skipped.
        QTest::addRow("%s, the question there: both skipped", name)
            << backend << QStringLiteral("1+1=?") << renumbered(QStringLiteral("1+1=?")).first(1)
            << 2;
    }
}

void TestImportCsv::sameQuestionTwiceInTheFile()
{
    QFETCH(testsupport::Backend, backend);
    QFETCH(QString, before);
    QFETCH(QList<store::QuestionRow>, expected);
    QFETCH(int, skipped);
    // The PostgreSQL cases need a running test server and are skipped without one.
    if (backend == testsupport::Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(backend);
    QVERIFY(db.isValid());
    if (!before.isEmpty())
        db.add(QStringLiteral("数学"), before, QStringLiteral("2"));

    const auto counts = importBytes(db,
                                    "编号,所属题库,题目,答案,自我备注,标记次数\n"
                                    "1,数学,1+1=?,2,甲,3\n2,数学,1+1=?,2,乙,5\n");
    QVERIFY2(counts.ok(), qPrintable(counts.error().text()));
    QCOMPARE(counts.value().skipped, skipped);
    QCOMPARE(counts.value().imported, 2 - skipped);
    QCOMPARE(db.open()->ListAllRows().value(), expected);
}

void TestImportCsv::numbersTheStoreCanGoOnFrom_data()
{
    QTest::addColumn<testsupport::Backend>("backend");
    QTest::addColumn<QByteArray>("numbers"); // the number column of two rows
    QTest::addColumn<bool>("renumber");
    QTest::addColumn<bool>("used"); // the target holds a question already
    QTest::addColumn<int>("line"); // the line refused; 0: imported
    QTest::addColumn<QList<qint64>>("stored"); // the numbers of the file's rows afterwards

    // 2^53 - 1 = 9,007,199,254,740,991: the largest number these cases keep. One more is refused.
    const qint64 largest = (qint64(1) << 53) - 1;
    for (const auto backend : { testsupport::Backend::Sqlite, testsupport::Backend::Postgres }) {
        const char *name = backend == testsupport::Backend::Sqlite ? "sqlite" : "postgresql";
        QTest::addRow("%s, the largest number kept", name)
            << backend << QByteArray("1,9007199254740991") << false << false << 0
            << QList<qint64> { 1, largest };
        QTest::addRow("%s, one beyond refused", name) << backend << QByteArray("1,9007199254740992")
                                                      << false << false << 3 << QList<qint64>();
        QTest::addRow("%s, the largest 64-bit number refused", name)
            << backend << QByteArray("9223372036854775807,1") << false << false << 2
            << QList<qint64>();
        QTest::addRow("%s, more digits than 64 bits hold refused", name)
            << backend << QByteArray("1,99999999999999999999") << false << false << 3
            << QList<qint64>();
        // With --renumber the file's numbers are ignored, even ones that are out of range or
        // repeated, and the rows get 1 and 2.
        QTest::addRow("%s, --renumber", name)
            << backend << QByteArray("9223372036854775807,99999999999999999999") << true << false
            << 0 << QList<qint64> { 1, 2 };
        QTest::addRow("%s, --renumber with a number twice", name)
            << backend << QByteArray("5,5") << true << false << 0 << QList<qint64> { 1, 2 };
        // Into a database that holds questions, numbers are not kept: nothing to refuse.
        QTest::addRow("%s, into a used database", name)
            << backend << QByteArray("9223372036854775807,3") << false << true << 0
            << QList<qint64> { 2, 3 };
    }
}

void TestImportCsv::numbersTheStoreCanGoOnFrom()
{
    QFETCH(testsupport::Backend, backend);
    QFETCH(QByteArray, numbers);
    QFETCH(bool, renumber);
    QFETCH(bool, used);
    QFETCH(int, line);
    QFETCH(QList<qint64>, stored);
    if (backend == testsupport::Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(backend);
    QVERIFY(db.isValid());
    if (used)
        db.add(QStringLiteral("已有"), QStringLiteral("已有的题"));
    const auto before = db.open()->ListAllRows().value();

    const QList<QByteArray> pair = numbers.split(',');
    const auto counts = importBytes(
        db, "编号,所属题库,题目,答案\n" + pair[0] + ",b,q1,a\n" + pair[1] + ",b,q2,a\n",
        std::nullopt, QString(), renumber);
    // A refusal must name the line, point to --renumber and leave the database as it was.
    if (line > 0) {
        QVERIFY(!counts.ok());
        const QString message = counts.error().message;
        QVERIFY2(message.contains(QStringLiteral("第 %1 行").arg(line)), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("--renumber")), qPrintable(message));
        QCOMPARE(db.open()->ListAllRows().value(), before);
        return;
    }
    QVERIFY2(counts.ok(), qPrintable(counts.error().text()));
    auto rows = db.open()->ListAllRows().value();
    // Keeps only the file's rows (bank "b"), leaving out the question the used target held.
    rows.removeIf([](const store::QuestionRow &r) { return r.bank != QStringLiteral("b"); });
    QList<qint64> numbersStored;
    for (const store::QuestionRow &r : rows)
        numbersStored << r.number;
    QCOMPARE(numbersStored, stored);
    // What the fault broke: the store must still be able to number a new question.
    QVERIFY(db.add(QStringLiteral("b"), QStringLiteral("later")) > 0);
}

// Builds a main() that runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestImportCsv)
#include "tst_import_csv.moc"
