// SPDX-License-Identifier: GPL-3.0-or-later
#include "streambytes.h"

#include "bankimport/workbookstream.h"
#include "readerstream/format.h"
#include "workbook/bookstream.h"

#include <QTest>

// The parent's side of the workbook reader's stream: its own records (kind, sheet, cell) over the
// framing both readers share, read whole and in the small pieces a pipe may deliver.
class TestImportWorkbookStream : public QObject
{
    Q_OBJECT

private slots:
    void stream_data();
    void stream();
};

namespace {

using State = WorkbookStreamParser::State;

using testsupport::u32;

// Writes the stream magic followed by a kind record, the letter K and one byte holding the kind,
// which Xlsx fills when no kind is given.
QByteArray head(workbook::Kind kind = workbook::Kind::Xlsx)
{
    return QByteArray(workbook::kStreamMagic, readerstream::kMagicSize) + "K"
        + QByteArray(1, char(kind));
}

// A sheet record is the letter S, the name's byte count through u32, then the name's bytes, so
// sheet("Sheet1") is 1 + 4 + 6 = 11 bytes.
QByteArray sheet(const QByteArray &name)
{
    return "S" + u32(quint32(name.size())) + name;
}

// A cell record is the letter C, then row, column and the text's byte count, each through u32,
// then the text's bytes.
QByteArray cell(quint32 row, quint32 column, const QByteArray &text)
{
    return "C" + u32(row) + u32(column) + u32(quint32(text.size())) + text;
}

// The end record carries a sheet count that the parser checks against the sheets it reported.
QByteArray end(quint32 sheets)
{
    return "E" + u32(sheets);
}

} // namespace

void TestImportWorkbookStream::stream_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("sheets");
    QTest::addColumn<int>("cells");

    // Three cells go to the first sheet and one to the second, so a complete stream reports 2
    // sheets and 4 cells, and each cell follows the one before it in row and then column order.
    const QByteArray two = head() + sheet("题库一") + cell(0, 0, "题目") + cell(0, 1, "答案")
        + cell(1, 0, "一") + sheet("Sheet2") + cell(3, 2, "二");
    QTest::newRow("two sheets") << two + end(2) << int(State::Finished) << 2 << 4;
    QTest::newRow("no sheets") << head() + end(0) << int(State::Finished) << 0 << 0;
    // Cells reported before the fault record stay counted, since the handler has already been
    // called for them.
    QTest::newRow("fault after cells")
        << two + testsupport::faultRecord(3, "zlib") << int(State::Fault) << 2 << 4;
    // left(7) keeps the S, the four size bytes and two name bytes, so the record is incomplete and
    // the parser is still waiting.
    QTest::newRow("broken off inside a sheet name")
        << head() + sheet("Sheet1").left(7) << int(State::Reading) << 0 << 0;
    QTest::newRow("broken off before the end") << two << int(State::Reading) << 2 << 4;
    // The handler calls already made stay counted even though the stream ends as Malformed.
    QTest::newRow("end counts other sheets") << two + end(3) << int(State::Malformed) << 2 << 4;
    QTest::newRow("no kind before the sheet")
        << QByteArray(workbook::kStreamMagic, readerstream::kMagicSize) + sheet("a")
        << int(State::Malformed) << 0 << 0;
    QTest::newRow("kind twice") << head() + "K\x01" << int(State::Malformed) << 0 << 0;
    QTest::newRow("unknown kind") << QByteArray(workbook::kStreamMagic, readerstream::kMagicSize)
            + "K\x09" << int(State::Malformed)
                                  << 0 << 0;
    QTest::newRow("a cell before any sheet")
        << head() + cell(0, 0, "x") << int(State::Malformed) << 0 << 0;
    // Row 0 after row 1 goes backwards, so only the first cell gets through.
    QTest::newRow("cells out of order") << head() + sheet("a") + cell(1, 0, "x") + cell(0, 5, "y")
                                        << int(State::Malformed) << 1 << 1;
    QTest::newRow("the same cell twice") << head() + sheet("a") + cell(1, 0, "x") + cell(1, 0, "y")
                                         << int(State::Malformed) << 1 << 1;
    // Row kMaxRows is refused, so rows run from 0 to kMaxRows - 1; the sheet is reported but the
    // cell is not.
    QTest::newRow("a cell outside the sheet")
        << head() + sheet("a") + cell(workbook::kMaxRows, 0, "x") << int(State::Malformed) << 1
        << 0;
    QTest::newRow("a cell that is not UTF-8")
        << head() + sheet("a") + cell(0, 0, "\xff") << int(State::Malformed) << 1 << 0;
    // A lone lead byte with no continuation byte after it.
    QTest::newRow("a sheet name that is not UTF-8")
        << head() + sheet("\xc3") << int(State::Malformed) << 0 << 0;
    // Refused as soon as the size is read, before waiting for bytes that never come.
    QTest::newRow("cell size beyond the limit")
        << head() + sheet("a") + "C" + u32(0) + u32(0) + u32(0xfffffff0) << int(State::Malformed)
        << 1 << 0;
    // Only the size follows the S, so the refusal comes from the size alone.
    QTest::newRow("sheet name beyond the limit")
        << head() + "S" + u32(workbook::kMaxNameBytes + 1) << int(State::Malformed) << 0 << 0;
    // With the limit of 1000 given to the parser in stream(), the first 600-byte cell fits, but a
    // second would bring the text to 1200.
    QTest::newRow("more text than the file can hold")
        << head() + sheet("a") + cell(0, 0, QByteArray(600, 'x')) + cell(0, 1, QByteArray(600, 'x'))
        << int(State::Malformed) << 1 << 1;
}

void TestImportWorkbookStream::stream()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, state);
    QFETCH(int, sheets);
    QFETCH(int, cells);
    // Whole, and in the small pieces a pipe may deliver: the outcome must not depend on it.
    for (const qsizetype piece : { bytes.size(), qsizetype(1), qsizetype(7) }) {
        // 1000 is the text limit that the row "more text than the file can hold" runs into.
        WorkbookStreamParser parser(1000);
        int sheetsSeen = 0;
        int cellsSeen = 0;
        WorkbookStreamParser::Handler handler;
        // Both handlers only count their calls, so each row checks how many records were passed on
        // before the parser stopped.
        handler.sheet = [&](const QString &) {
            ++sheetsSeen;
            return true;
        };
        handler.cell = [&](quint32, quint32, const QString &) {
            ++cellsSeen;
            return true;
        };
        // qMin shortens the last slice: 23 bytes in pieces of 7 go in as 7, 7, 7 and 2.
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            parser.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)), handler);
        // The state column holds an int, so the enum is compared as int.
        QCOMPARE(int(parser.state()), state);
        QCOMPARE(sheetsSeen, sheets);
        QCOMPARE(cellsSeen, cells);
    }
}

QTEST_GUILESS_MAIN(TestImportWorkbookStream)
#include "tst_import_workbookstream.moc"
