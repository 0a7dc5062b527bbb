// SPDX-License-Identifier: GPL-3.0-or-later
#include "importfixtures.h"
#include "streambytes.h"
#include "tempdatabase.h"

#include "bankimport/importer.h"
#include "bankimport/legacysource.h"
#include "bankimport/legacystream.h"

#include "legacy/readerstream.h"
#include "readerstream/format.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The parent's side of the old-file reader: how it reads the reader's stream, and what it does
// when the reader crashes, hangs, or talks nonsense.
class TestImportReader : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function, so each test writes its fake reader into a
    // fresh temporary directory; replacing the pointer removes the previous directory.
    void init();
    void stream_data();
    void stream();
    void streamTextIsExact();
    void misbehavingReader_data();
    void misbehavingReader();
    void limitsReachTheReader();
    void failureAfterRowsLeavesNothing();
    void sameQuestionTwiceComesOverTwice();
    void sinkErrorStopsTheRealReader();

private:
    // Writes body under a /bin/sh line as "fake-reader" in m_dir and returns its path, or an empty
    // string if the file cannot be written; a second call in one test overwrites the first script.
    QString script(const QByteArray &body);
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

using State = LegacyStreamParser::State;

using testsupport::u32;

QByteArray magic()
{
    // The stream header every case begins with; stream_data shows that a stream starting with
    // other bytes is Malformed.
    return QByteArray(legacy::kStreamMagic, readerstream::kMagicSize);
}

// A text field on the wire: a missing text is the single byte 0; a present one is byte 1, a u32
// byte count, then the raw UTF-16 code units. "库" is one code unit, so it becomes 1, u32(2) and
// two bytes, seven bytes in all; an empty QString still gets marker 1 and size 0.
QByteArray field(const store::Text &text)
{
    if (!text)
        return QByteArray(1, '\0');
    // size() counts UTF-16 code units, so a character outside the BMP adds four bytes, not two.
    const QByteArray utf16(reinterpret_cast<const char *>(text->utf16()), text->size() * 2);
    return QByteArray(1, '\1') + u32(quint32(utf16.size())) + utf16;
}

// A row record: 'R', the number as u32, then bank, question, answer, note and count, in the order
// streamTextIsExact checks them. With the defaults row(1) is 1+4+7+7+7+1+7 = 34 bytes; a negative
// number goes over as its two's-complement u32.
QByteArray row(qint32 number, const QString &question = QStringLiteral("题"))
{
    return "R" + u32(quint32(number)) + field(QStringLiteral("库")) + field(question)
        + field(QStringLiteral("答")) + field(std::nullopt) + field(QStringLiteral("0"));
}

QByteArray end(quint32 rows)
{
    // The closing record carries the row count, which the parser checks against the rows it
    // delivered ("end counts other rows").
    return "E" + u32(rows);
}

QByteArray fault(legacy::Fault code, const QByteArray &detail)
{
    return testsupport::faultRecord(quint8(code), detail);
}

// The bytes as printf(1) escapes, for a shell script that plays the reader.
QByteArray printfEscaped(const QByteArray &bytes)
{
    QByteArray out;
    // Every byte becomes a backslash and three octal digits ('R' is \122, 0xFF is \377), so no
    // quote or percent sign reaches the single-quoted printf format; the uchar cast keeps bytes
    // from 0x80 up from turning negative.
    for (char c : bytes)
        out += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
    return out;
}

} // namespace

void TestImportReader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestImportReader::script(const QByteArray &body)
{
    const QString path = m_dir->filePath(QStringLiteral("fake-reader"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body + "\n") < 0)
        return QString();
    file.close();
    // Owner-only permissions with the execute bit, so LegacySource can start the file as its
    // reader program.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestImportReader::stream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("rows");

    // "T" with u32(2) is the announced total; the rows numbered 1 and 3 follow without an end
    // record, so each case can append its own tail.
    const QByteArray two = magic() + "T" + u32(2) + row(1) + row(3);
    QTest::newRow("complete") << two + end(2) << int(State::Finished) << 2;
    QTest::newRow("no rows") << magic() + "T" + u32(0) + end(0) << int(State::Finished) << 0;
    QTest::newRow("fault after rows")
        << two + fault(legacy::Fault::Damaged, "memo") << int(State::Fault) << 2;
    // Nine bytes are 'R', the number and the first four bytes of the bank field, cut inside its
    // size; a stream that merely stops stays in Reading, waiting for more.
    QTest::newRow("broken off inside a row") << two + row(4).left(9) << int(State::Reading) << 2;
    QTest::newRow("broken off before the end") << two << int(State::Reading) << 2;
    QTest::newRow("no stream header")
        << QByteArray("QBLEGCY0") + end(0) << int(State::Malformed) << 0;
    QTest::newRow("end counts other rows") << two + end(3) << int(State::Malformed) << 2;
    QTest::newRow("bytes after the end") << two + end(2) + "R" << int(State::Malformed) << 2;
    QTest::newRow("bytes after a fault")
        << two + fault(legacy::Fault::Damaged, "x") + "E" << int(State::Malformed) << 2;
    QTest::newRow("unknown record") << two + "Z" << int(State::Malformed) << 2;
    QTest::newRow("bad presence marker")
        << magic() + "R" + u32(1) + "\x02" << int(State::Malformed) << 0;
    QTest::newRow("odd text size")
        << magic() + "R" + u32(1) + "\x01" + u32(3) + "abc" << int(State::Malformed) << 0;
    // Refused as soon as the size is read, before waiting for gigabytes that never come.
    QTest::newRow("field size beyond the limit")
        << magic() + "R" + u32(1) + "\x01" + u32(0xfffffffe) << int(State::Malformed) << 0;
    // 600 code units are 1200 bytes, above the 1000 that stream() passes to the parser.
    QTest::newRow("more text than the file can hold")
        << magic() + row(1, QString(600, u'x')) << int(State::Malformed) << 0;
    // stream() passes 5 as its second limit: five rows are delivered and the sixth makes the
    // stream Malformed.
    QTest::newRow("more rows than the file can hold") << magic() + row(1) + row(2) + row(3) + row(4)
            + row(5) + row(6) << int(State::Malformed) << 5;
    QTest::newRow("number zero") << magic() + row(0) << int(State::Malformed) << 0;
    QTest::newRow("negative number") << magic() + row(-5) << int(State::Malformed) << 0;
    // The first row 7 is delivered before the repeat is refused, hence one row.
    QTest::newRow("number twice") << magic() + row(7) + row(7) << int(State::Malformed) << 1;
    QTest::newRow("fault detail too long")
        << magic() + "F\x07" + u32(readerstream::kMaxDetailBytes + 1) << int(State::Malformed) << 0;
}

void TestImportReader::stream()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, rows);
    // Whole, and in the small pieces a pipe may deliver: the outcome must not depend on it.
    for (const qsizetype piece : { bytes.size(), qsizetype(1), qsizetype(7) }) {
        LegacyStreamParser parser(1000, 5);
        int received = 0;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            // qMin shortens the last piece to what remains, so sliced never runs past the end.
            parser.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)),
                        [&](const store::QuestionRow &) {
                            ++received;
                            return store::Status();
                        });
        }
        QCOMPARE(int(parser.state()), state);
        QCOMPARE(received, rows);
        // The parser's own count must agree with the rows the callback actually received.
        QCOMPARE(parser.rows(), qint64(rows));
    }
}

void TestImportReader::streamTextIsExact()
{
    const QString nonBmp = QString::fromUtf8("𠀀😀\r\n\"");
    // A present empty bank, a question with surrogate pairs, CR LF and a quote, a missing answer,
    // a 10,000-byte note and a missing count: each must come back with present and missing kept
    // apart.
    QByteArray bytes = magic() + "R" + u32(42) + field(QString()) + field(nonBmp)
        + field(std::nullopt) + field(QStringLiteral("x").repeated(5000)) + field(std::nullopt)
        + end(1);
    // An odd start, so the text sits unaligned in the parser's buffer.
    LegacyStreamParser parser(1 << 20, 10);
    QList<store::QuestionRow> rows;
    parser.feed(bytes, [&rows](const store::QuestionRow &row) {
        rows << row;
        return store::Status();
    });
    QCOMPARE(int(parser.state()), int(State::Finished));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].number, 42);
    QCOMPARE(rows[0].bank, store::Text(QString()));
    QCOMPARE(rows[0].question, store::Text(nonBmp));
    QCOMPARE(rows[0].answer, std::nullopt);
    QCOMPARE(rows[0].note->size(), 5000);
    QCOMPARE(rows[0].count, std::nullopt);
}

void TestImportReader::misbehavingReader_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("mentions");
    // Announces one row and sends none, for the cases that stop or close early.
    const QByteArray header = printfEscaped(magic() + "T" + u32(1));
    // $$ is the shell's own pid, so the script dies from SIGSEGV as a crashing reader would.
    QTest::newRow("crashes") << QByteArray("kill -SEGV $$") << QStringLiteral("异常退出");
    QTest::newRow("crashes after some rows") << "printf '" + printfEscaped(magic() + row(1))
            + "'; kill -SEGV $$" << QStringLiteral("异常退出");
    QTest::newRow("exits with an error") << QByteArray("exit 3") << QStringLiteral("以状态 3 退出");
    QTest::newRow("hangs") << QByteArray("sleep 60") << QStringLiteral("超时");
    // Closing stdout gives the parent end of file while the process keeps running, so the timeout
    // must still apply after the stream ends.
    QTest::newRow("closes its output and hangs")
        << "printf '" + header + "'; exec >&-; sleep 60" << QStringLiteral("超时");
    QTest::newRow("talks nonsense")
        << QByteArray("echo this is not the stream") << QStringLiteral("输出有误");
    // yes writes lines without end; the parser must give up on the nonsense instead of reading
    // forever.
    QTest::newRow("talks nonsense without end") << QByteArray("yes") << QStringLiteral("输出有误");
    QTest::newRow("stops in the middle") << "printf '" + header + "'" << QStringLiteral("不完整");
    // A complete, valid stream still fails when the reader exits with a non-zero status.
    QTest::newRow("good stream, bad exit") << "printf '" + printfEscaped(magic() + row(1) + end(1))
            + "'; exit 1" << QStringLiteral("以状态 1 退出");
}

void TestImportReader::misbehavingReader()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, mentions);
    const QString program = script(body);
    QVERIFY(!program.isEmpty());
    LegacySource::Limits limits = LegacySource::limitsFor(1 << 20);
    // 1.5 seconds, so the cases that sleep 60 end by timeout quickly.
    limits.waitMs = 1500;
    const QString file = importtest::fixture(QStringLiteral("questions-jet4.mdb"));
    LegacySource source(file, program, limits);
    const store::Status status
        = source.read([](const store::QuestionRow &) { return store::Status(); });
    QVERIFY(!status.ok());
    QVERIFY2(status.error().message.contains(mentions), qPrintable(status.error().message));
    // Whatever failed, the message also names the file that was being read.
    QVERIFY(status.error().message.contains(QStringLiteral("questions-jet4.mdb")));
}

void TestImportReader::limitsReachTheReader()
{
    LegacySource::Limits limits;
    // 300 MiB; ulimit -v reports KiB, so the script expects 300 × 1024 = 307200.
    limits.addressSpaceBytes = qint64(300) << 20;
    limits.cpuSeconds = 7;
    limits.waitMs = 10000;
    // The script reports through its exit status what limits it runs under.
    const QString program = script("[ \"$(ulimit -v)\" = 307200 ] || exit 11\n"
                                   "[ \"$(ulimit -t)\" = 7 ] || exit 12\n"
                                   "[ \"$(ulimit -c)\" = 0 ] || exit 13\n"
                                   "exit 5");
    LegacySource source(importtest::fixture(QStringLiteral("questions-jet4.mdb")), program, limits);
    const store::Status status
        = source.read([](const store::QuestionRow &) { return store::Status(); });
    QVERIFY(!status.ok());
    QVERIFY2(status.error().message.contains(QStringLiteral("以状态 5 退出")),
             qPrintable(status.error().message));
}

void TestImportReader::failureAfterRowsLeavesNothing()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // Two good rows reach the database inside the transaction, then the reader dies.
    const QString program = script(
        "printf '" + printfEscaped(magic() + "T" + u32(3) + row(1) + row(2)) + "'; kill -SEGV $$");
    LegacySource source(importtest::fixture(QStringLiteral("questions-jet4.mdb")), program,
                        LegacySource::limitsFor(1 << 20));
    auto store = db.open();
    Importer importer(*store);
    const auto counts = importer.run(source);
    QVERIFY(!counts.ok());
    // The two rows already added must be rolled back with the failed import.
    QVERIFY(store->ListAllRows().value().isEmpty());
}

void TestImportReader::sameQuestionTwiceComesOverTwice()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // An old file may hold one question twice; into an empty database both keep their numbers.
    const QString program = script(
        "printf '" + printfEscaped(magic() + "T" + u32(2) + row(4) + row(7) + end(2)) + "'");
    LegacySource source(importtest::fixture(QStringLiteral("questions-jet4.mdb")), program,
                        LegacySource::limitsFor(1 << 20));
    auto store = db.open();
    Importer importer(*store);
    const auto counts = importer.run(source);
    QVERIFY2(counts.ok(), qPrintable(counts.error().text()));
    QCOMPARE(counts.value().imported, 2);
    const auto rows = store->ListAllRows().value();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].number, 4);
    QCOMPARE(rows[1].number, 7);
    QCOMPARE(rows[1].question, rows[0].question);
}

void TestImportReader::sinkErrorStopsTheRealReader()
{
    const QString file = importtest::fixture(QStringLiteral("questions-jet4.mdb"));
    // The real reader from READER_PATH reads the fixture, which must hold at least three rows.
    LegacySource source(file, QStringLiteral(READER_PATH), LegacySource::limitsFor(1 << 20));
    int rows = 0;
    const store::Status status = source.read([&rows](const store::QuestionRow &) -> store::Status {
        // The sink fails on the third row; the read must return that very error and deliver no row
        // after it, so rows stays at 3.
        if (++rows == 3)
            return store::Error { store::Error::Kind::Failed, QStringLiteral("磁盘已满。"),
                                  QString() };
        return store::Status();
    });
    QVERIFY(!status.ok());
    QCOMPARE(status.error().message, QStringLiteral("磁盘已满。"));
    QCOMPARE(rows, 3);
}

QTEST_GUILESS_MAIN(TestImportReader)
#include "tst_import_reader.moc"
