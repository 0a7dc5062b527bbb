// SPDX-License-Identifier: GPL-3.0-or-later
#include "readerstream/parser.h"
#include "readerstream/writer.h"

#include "streambytes.h"

#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

// The framing both readers' streams share, read by a parser of one record kind of its own ('X',
// a text): whole streams, streams a bad child breaks in every way the framing can see, read whole
// and in the small pieces a pipe may deliver; and the writer's bytes read back.
class TestReaderStream : public QObject
{
    Q_OBJECT

private slots:
    void broken_data();
    void broken();
    void writtenStreamReadsBack();
    void stopAfterARecord();
};

namespace {

constexpr char kMagic[] = "QBTEST01";

using State = readerstream::Parser::State;

// One record kind of its own: 'X' u32 size, size bytes of text; the end counts them.
class TextParser : public readerstream::Parser
{
public:
    TextParser()
        : Parser(kMagic, "texts")
    {
    }
    State feed(const QByteArray &data) { return Parser::feed(data.toStdString()); }

    std::vector<std::string> texts;
    bool stopAtFirst = false;

private:
    Step record(char tag, Record &in) override
    {
        if (tag != 'X')
            return Step::Unknown;
        std::uint32_t size = 0;
        if (!in.u32(size))
            return Step::Incomplete;
        if (size > 100)
            return malformed("text too long");
        std::string_view text;
        if (!in.bytes(size, text))
            return Step::Incomplete;
        texts.emplace_back(text);
        return stopAtFirst ? Step::Stopped : Step::Taken;
    }
    std::uint64_t counted() const override { return texts.size(); }
};

using testsupport::u32;

QByteArray text(const QByteArray &bytes)
{
    return "X" + u32(quint32(bytes.size())) + bytes;
}

} // namespace

void TestReaderStream::broken_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("detail");

    const QByteArray magic(kMagic);
    const QByteArray two = magic + text("一") + text("");
    QTest::newRow("whole") << two + "E" + u32(2) << int(State::Finished) << 2 << 0 << QByteArray();
    QTest::newRow("nothing but the end")
        << magic + "E" + u32(0) << int(State::Finished) << 0 << 0 << QByteArray();
    QTest::newRow("empty") << QByteArray() << int(State::Reading) << 0 << 0 << QByteArray();
    QTest::newRow("magic broken off")
        << magic.left(5) << int(State::Reading) << 0 << 0 << QByteArray();
    QTest::newRow("another magic")
        << QByteArray("QBTEST02") + "E" + u32(0) << int(State::Malformed) << 0 << 0 << QByteArray();
    QTest::newRow("missing end record") << two << int(State::Reading) << 2 << 0 << QByteArray();
    QTest::newRow("number broken off")
        << two + "E" + u32(2).left(3) << int(State::Reading) << 2 << 0 << QByteArray();
    QTest::newRow("record's number broken off")
        << two + "X" + u32(5).left(1) << int(State::Reading) << 2 << 0 << QByteArray();
    QTest::newRow("record's text broken off")
        << two + text("abcdef").left(7) << int(State::Reading) << 2 << 0 << QByteArray();
    // Refused as soon as the size is read, before waiting for bytes that never come.
    QTest::newRow("record's size beyond its limit")
        << two + "X" + u32(0xffffffff) << int(State::Malformed) << 2 << 0 << QByteArray();
    QTest::newRow("unknown record kind")
        << two + "Z" + u32(0) << int(State::Malformed) << 2 << 0 << QByteArray();
    QTest::newRow("end counts other records")
        << two + "E" + u32(3) << int(State::Malformed) << 2 << 0 << QByteArray();
    QTest::newRow("data after the end")
        << two + "E" + u32(2) + "X" << int(State::Malformed) << 2 << 0 << QByteArray();
    QTest::newRow("error record") << two + testsupport::faultRecord(7, "第 3 页")
                                  << int(State::Fault) << 2 << 7 << QByteArray("第 3 页");
    QTest::newRow("error record at once")
        << magic + testsupport::faultRecord(1, "") << int(State::Fault) << 0 << 1 << QByteArray();
    QTest::newRow("error record broken off") << two + testsupport::faultRecord(7, "abc").left(7)
                                             << int(State::Reading) << 2 << 0 << QByteArray();
    QTest::newRow("error record's size broken off")
        << two + testsupport::faultRecord(7, "abc").left(3) << int(State::Reading) << 2 << 0
        << QByteArray();
    QTest::newRow("error detail beyond the limit")
        << two + "F\x07" + u32(readerstream::kMaxDetailBytes + 1) << int(State::Malformed) << 2 << 0
        << QByteArray();
    QTest::newRow("error detail at the limit")
        << magic + testsupport::faultRecord(2, QByteArray(readerstream::kMaxDetailBytes, 'x'))
        << int(State::Fault) << 0 << 2 << QByteArray(readerstream::kMaxDetailBytes, 'x');
    QTest::newRow("data after the error record") << two + testsupport::faultRecord(7, "x") + "E"
                                                 << int(State::Malformed) << 2 << 0 << QByteArray();
}

void TestReaderStream::broken()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, records);
    QFETCH(int, fault);
    QFETCH(QByteArray, detail);
    // Whole, and in pieces of one and of seven bytes: the outcome must not depend on them.
    for (const qsizetype piece : { qMax<qsizetype>(bytes.size(), 1), qsizetype(1), qsizetype(7) }) {
        TextParser parser;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            parser.feed(bytes.mid(at, piece));
        QCOMPARE(int(parser.state()), state);
        QCOMPARE(int(parser.texts.size()), records);
        // The fault counts only in the Fault state: one that came whole before the bytes that
        // broke the stream may stay behind.
        if (state == int(State::Fault)) {
            QCOMPARE(parser.fault(), fault);
            QCOMPARE(QByteArray::fromStdString(parser.faultDetail()), detail);
        }
        QCOMPARE(parser.problem().empty(), state != int(State::Malformed));
        // Once the stream has ended, whatever else comes breaks it; a broken one stays broken.
        if (state != int(State::Reading)) {
            parser.feed("E");
            QCOMPARE(int(parser.state()), int(State::Malformed));
        }
    }
}

void TestReaderStream::writtenStreamReadsBack()
{
    std::FILE *out = std::tmpfile();
    QVERIFY(out);
    {
        readerstream::Writer writer(out, kMagic);
        writer.tag('X');
        writer.text("题目");
        writer.tag('X');
        writer.text(std::string(7, '\0'));
        writer.fault(9, std::string(readerstream::kMaxDetailBytes + 10, 'd'));
        QVERIFY(writer.ok());
    }
    std::rewind(out);
    QByteArray bytes;
    char buffer[1024];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
        bytes.append(buffer, qsizetype(got));
    std::fclose(out);
    QCOMPARE(bytes.left(8), QByteArray(kMagic));
    QCOMPARE(bytes.mid(8, 5), "X" + u32(6));

    TextParser parser;
    QCOMPARE(int(parser.feed(bytes)), int(State::Fault));
    QCOMPARE(parser.texts, (std::vector<std::string> { "题目", std::string(7, '\0') }));
    QCOMPARE(parser.fault(), 9);
    // The detail is cut to the limit, so the parent takes it.
    QCOMPARE(parser.faultDetail(), std::string(readerstream::kMaxDetailBytes, 'd'));
}

void TestReaderStream::stopAfterARecord()
{
    TextParser parser;
    parser.stopAtFirst = true;
    QCOMPARE(int(parser.feed(QByteArray(kMagic) + text("a") + text("b"))), int(State::Stopped));
    QCOMPARE(int(parser.texts.size()), 1);
    // Stopped takes nothing more.
    QCOMPARE(int(parser.feed(text("c"))), int(State::Stopped));
    QCOMPARE(int(parser.texts.size()), 1);
}

QTEST_GUILESS_MAIN(TestReaderStream)
#include "tst_readerstream.moc"
