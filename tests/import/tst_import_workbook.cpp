// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "bankimport/importer.h"
#include "bankimport/workbooksource.h"
#include "bankimport/workbookwriter.h"

#include "importfixtures.h"
#include "ziparchive.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <xlsxwriter.h>

#include <functional>
#include <sys/stat.h>

// Registers QuestionRow with Qt's meta-type system, so a test data column can hold one row, as
// exportRefuses_data does. The QList<QuestionRow> columns elsewhere also need the element type
// known.
Q_DECLARE_METATYPE(store::QuestionRow)

// Workbooks through the import, on a real database, through the real reader process: what is
// read (every case of a cell as the user sees it, the header wherever in the first rows, every
// sheet), what is refused with which sheet and cell, and hostile files within bounded time and
// memory. The workbooks are made here: .xlsx by libxlsxwriter, or as a zip of its parts laid out
// as other writers (openpyxl) lay them, .ods as a zip of one case's XML, .xls from the small files
// tests/support/workbooks/make-fixtures makes.
class TestImportWorkbook : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs each slot named X once for every row that X_data adds, fetching that row's
    // columns with QFETCH. Each pair below works this way.
    void reads_data();
    void reads();
    void cells_data();
    void cells();
    void skippedSheetsAreNamed();
    void refused_data();
    void refused();
    void hostile_data();
    void hostile();
    void exportThenImport_data();
    void exportThenImport();
    // An export with no rows must still read back as a valid, empty import.
    void exportOfNoQuestionsReadsBack();
    // Checks that a bank with more rows than a sheet limit is written as several numbered sheets.
    void exportSplitsLongBanks();
    void exportRefuses_data();
    void exportRefuses();
    void sheetNames_data();
    void sheetNames();

private:
    // Everything one run of importBytes leaves behind, so a test can check the outcome and the
    // database together.
    struct Imported
    {
        // Starts as an error, so a result returned before the importer runs (the workbook could
        // not be written) reads as failed.
        store::Result<Importer::Counts> counts = store::Error();
        // Every row in the database after the import, including any row the test put there first.
        // The all-or-nothing checks count on this.
        QList<store::QuestionRow> rows;
        // Remarks the source made during the read, such as the sheets it skipped.
        QStringList notes;
        // Covers only Importer::run, not writing the file or opening the database.
        qint64 elapsedMs = 0;
    };
    // Writes `content` into db's folder and imports it through WorkbookSource and the real reader
    // program into that database.
    static Imported importBytes(const QByteArray &content, const WorkbookSource::Options &options,
                                const testsupport::TempDatabase &db);
};

namespace {

using Builder = std::function<void(lxw_workbook *)>;

// Arguments come in reading order (bank, question, answer, note, count, number), though the struct
// begins with the number. A number of 0 tells reads() not to compare numbers, and the count
// defaults to "0".
store::QuestionRow row(const store::Text &bank, const store::Text &question,
                       const store::Text &answer, const store::Text &note = std::nullopt,
                       const store::Text &count = QStringLiteral("0"), qint64 number = 0)
{
    // Aggregate order of QuestionRow: number, bank, question, answer, note, count.
    return store::QuestionRow { number, bank, question, answer, note, count };
}

// Turns a UTF-8 literal into a QString explicitly, for expected texts with Chinese, emoji or
// characters outside the BMP.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A workbook libxlsxwriter writes: `build` adds its sheets.
QByteArray xlsx(const Builder &build, bool constantMemory = false)
{
    // The folder and the file in it are removed when this returns. Only the bytes read back
    // outlive it.
    QTemporaryDir dir;
    // libxlsxwriter takes a C path, so the name is encoded as the file system expects.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("book.xlsx")));
    // Zero-initialised, so every option except the one set below keeps libxlsxwriter's default.
    lxw_workbook_options options = {};
    // In constant-memory mode libxlsxwriter writes strings inline in the cells, not in a
    // shared-strings table. The "texts written inline" case uses this.
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook *book = workbook_new_opt(path.constData(), &options);
    // The caller's builder adds sheets and cells. Nothing is written to disk until workbook_close.
    build(book);
    // A failed close gives empty bytes. Every test that uses these bytes first verifies that the
    // content is not empty.
    if (workbook_close(book) != LXW_NO_ERROR)
        return QByteArray();
    // Decodes the path the same way encodeName encoded it, so the same file is opened.
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One row of text cells from `column` on; a null string leaves its cell empty.
void put(lxw_worksheet *sheet, int rowIndex, const QStringList &cells, int column = 0)
{
    // Cell c lands in column `column + c`. For example, put(sheet, 1, {"q", "a"}, 1) fills B2 and
    // C2.
    for (int c = 0; c < cells.size(); ++c) {
        // A null QString writes nothing, so the cell is absent rather than an empty string.
        // QString() in a list leaves a gap.
        if (!cells[c].isNull())
            worksheet_write_string(sheet, lxw_row_t(rowIndex), lxw_col_t(column + c),
                                   cells[c].toUtf8().constData(), nullptr);
    }
}

// Adds a sheet under the given name. Sheet order in the workbook is the order of these calls.
lxw_worksheet *sheetOf(lxw_workbook *book, const char *name)
{
    return workbook_add_worksheet(book, name);
}

// A sheet with the usual header and rows below it.
Builder simple(const char *name, const QList<QStringList> &rows)
{
    // Captures the name pointer and the rows by value. The names passed are string literals, so
    // the pointer outlives the builder.
    return [name, rows](lxw_workbook *book) {
        lxw_worksheet *sheet = sheetOf(book, name);
        // Row r of `rows` goes into sheet row r, so the first list is the header in row 1.
        for (int r = 0; r < rows.size(); ++r)
            put(sheet, r, rows[r]);
    };
}

// An ODF spreadsheet cell whose attributes default to a string value. Callers pass other
// attributes for floats, dates, repeats and spans.
QByteArray odsCell(const QByteArray &inner,
                   const QByteArray &attributes = "office:value-type=\"string\"")
{
    return "<table:table-cell " + attributes + ">" + inner + "</table:table-cell>";
}

// An ODF row. Attributes such as table:number-rows-repeated are added with a leading space only
// when given.
QByteArray odsRow(const QList<QByteArray> &cells, const QByteArray &attributes = QByteArray())
{
    // With no attributes the tag is a bare "<table:table-row>".
    QByteArray out = "<table:table-row" + (attributes.isEmpty() ? "" : " " + attributes) + ">";
    for (const QByteArray &cell : cells)
        out += cell;
    return out + "</table:table-row>";
}

// A string cell holding a single paragraph, the common case in the ODS rows.
QByteArray odsText(const QByteArray &paragraph)
{
    return odsCell("<text:p>" + paragraph + "</text:p>");
}

// Wraps the rows in a named table. The name becomes the sheet name, and so the bank when no bank
// column is present.
QByteArray odsTable(const QByteArray &name, const QList<QByteArray> &rows)
{
    QByteArray out = "<table:table table:name=\"" + name + "\">";
    for (const QByteArray &r : rows)
        out += r;
    return out + "</table:table>";
}

// Reads a prepared binary workbook from the WORKBOOK_FIXTURES folder given at build time. A
// missing file yields empty bytes, which the tests reject before importing.
QByteArray xlsFixture(const QString &name)
{
    QFile file(QStringLiteral(WORKBOOK_FIXTURES "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A null string: the data columns read null as "no --sheet" or "no --bank".
const QString kNone;

// A cell of an .xlsx sheet: <c r="B2" t="n"><v>12</v></c>.
QByteArray xlsxCell(const QByteArray &reference, const QByteArray &type, const QByteArray &inner,
                    const QByteArray &style = QByteArray())
{
    // Attributes are left out when empty. For example, xlsxCell("B2", "n", value("12")) gives <c
    // r="B2" t="n"><v>12</v></c>, and an empty type leaves no t attribute, as some writers do for
    // numbers.
    return "<c r=\"" + reference + "\"" + (type.isEmpty() ? "" : " t=\"" + type + "\"")
        + (style.isEmpty() ? "" : " s=\"" + style + "\"") + ">" + inner + "</c>";
}

// The saved value of a cell: a number, a shared-string index, a boolean digit, an error or a date
// text.
QByteArray value(const QByteArray &text)
{
    return "<v>" + text + "</v>";
}

// Text held in the cell itself, for cells of type inlineStr.
QByteArray inlineText(const QByteArray &text)
{
    return "<is><t>" + text + "</t></is>";
}

// Rows of cells from row `first` on, each cell as xlsxCell makes it.
QByteArray xlsxRows(const QList<QList<QByteArray>> &rows, int first = 1)
{
    // Row r of the list is numbered first + r. For example, with first = 2 the second list becomes
    // <row r="3">.
    QByteArray out;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        out += "<row r=\"" + QByteArray::number(first + r) + "\">";
        for (const QByteArray &cell : rows[r])
            out += cell;
        out += "</row>";
    }
    // Only the rows themselves; xlsxFile places them inside the sheet's data.
    return out;
}

// The usual header, written in the cells themselves.
QByteArray inlineHeader()
{
    // Columns A to D are question, answer, note and count, with no bank column. Rows below it
    // therefore take the sheet's name "S" as bank.
    return xlsxRows({ { xlsxCell("A1", "inlineStr", inlineText("题目")),
                        xlsxCell("B1", "inlineStr", inlineText("答案")),
                        xlsxCell("C1", "inlineStr", inlineText("自我备注")),
                        xlsxCell("D1", "inlineStr", inlineText("标记次数")) } });
}

// The same from the shared strings 0 to 3, as openpyxl writes every text.
const QList<QByteArray> kSharedHeader
    = { "<t>题目</t>", "<t>答案</t>", "<t>自我备注</t>", "<t>标记次数</t>" };
// Points A1 to D1 at shared strings 0 to 3. Callers append their own strings to kSharedHeader, so
// the first of them is index 4.
QByteArray sharedHeader()
{
    // Type "s" means the value is an index into the shared strings, not the text.
    return xlsxRows({ { xlsxCell("A1", "s", value("0")), xlsxCell("B1", "s", value("1")),
                        xlsxCell("C1", "s", value("2")), xlsxCell("D1", "s", value("3")) } });
}

// Cell formats 1 to 3: a date, a date and time (openpyxl's own format for one), a time.
const QByteArray kDateStyles
    = "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd h:mm:ss\"/></numFmts>"
      "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"164\" applyNumberFormat=\"1\"/><xf numFmtId=\"21\" applyNumberFormat=\"1\"/>"
      "</cellXfs>";

// A workbook of one sheet "S": the header written inline, then `rows` from row 2. Its sheet is
// named by an absolute path, as openpyxl writes it, or by a relative one as Excel does.
enum class SheetPath { Absolute, Relative };
// The header occupies row 1, so the first list in `rows` must use references of row 2, then row 3,
// and so on.
QByteArray headedBook(SheetPath path, const QList<QList<QByteArray>> &rows,
                      const QByteArray &styles = QByteArray())
{
    // Passes no shared strings. The last argument picks the relative sheet path when Relative is
    // asked for.
    return importtest::xlsxFile({ { "S", inlineHeader() + xlsxRows(rows, 2) } }, {}, styles,
                                path == SheetPath::Relative);
}

} // namespace

// Builds the whole chain a user's import goes through: a file on disk, WorkbookSource running the
// reader program, and Importer writing into the database.
TestImportWorkbook::Imported TestImportWorkbook::importBytes(const QByteArray &content,
                                                             const WorkbookSource::Options &options,
                                                             const testsupport::TempDatabase &db)
{
    // counts stays the default error until run() replaces it.
    Imported result;
    // The file is called in.book; refusals are checked to name it.
    const QString path = db.dir() + QStringLiteral("/in.book");
    // A failed write is reported as an import error, so the caller's QVERIFY shows the reason
    // instead of reading an empty file.
    if (!importtest::writeFile(path, content)) {
        result.counts = store::Error::failed(QStringLiteral("cannot write the workbook"));
        return result;
    }
    // The reader program comes from the build, and limitsFor scales the reader's limits to the
    // size of this file.
    WorkbookSource source(path, options, QStringLiteral(WORKBOOK_READER_PATH),
                          WorkbookSource::limitsFor(content.size()));
    auto store = db.open();
    // The renumber option goes to the importer, not the source.
    Importer importer(*store, options.renumber);
    // Timing starts only now, so writing the file and opening the database do not count towards
    // the hostile cases' bound.
    QElapsedTimer timer;
    timer.start();
    result.counts = importer.run(source);
    result.elapsedMs = timer.elapsed();
    // Notes are taken after run(), once the source has read every sheet.
    result.notes = source.notes();
    // Reads the database after the attempt, whether it succeeded or not. This is how the refusal
    // tests see that nothing changed.
    result.rows = store->ListAllRows().value();
    return result;
}

namespace {

// The rows of reads_data(), in three groups: a workbook's columns, header and numbers; its texts
// and sheets; the other kinds of workbook.
void addXlsxColumnRows()
{
    // Every column present. The 编号 7 must be kept as the row's number, which reads() checks
    // because it is nonzero.
    QTest::newRow("xlsx: every column, header in row 1")
        << xlsx(simple("S",
                       { { "编号", "所属题库", "题目", "答案", "自我备注", "标记次数" },
                         { "7", "数学", "1+1=?", "2", "易错", "3" } }))
        << kNone << kNone << QList { row("数学", "1+1=?", "2", "易错", "3", 7) };
    // Header in row 3 below a merged title, in English and another order. The expected row shows
    // names matched ignoring case and the blanks around " Answer ": C→bank, B→question, A→answer.
    QTest::newRow("xlsx: a merged title above the header, English names with blanks")
        << xlsx([](lxw_workbook *book) {
               lxw_worksheet *sheet = sheetOf(book, "期末");
               // Merges A1:D1 around the title, so row 1 has text but is not taken as the header.
               worksheet_merge_range(sheet, 0, 0, 0, 3, "2026年期末复习题库", nullptr);
               // Row index 2 is the sheet's row 3. Row 2 is left empty.
               put(sheet, 2, { " Answer ", "QUESTION", "bank" });
               put(sheet, 3, { "2", "1+1=?", "数学" });
           })
        << kNone << kNone << QList { row("数学", "1+1=?", "2") };
    // The header is in row 5: 题目 merged over B5:C5 and 答案 in D5. The data row has q in B, nothing
    // in C, a in D, and the bank comes from the sheet name "S".
    QTest::newRow("xlsx: header in row 5, merged header cells") << xlsx([](lxw_workbook *book) {
        lxw_worksheet *sheet = sheetOf(book, "S");
        put(sheet, 0, { "说明：" });
        worksheet_merge_range(sheet, 4, 1, 4, 2, "题目", nullptr);
        put(sheet, 4, { "答案" }, 3);
        put(sheet, 5, { "q", QString(), "a" }, 1);
    }) << kNone << kNone << QList { row("S", "q", "a") };
    // Here the bank column is null, so no --bank is given and the bank is the sheet's name 英语.
    QTest::newRow("xlsx: sheet name as bank, --bank over it")
        << xlsx(simple("英语", { { "题目", "答案" }, { "q1", "a1" } })) << kNone << QString()
        << QList { row("英语", "q1", "a1") };
    // A given --bank replaces the sheet name: the same sheet yields bank 外语.
    QTest::newRow("xlsx: --bank") << xlsx(simple("英语", { { "题目", "答案" }, { "q1", "a1" } }))
                                  << kNone << QStringLiteral("外语")
                                  << QList { row("外语", "q1", "a1") };
    // Header A 编号, B 题目, C 答案, D 标记次数, E 自我备注. Row 2 reads as number 5 and texts "12", "0.5",
    // count "3", note "-1.25E-07". Row 3 reads as number 9007199254740991, "0.3" from the
    // formula's cached 0.30000000000000004, "1E+20", count "TRUE", no note.
    QTest::newRow("xlsx: numbers as the user sees them")
        << xlsx([](lxw_workbook *book) {
               lxw_worksheet *sheet = sheetOf(book, "S");
               put(sheet, 0, { "编号", "题目", "答案", "标记次数", "自我备注" });
               worksheet_write_number(sheet, 1, 0, 5, nullptr);
               worksheet_write_number(sheet, 1, 1, 12, nullptr);
               worksheet_write_number(sheet, 1, 2, 0.5, nullptr);
               worksheet_write_number(sheet, 1, 3, 3, nullptr);
               worksheet_write_number(sheet, 1, 4, -1.25e-7, nullptr);
               // 2^53 − 1, the largest integer a double holds exactly, must come back as that
               // number.
               worksheet_write_number(sheet, 2, 0, 9007199254740991.0, nullptr);
               // Cached value 0.30000000000000004 is expected as "0.3", the way a spreadsheet
               // shows it by default.
               worksheet_write_formula_num(sheet, 2, 1, "=0.1+0.2", nullptr, 0.30000000000000004);
               worksheet_write_number(sheet, 2, 2, 1e20, nullptr);
               // A boolean in the count column reads as the text "TRUE".
               worksheet_write_boolean(sheet, 2, 3, 1, nullptr);
           })
        << kNone << kNone
        << QList { row("S", "12", "0.5", "-1.25E-07", "3", 5),
                   row("S", "0.3", "1E+20", std::nullopt, "TRUE", 9007199254740991) };
    // Each date format, custom or built in, reads as ISO text. A 46086 → "2026-03-05", B (built-in
    // 14) the same, C 0.604166… × 24 = 14.5 h → "14:30:00", D → "2026-03-05 14:30:00", E percent
    // 0.25 → bank "0.25".
    QTest::newRow("xlsx: dates and times as text")
        << xlsx([](lxw_workbook *book) {
               lxw_worksheet *sheet = sheetOf(book, "S");
               lxw_format *date = workbook_add_format(book);
               format_set_num_format(date, "yyyy\"年\"m\"月\"d\"日\"");
               lxw_format *builtIn = workbook_add_format(book);
               format_set_num_format_index(builtIn, 14);
               lxw_format *time = workbook_add_format(book);
               format_set_num_format(time, "[h]:mm:ss");
               lxw_format *both = workbook_add_format(book);
               format_set_num_format(both, "yyyy-mm-dd hh:mm");
               lxw_format *percent = workbook_add_format(book);
               format_set_num_format(percent, "0.0%");
               put(sheet, 0, { "题目", "答案", "自我备注", "标记次数", "所属题库" });
               worksheet_write_number(sheet, 1, 0, 46086, date);
               worksheet_write_number(sheet, 1, 1, 46086, builtIn);
               worksheet_write_number(sheet, 1, 2, 0.6041666666666666, time);
               worksheet_write_number(sheet, 1, 3, 46086.6041666666666666, both);
               worksheet_write_number(sheet, 1, 4, 0.25, percent);
           })
        << kNone << kNone
        << QList { row("0.25", "2026-03-05", "2026-03-05", "14:30:00", "2026-03-05 14:30:00") };
}

void addXlsxTextRows()
{
    // Formulas read by their cached results: "ab", "3", and "" for the formula that gives an empty
    // string, which stays an empty note, not a missing one. Texts starting with =, +, - or an
    // apostrophe, and leading zeros, stay exactly as typed.
    QTest::newRow("xlsx: formulas by their cached value, texts that look like formulas")
        << xlsx([](lxw_workbook *book) {
               lxw_worksheet *sheet = sheetOf(book, "S");
               put(sheet, 0, { "题目", "答案", "自我备注" });
               worksheet_write_formula_str(sheet, 1, 0, "=\"a\"&\"b\"", nullptr, "ab");
               worksheet_write_formula_num(sheet, 1, 1, "=1+2", nullptr, 3);
               worksheet_write_formula_str(sheet, 1, 2, "=\"\"", nullptr, "");
               put(sheet, 2, { "=1+1", "+3", "-2" });
               put(sheet, 3, { "007", "0012", "'x" });
           })
        << kNone << kNone
        << QList { row("S", "ab", "3", ""), row("S", "=1+1", "+3", "-2"),
                   row("S", "007", "0012", "'x") };
    // Shared by two cases, so the same cells are checked written to shared strings and inline.
    const Builder richText = [](lxw_workbook *book) {
        lxw_worksheet *sheet = sheetOf(book, "S");
        lxw_format *bold = workbook_add_format(book);
        format_set_bold(bold);
        put(sheet, 0, { "题目", "答案", "自我备注", "标记次数" });
        // The libxlsxwriter struct takes a non-const char pointer; the run is only read.
        lxw_rich_string_tuple first = { bold, const_cast<char *>("粗体") };
        lxw_rich_string_tuple second = { nullptr, const_cast<char *>("与普通") };
        // The run list must end with a null pointer. Here the two runs join into A2 as "粗体与普通".
        lxw_rich_string_tuple *runs[] = { &first, &second, nullptr };
        worksheet_write_rich_string(sheet, 1, 0, runs, nullptr);
        // Starts at column B. Line breaks \n and \r\n, blanks around text, XML characters, emoji
        // and a tab must all survive unchanged.
        put(sheet, 1, { "第一行\n第二行\r\n第三行", "  前后空格  ", "<&>\"😀𠀀\ttab" }, 1);
        // Only A3 is written, so answer, note and count come back as missing values, not empty
        // strings.
        put(sheet, 2, { "q", QString(), QString(), QString() });
    };
    // Expected rows for both rich-text cases.
    const QList<store::QuestionRow> richRows
        = { row("S", text("粗体与普通"), text("第一行\n第二行\r\n第三行"), text("  前后空格  "),
                text("<&>\"😀𠀀\ttab")),
            row("S", "q", std::nullopt, std::nullopt, std::nullopt) };
    QTest::newRow("xlsx: rich text, line breaks, escapes, blanks, empty cells")
        << xlsx(richText) << kNone << kNone << richRows;
    // As streaming writers save them.
    QTest::newRow("xlsx: the same, texts written inline in the cells")
        << xlsx(richText, true) << kNone << kNone << richRows;
    // Sheets 一 and 二 have a header and are read in workbook order. 说明 has none and adds nothing. 二
    // lists its columns in the other order, and A3:A50 of 一 hold only a fill, which adds no rows.
    QTest::newRow("xlsx: every sheet with the header, in order; rows of formats only")
        << xlsx([](lxw_workbook *book) {
               lxw_format *yellow = workbook_add_format(book);
               format_set_bg_color(yellow, LXW_COLOR_YELLOW);
               lxw_worksheet *one = sheetOf(book, "一");
               put(one, 0, { "题目", "答案" });
               put(one, 1, { "q1", "a1" });
               // Blank cells with a format but no value, as a user's coloured empty rows leave
               // them.
               for (int r = 2; r < 50; ++r)
                   worksheet_write_blank(one, lxw_row_t(r), 0, yellow);
               lxw_worksheet *notes = sheetOf(book, "说明");
               put(notes, 0, { "这个工作簿的说明" });
               lxw_worksheet *two = sheetOf(book, "二");
               put(two, 0, { "答案", "题目" });
               put(two, 1, { "a2", "q2" });
           })
        << kNone << kNone << QList { row("一", "q1", "a1"), row("二", "q2", "a2") };
    // --sheet 二 reads only that sheet. Sheet 一 has a header but no rows, so it would add nothing
    // either way.
    QTest::newRow("xlsx: --sheet") << xlsx([](lxw_workbook *book) {
        put(sheetOf(book, "一"), 0, { "题目", "答案" });
        lxw_worksheet *two = sheetOf(book, "二");
        put(two, 0, { "题目", "答案" });
        put(two, 1, { "q2", "a2" });
    }) << QStringLiteral("二") << kNone
                                   << QList { row("二", "q2", "a2") };
}

// ODS cases built from XML, and XLS cases from the prepared files.
void addOdsAndXlsRows()
{
    // Row 1 is a title, row 2 the header 题目, 答案, 标记次数, 自我备注. Two paragraphs join with \n, the two
    // leading spaces go, "a " plus <text:s c=2/> gives three spaces, tab and line-break become \t
    // and \n, and the annotation is dropped. Float, formula and date cells read from office:value
    // and date-value, not from the shown "3.0" and "2026/3/5".
    QTest::newRow("ods: paragraphs, spaces, tabs, line breaks, repeats, values")
        << importtest::odsFile(odsTable(
               "题库",
               { odsRow({ odsText("2026年期末复习题库") }),
                 odsRow({ odsText("题目"), odsText("答案"), odsText("标记次数"),
                          odsText("自我备注") }),
                 odsRow({ odsCell("<text:p>第一行</text:p><text:p>  a <text:s text:c=\"2\"/>b"
                                  "<text:tab/>c<text:line-break/>d &lt;&amp;&gt;</text:p>"
                                  "<office:annotation><text:p>批注</text:p></office:annotation>"),
                          odsCell("<text:p><text:span>12</text:span></text:p>",
                                  "office:value-type=\"float\" office:value=\"12\""),
                          odsCell("<text:p>3.0</text:p>",
                                  "office:value-type=\"float\" office:value=\"3\" "
                                  "table:formula=\"of:=1+2\""),
                          odsCell("<text:p>2026/3/5</text:p>",
                                  "office:value-type=\"date\" office:date-value=\"2026-03-05\"") }),
                 odsRow({ odsText("q"), odsText("a") }, "table:number-rows-repeated=\"2\""),
                 odsRow({ odsCell("",
                                  "table:number-columns-repeated=\"1024\" "
                                  "table:style-name=\"ce1\"") },
                        "table:number-rows-repeated=\"1048570\" table:style-name=\"ro1\"") }))
        << kNone << kNone
        << QList { row("题库", text("第一行\na   b\tc\nd <&>"), "12", "2026-03-05", "3"),
                   row("题库", "q", "a", std::nullopt, std::nullopt),
                   row("题库", "q", "a", std::nullopt, std::nullopt) };
    // 题目 spans A:B with B covered, and 答案 sits in C. The covered cells take no column, so x and y
    // land as question and answer.
    QTest::newRow("ods: a cell repeated across columns, covered cells of a merge")
        << importtest::odsFile(odsTable(
               "S",
               { odsRow({ odsCell("<text:p>题目</text:p>",
                                  "office:value-type=\"string\" "
                                  "table:number-columns-spanned=\"2\""),
                          "<table:covered-table-cell/>", odsText("答案") }),
                 odsRow({ odsCell("<text:p>x</text:p>",
                                  "office:value-type=\"string\" "
                                  "table:number-columns-repeated=\"1\""),
                          "<table:covered-table-cell/>",
                          odsCell("<text:p>y</text:p>", "office:value-type=\"string\"") }) }))
        << kNone << kNone << QList { row("S", "x", "y") };

    // Read once and used by two cases.
    const QByteArray basicXls = xlsFixture(QStringLiteral("basic.xls"));
    // The fixture's title row is skipped and both sheets are read, giving banks 数学 and 英语. The
    // line break and the characters outside the BMP come back intact.
    QTest::newRow("xls: title row, sheets, numbers, line breaks, characters outside the BMP")
        << basicXls << kNone << kNone
        << QList { row("数学", "1+1=?", "2", std::nullopt, "3"),
                   row("数学", text("第一行\n第二行"), "12", text("𠀀😀"), "0"),
                   row("英语", "apple", text("苹果"), std::nullopt, "0") };
    // --sheet 英语 keeps only that sheet's single row.
    QTest::newRow("xls: --sheet") << basicXls << QStringLiteral("英语") << kNone
                                  << QList { row("英语", "apple", text("苹果"), std::nullopt,
                                                 "0") };
}

} // namespace

// The three helpers add their rows to the columns declared here, in the order they are called.
void TestImportWorkbook::reads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sheet"); // null: every sheet
    QTest::addColumn<QString>("bank"); // null: no --bank
    // Expected rows in database order. A nonzero number is checked too.
    QTest::addColumn<QList<store::QuestionRow>>("rows");

    // The rows are split over three functions only to keep each one short.
    addXlsxColumnRows();
    addXlsxTextRows();
    addOdsAndXlsRows();
}

// Imports into an empty database, so the database rows are exactly what the workbook gave, in
// order.
void TestImportWorkbook::reads()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sheet);
    QFETCH(QString, bank);
    QFETCH(QList<store::QuestionRow>, rows);
    // Empty content means a builder or fixture failed, not an empty workbook.
    QVERIFY(!content.isEmpty());
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    WorkbookSource::Options options;
    // Set only when the data gives a non-null string, leaving the options' default otherwise.
    if (!sheet.isNull())
        options.sheet = sheet;
    if (!bank.isNull())
        options.bank = bank;
    // Default renumbering, as the options come.
    const Imported imported = importBytes(content, options, db);
    QVERIFY2(imported.counts.ok(), qPrintable(imported.counts.error().text()));
    // Compares the count first, so the index loop below stays in range.
    QCOMPARE(imported.rows.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Numbers are compared only where the case gives one. Row numbers assigned by the database
        // are left unchecked.
        if (rows[i].number != 0)
            QCOMPARE(imported.rows[i].number, rows[i].number);
        QCOMPARE(imported.rows[i].bank, rows[i].bank);
        // Maps a missing question to "(null)", so a failure prints which side was missing instead
        // of two empty values.
        QCOMPARE(imported.rows[i].question.value_or(QStringLiteral("(null)")),
                 rows[i].question.value_or(QStringLiteral("(null)")));
        QCOMPARE(imported.rows[i].answer, rows[i].answer);
        QCOMPARE(imported.rows[i].note, rows[i].note);
        QCOMPARE(imported.rows[i].count, rows[i].count);
    }
}

// Cells as other writers than Excel save them, openpyxl (and so pandas, and many a school's
// system) first: every case read as the user sees it, or the file refused with the cell named.
void TestImportWorkbook::cells_data()
{
    // Each case is either a list of rows to import or, when mentions is non-empty, a refusal whose
    // message must hold every mention.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<store::QuestionRow>>("rows");
    QTest::addColumn<QStringList>("mentions"); // empty: imports `rows`; else refused, saying these

    // An empty list in the mentions column means the case must import.
    const QStringList imports;
    // Absolute is how openpyxl names the sheet part in the workbook's relationships; Relative is
    // how Excel does.
    const auto absolute = SheetPath::Absolute;
    const auto relative = SheetPath::Relative;
    // Cells typed t="n" read as the same texts Excel's own number cells give: "12", "0.5",
    // "-1.25E-07", count "3".
    QTest::newRow("sheet named by an absolute path: numbers with t=\"n\"")
        << headedBook(
               absolute,
               { { xlsxCell("A2", "n", value("12")), xlsxCell("B2", "n", value("0.5")),
                   xlsxCell("C2", "n", value("-1.25E-07")), xlsxCell("D2", "n", value("3")) } })
        << QList { row("S", "12", "0.5", "-1.25E-07", "3") } << imports;
    // The styles in kDateStyles decide the reading: style 1 gives "2026-03-05", style 2
    // "2026-03-05 14:30:00", style 3 "14:30:00", and style 0 leaves 2 as "2".
    QTest::newRow("sheet named by an absolute path: dates by their format")
        << headedBook(absolute,
                      { { xlsxCell("A2", "n", value("46086"), "1"),
                          xlsxCell("B2", "n", value("46086.604166666664"), "2"),
                          xlsxCell("C2", "n", value("0.60416666666666663"), "3"),
                          xlsxCell("D2", "n", value("2"), "0") } },
                      kDateStyles)
        << QList { row("S", "2026-03-05", "2026-03-05 14:30:00", "14:30:00", "2") } << imports;
    // Boolean cells: 1 reads "TRUE" and 0 reads "FALSE". C and D are absent, so they are missing.
    QTest::newRow("sheet named by an absolute path: booleans")
        << headedBook(absolute,
                      { { xlsxCell("A2", "b", value("1")), xlsxCell("B2", "b", value("0")) } })
        << QList { row("S", "TRUE", "FALSE", std::nullopt, std::nullopt) } << imports;
    // Only the saved <v> is read, never the formula: A with no type gives "12", a str formula
    // "ab", a boolean formula "TRUE", and D "3".
    QTest::newRow("sheet named by an absolute path: formulas by their saved value")
        << headedBook(absolute,
                      { { xlsxCell("A2", "", "<f>6*2</f>" + value("12")),
                          xlsxCell("B2", "str", "<f>\"a\"&amp;\"b\"</f>" + value("ab")),
                          xlsxCell("C2", "b", "<f>TRUE()</f>" + value("1")),
                          xlsxCell("D2", "n", "<f>1+2</f>" + value("3")) } })
        << QList { row("S", "12", "ab", "TRUE", "3") } << imports;
    // A2 and B2 point at shared strings 4 and 5, q and a. C2 is absent and D2 is the number 7.
    QTest::newRow("sheet named by an absolute path: shared strings")
        << importtest::xlsxFile({ { "S",
                                    sharedHeader()
                                        + xlsxRows({ { xlsxCell("A2", "s", value("4")),
                                                       xlsxCell("B2", "s", value("5")),
                                                       xlsxCell("D2", "n", value("7")) } },
                                                   2) } },
                                kSharedHeader + QList<QByteArray> { "<t>q</t>", "<t>a</t>" })
        << QList { row("S", "q", "a", std::nullopt, "7") } << imports;
    // ISO dates: midnight reads as a date only, a time without a style as date and time, date
    // style 1 drops the time, time style 3 on day 1899-12-30 keeps only "14:30:00", and
    // milliseconds ".000" are dropped under style 2.
    QTest::newRow("ISO dates (t=\"d\") as the spreadsheet shows them")
        << headedBook(relative,
                      { { xlsxCell("A2", "d", value("2026-03-05T00:00:00")),
                          xlsxCell("B2", "d", value("2026-03-05T14:30:00")),
                          xlsxCell("C2", "d", value("2026-03-05T14:30:00"), "1"),
                          xlsxCell("D2", "d", value("1899-12-30T14:30:00"), "3") },
                        { xlsxCell("A3", "d", value("2026-03-05")),
                          xlsxCell("B3", "d", value("2026-03-05T14:30:00.000"), "2") } },
                      kDateStyles)
        << QList { row("S", "2026-03-05", "2026-03-05 14:30:00", "2026-03-05", "14:30:00"),
                   row("S", "2026-03-05", "2026-03-05 14:30:00", std::nullopt, std::nullopt) }
        << imports;
    // openpyxl writes every formula with an empty value: it computes none.
    QTest::newRow("formulas saved without a value are missing values")
        << headedBook(
               relative,
               { { xlsxCell("A2", "inlineStr", inlineText("q")),
                   xlsxCell("B2", "", "<f>1+1</f><v></v>"),
                   xlsxCell("C2", "n", "<f>SUM(A1)</f><v/>"), xlsxCell("D2", "", "<f>1+1</f>") } })
        << QList { row("S", "q", std::nullopt, std::nullopt, std::nullopt) } << imports;
    // A string cell with no text shows as an empty cell: a missing value, as in a CSV.
    QTest::newRow("string cells without text are missing values")
        << headedBook(relative,
                      { { xlsxCell("A2", "inlineStr", inlineText("q")),
                          xlsxCell("B2", "inlineStr", inlineText("")),
                          xlsxCell("C2", "inlineStr", "<is><t/></is>"),
                          xlsxCell("D2", "inlineStr", "<is></is>") } })
        << QList { row("S", "q", std::nullopt, std::nullopt, std::nullopt) } << imports;
    // Shared string 5 holds no text, so B2 is a missing answer, like an inline string cell with no
    // text.
    QTest::newRow("an empty shared string is a missing value")
        << importtest::xlsxFile({ { "S",
                                    sharedHeader()
                                        + xlsxRows({ { xlsxCell("A2", "s", value("4")),
                                                       xlsxCell("B2", "s", value("5")) } },
                                                   2) } },
                                kSharedHeader + QList<QByteArray> { "<t>q</t>", "<t></t>" })
        << QList { row("S", "q", std::nullopt, std::nullopt, std::nullopt) } << imports;
    // Error cells read as the text the spreadsheet shows, whether they are plain or the saved
    // result of a formula.
    QTest::newRow("errors as the cell shows them")
        << headedBook(
               relative,
               { { xlsxCell("A2", "inlineStr", inlineText("q")), xlsxCell("B2", "e", value("#N/A")),
                   xlsxCell("C2", "e", "<f>1/0</f>" + value("#DIV/0!")) } })
        << QList { row("S", "q", "#N/A", "#DIV/0!", std::nullopt) } << imports;
    // A NUL inside inline text refuses the whole file. The message names the sheet, the cell B2
    // and 空字符.
    QTest::newRow("a NUL in a cell")
        << headedBook(relative,
                      { { xlsxCell("A2", "inlineStr", inlineText("q")),
                          xlsxCell("B2", "inlineStr", inlineText("a&#0;b")) } })
        << QList<store::QuestionRow>()
        << QStringList { text("工作表“S”"), text("单元格 B2"), text("空字符") };
    // The data row is numbered 3, and A3 points at shared string 4, which holds the NUL. B3 reuses
    // index 1 ("答案"). The NUL must be reported at A3 even though it comes from the shared list.
    const QByteArray nulShared = importtest::xlsxFile(
        { { "S",
            sharedHeader()
                + xlsxRows({ { xlsxCell("A3", "s", value("4")), xlsxCell("B3", "s", value("1")) } },
                           3) } },
        kSharedHeader + QList<QByteArray> { "<t>x&#0;</t>" }, QByteArray(), true);
    QTest::newRow("a NUL in a shared string")
        << nulShared << QList<store::QuestionRow>()
        << QStringList { text("工作表“S”"), text("单元格 A3"), text("空字符") };
    // The NUL sits in the sheet's name, which would become the bank of row 2.
    const QByteArray nulSheetName = importtest::xlsxFile(
        { { "S&#0;",
            inlineHeader() + xlsxRows({ { xlsxCell("A2", "inlineStr", inlineText("q")) } }, 2) } },
        {}, QByteArray(), true);
    // Only the start of the quoted name is required, since the NUL follows the S in the name.
    QTest::newRow("a NUL in the name of a sheet that names the bank")
        << nulSheetName << QList<store::QuestionRow>()
        << QStringList { text("工作表“S"), text("空字符") };
    // Expected for both XLS fixtures. Booleans and errors read as "TRUE", "FALSE", "#DIV/0!" and
    // "#N/A", while plain numbers 1 and 0 stay "1" and "0". The last row comes from a second
    // sheet, T.
    const QList<store::QuestionRow> booleanRows
        = { row("S", "q", "TRUE", "FALSE", "1"), row("S", "1", "0", "FALSE", std::nullopt),
            row("S", "#DIV/0!", "#N/A", "TRUE", std::nullopt), row("T", "0", "TRUE") };
    // The same rows must come from a file whose streams are stored normally and from one using the
    // compound file's mini stream.
    QTest::newRow("xls: booleans and errors as .xlsx gives them, beside the numbers 1 and 0")
        << xlsFixture(QStringLiteral("booleans.xls")) << booleanRows << imports;
    QTest::newRow("xls: the same in a compound file's mini stream")
        << xlsFixture(QStringLiteral("booleans-small.xls")) << booleanRows << imports;
}

// Like reads(), but with the renumber default and no --sheet or --bank. A refusal must leave the
// database as it was.
void TestImportWorkbook::cells()
{
    QFETCH(QByteArray, content);
    QFETCH(QList<store::QuestionRow>, rows);
    QFETCH(QStringList, mentions);
    QVERIFY(!content.isEmpty());
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // For refusals the database first holds one row, so an import that wrote anything before
    // failing would show.
    if (!mentions.isEmpty())
        db.add(QStringLiteral("旧"), QStringLiteral("旧题"), QStringLiteral("旧答"));
    // Default options: no sheet, no bank, default renumbering.
    const Imported imported = importBytes(content, {}, db);
    if (!mentions.isEmpty()) {
        QVERIFY2(!imported.counts.ok(), "imported");
        const QString message = imported.counts.error().text();
        // Every refusal must name the file it came from, here in.book.
        QVERIFY2(message.contains(QStringLiteral("in.book")), qPrintable(message));
        for (const QString &mention : mentions)
            QVERIFY2(message.contains(mention), qPrintable(message));
        // Exactly the old row remains. Nothing from the refused workbook was written.
        QCOMPARE(imported.rows.size(), 1);
        QCOMPARE(imported.rows[0].question, QStringLiteral("旧题"));
        return;
    }
    // From here the case must import, into an empty database.
    QVERIFY2(imported.counts.ok(), qPrintable(imported.counts.error().text()));
    QCOMPARE(imported.rows.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(imported.rows[i].bank, rows[i].bank);
        QCOMPARE(imported.rows[i].question, rows[i].question);
        QCOMPARE(imported.rows[i].answer, rows[i].answer);
        QCOMPARE(imported.rows[i].note, rows[i].note);
        QCOMPARE(imported.rows[i].count, rows[i].count);
    }
}

// Of three sheets only 题 has a header. 封面 holds text without one and 空白 is empty. The import must
// succeed and give one note naming both skipped sheets, in workbook order, joined by 、.
void TestImportWorkbook::skippedSheetsAreNamed()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const Imported imported = importBytes(xlsx([](lxw_workbook *book) {
                                              put(sheetOf(book, "封面"), 0, { "期末复习" });
                                              lxw_worksheet *q = sheetOf(book, "题");
                                              put(q, 0, { "题目", "答案" });
                                              put(q, 1, { "q", "a" });
                                              sheetOf(book, "空白");
                                          }),
                                          {}, db);
    QVERIFY2(imported.counts.ok(), qPrintable(imported.counts.error().text()));
    // Exactly one note for all skipped sheets, not one per sheet.
    QCOMPARE(imported.notes.size(), 1);
    QVERIFY2(imported.notes[0].contains(text("“封面”、“空白”")), qPrintable(imported.notes[0]));
}

// Every case must be refused. The message must hold all of its mentions and name the file.
void TestImportWorkbook::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("bank");
    // The data column can't hold the duplicate-number workbook, so refused() builds it when
    // mentions is empty.
    QTest::addColumn<QStringList>("mentions"); // empty: the case of a number twice, made below

    // 封面 has no header and 题 does. Both --sheet cases below use it.
    const QByteArray twoSheets = xlsx([](lxw_workbook *book) {
        put(sheetOf(book, "封面"), 0, { "期末复习" });
        lxw_worksheet *q = sheetOf(book, "题");
        put(q, 0, { "题目", "答案" });
        put(q, 1, { "q", "a" });
    });
    // 序号 is not a known column, so A1 is named with the name quoted.
    QTest::newRow("unknown column name")
        << xlsx(simple("S", { { "序号", "题目", "答案" }, { "1", "q", "a" } })) << kNone << kNone
        << QStringList { text("工作表“S”"), text("单元格 A1"), text("不认识的列名“序号”") };
    // "question" names the same column as 题目, so the second one, at C1, is reported.
    QTest::newRow("a column named twice")
        << xlsx(simple("S", { { "题目", "答案", "question" } })) << kNone << kNone
        << QStringList { text("单元格 C1"), text("出现了两次") };
    // A header with 题目 and no 答案 column is refused, naming the sheet.
    QTest::newRow("no answer column")
        << xlsx(simple("S", { { "题目", "所属题库" }, { "q", "b" } })) << kNone << kNone
        << QStringList { text("工作表“S”"), text("缺少“答案”列") };
    // A bank column and --bank can't both be used.
    QTest::newRow("--bank beside a bank column")
        << xlsx(simple("S", { { "题目", "答案", "所属题库" }, { "q", "a", "b" } })) << kNone
        << QStringLiteral("x") << QStringList { text("不能再用 --bank") };
    // D3 has text under a column with no name. C3 is left empty by the null.
    QTest::newRow("content under no column name")
        << xlsx(simple("S", { { "题目", "答案" }, { "q", "a" }, { "q", "a", QString(), "备注" } }))
        << kNone << kNone << QStringList { text("单元格 D3"), text("没有列名") };
    // A2 holds 1, which is fine. A3 holds 2.5, which is not a positive whole number, and the
    // message quotes it.
    QTest::newRow("a number that is not a whole number") << xlsx([](lxw_workbook *book) {
        lxw_worksheet *sheet = sheetOf(book, "S");
        put(sheet, 0, { "编号", "题目", "答案" });
        worksheet_write_number(sheet, 1, 0, 1, nullptr);
        put(sheet, 1, { "q", "a" }, 1);
        worksheet_write_number(sheet, 2, 0, 2.5, nullptr);
        put(sheet, 2, { "q", "a" }, 1);
    }) << kNone << kNone << QStringList { text("单元格 A3"), text("编号“2.5”不是正整数") };
    // Placeholder row: empty content and mentions make refused() build its own workbook.
    QTest::newRow("a number twice across sheets")
        << QByteArray() << kNone << kNone << QStringList();
    // 问题 and 回答 are not recognised names, so no sheet qualifies. The message names 题目 as what was
    // looked for.
    QTest::newRow("no sheet has the header")
        << xlsx(simple("S", { { "问题", "回答" }, { "q", "a" } })) << kNone << kNone
        << QStringList { text("没有一个工作表"), text("题目") };
    // The refusal lists the sheets that do exist, in order.
    QTest::newRow("--sheet of a sheet not there")
        << twoSheets << QStringLiteral("第三") << kNone
        << QStringList { text("没有名为“第三”的工作表"), text("“封面”、“题”") };
    // Naming a sheet explicitly turns "no header" from a skip into a refusal.
    QTest::newRow("--sheet of a sheet without the header")
        << twoSheets << QStringLiteral("封面") << kNone
        << QStringList { text("工作表“封面”"), text("没有表头") };
    // An unknown column in an ODS file is reported the same way, with sheet and cell C1.
    QTest::newRow("ods: unknown column name")
        << importtest::odsFile(
               odsTable("T", { odsRow({ odsText("题目"), odsText("答案"), odsText("难度") }) }))
        << kNone << kNone << QStringList { text("工作表“T”"), text("单元格 C1"), text("难度") };
}

// Every refusal must keep the database all-or-nothing: the one row put there first stays alone.
void TestImportWorkbook::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, sheet);
    QFETCH(QString, bank);
    QFETCH(QStringList, mentions);
    // The placeholder case from refused_data.
    if (mentions.isEmpty()) {
        // A duplicate number across two sheets: built here, libxlsxwriter names sheets uniquely.
        content = xlsx([](lxw_workbook *book) {
            lxw_worksheet *one = sheetOf(book, "一");
            put(one, 0, { "编号", "题目", "答案" });
            worksheet_write_number(one, 1, 0, 4, nullptr);
            put(one, 1, { "q", "a" }, 1);
            lxw_worksheet *two = sheetOf(book, "二");
            put(two, 0, { "编号", "题目", "答案" });
            worksheet_write_number(two, 1, 0, 4, nullptr);
            put(two, 1, { "q2", "a2" }, 1);
        });
        // The second sheet is where the number 4 is seen again, so the message names 二 and A2.
        mentions = { text("工作表“二”"), text("单元格 A2"), text("编号 4 重复") };
    }
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // Seeded before the import, so a partial write would leave more than one row.
    db.add(QStringLiteral("旧"), QStringLiteral("旧题"), QStringLiteral("旧答"));
    WorkbookSource::Options options;
    if (!sheet.isNull())
        options.sheet = sheet;
    if (!bank.isNull())
        options.bank = bank;
    // The renumber option keeps its default, so the duplicate number is checked, not replaced.
    const Imported imported = importBytes(content, options, db);
    QVERIFY(!imported.counts.ok());
    const QString message = imported.counts.error().text();
    QVERIFY2(message.contains(QStringLiteral("in.book")), qPrintable(message));
    for (const QString &mention : mentions)
        QVERIFY2(message.contains(mention), qPrintable(message));
    // All or nothing: the database is as it was.
    QCOMPARE(imported.rows.size(), 1);
    QCOMPARE(imported.rows[0].question, QStringLiteral("旧题"));
}

// Each case either must import with `rows` rows, or be refused with a message containing
// `mentions`.
void TestImportWorkbook::hostile_data()
{
    QTest::addColumn<QByteArray>("content");
    // A null mentions means the case must import. An empty but non-null text means it must be
    // refused with any message.
    QTest::addColumn<QString>("mentions"); // empty: imports, with `rows` rows
    QTest::addColumn<int>("rows");

    // A valid one-question workbook, which the broken cases below are cut or damaged from.
    const QByteArray good = xlsx(simple("S", { { "题目", "答案" }, { "q", "a" } }));
    // The first half of the file, so the zip's central directory is missing.
    QTest::newRow("truncated xlsx") << good.left(good.size() / 2) << text("已损坏") << 0;
    // Overwrites the middle third with bytes i × 7 truncated to a char, so the damage is the same
    // on every run.
    QByteArray damaged = good;
    for (qsizetype i = damaged.size() / 3; i < damaged.size() * 2 / 3; ++i)
        damaged[i] = char(i * 7);
    // Must be refused, but the message isn't pinned: an empty but non-null text is contained in
    // any message. The −1 is never read.
    QTest::newRow("damaged xlsx") << damaged << text("") << -1;
    // A zip whose only entry is a text file: refused as neither .xlsx nor .ods.
    QTest::newRow("zip that is not a workbook")
        << importtest::zipArchive({ { "readme.txt", "hello", true } })
        << text("不是 Excel（.xlsx）或 LibreOffice") << 0;
    // The document part of a Word file is recognised and named as a Word document.
    QTest::newRow("Word document")
        << importtest::zipArchive({ { "[Content_Types].xml", "<Types/>", true },
                                    { "word/document.xml", "<w:document/>", true } })
        << text("Word 文档") << 0;
    // A binary workbook part is recognised and refused as .xlsb.
    QTest::newRow("xlsb") << importtest::zipArchive(
        { { "[Content_Types].xml", "<Types/>", true }, { "xl/workbook.bin", "binary", true } })
                          << text(".xlsb") << 0;
    // A prepared encrypted file is refused as having an open password.
    QTest::newRow("password-protected xlsx")
        << xlsFixture(QStringLiteral("encrypted.xlsx")) << text("设有打开密码") << 0;
    // The manifest given to odsFile marks the content as encrypted, so the ODS file is refused the
    // same way.
    QTest::newRow("password-protected ods")
        << importtest::odsFile(odsTable("S", { odsRow({ odsText("题目"), odsText("答案") }) }),
                               "<manifest:encryption-data/>")
        << text("设有打开密码") << 0;
    // The eight leading bytes as given, followed by 4096 zero bytes and no workbook stream:
    // refused as damaged.
    QTest::newRow("compound file that holds no workbook")
        << QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8) + QByteArray(4096, '\0')
        << text("已损坏") << 0;
    // A sheet that claims 3 GiB inflated, in a file of 3 MB.
    QTest::newRow("zip bomb") << importtest::zipBomb(
        { { "[Content_Types].xml",
            "<?xml version=\"1.0\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
            "ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>",
            true },
          { "_rels/.rels",
            "<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>",
            true },
          { "xl/workbook.xml",
            "<?xml version=\"1.0\"?><workbook "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
            "relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" "
            "r:id=\"rId1\"/></sheets></workbook>",
            true },
          { "xl/_rels/workbook.xml.rels",
            "<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>",
            true } },
        "xl/worksheets/sheet1.xml", 3 * 1024)
                              << text("压缩炸弹") << 0;
    // mimetype is stored uncompressed (false), and content.xml is the inflated part, with the same
    // size parameter as the .xlsx bomb above.
    QTest::newRow("ods zip bomb") << importtest::zipBomb(
        { { "mimetype", "application/vnd.oasis.opendocument.spreadsheet", false },
          { "META-INF/manifest.xml", "<manifest:manifest/>", true } },
        "content.xml", 3 * 1024) << text("压缩炸弹")
                                  << 0;
    // Rows 3 to 1048576, the last row a sheet can hold, have only a fill. They must import as the
    // single q/a row, within the time bound.
    QTest::newRow("a million empty formatted rows") << xlsx([](lxw_workbook *book) {
        lxw_format *yellow = workbook_add_format(book);
        format_set_bg_color(yellow, LXW_COLOR_YELLOW);
        lxw_worksheet *sheet = sheetOf(book, "S");
        put(sheet, 0, { "题目", "答案" });
        put(sheet, 1, { "q", "a" });
        for (lxw_row_t r = 2; r < 1048576; ++r)
            worksheet_write_blank(sheet, r, 0, yellow);
    }) << QString() << 1;
    // Sheets 第0 to 第199, each with a header and one row, must import as 200 rows.
    QTest::newRow("200 sheets") << xlsx([](lxw_workbook *book) {
        for (int s = 0; s < 200; ++s) {
            lxw_worksheet *sheet
                = workbook_add_worksheet(book, QByteArray::number(s).prepend("第").constData());
            put(sheet, 0, { "题目", "答案" });
            put(sheet, 1, { QStringLiteral("q%1").arg(s), "a" });
        }
    }) << QString() << 200;
    // One shared string of a mebibyte on every row: four hundred mebibytes of text from a file of
    // a few kilobytes.
    QList<QList<QByteArray>> everyRow;
    // Rows 2 to 200 give 199 rows. Each points A and B at shared string 4, so 398 cells of 1 MiB
    // each.
    for (int r = 2; r <= 200; ++r) {
        // The row number as text, so A2, B2 … A200, B200 are named.
        const QByteArray n = QByteArray::number(r);
        everyRow.append({ xlsxCell("A" + n, "s", value("4")), xlsxCell("B" + n, "s", value("4")) });
    }
    // Refused by the limit on total cell text, though the file itself stays small.
    QTest::newRow("a shared string of a mebibyte on every row") << importtest::xlsxFile(
        { { "S", sharedHeader() + xlsxRows(everyRow, 2) } },
        kSharedHeader + QList<QByteArray> { "<t>" + QByteArray(1 << 20, 'x') + "</t>" },
        QByteArray(), true) << text("单元格的文字合计超过") << 0;
    // One data row repeated 2,000,000,000 times must be refused for too many cells, not read out.
    QTest::newRow("ods: a content row repeated beyond the sheet") << importtest::odsFile(odsTable(
        "S",
        { odsRow({ odsText("题目"), odsText("答案") }),
          odsRow({ odsText("q"), odsText("a") }, "table:number-rows-repeated=\"2000000000\"") }))
                                                                  << text("单元格太多") << 0;
}

// The database holds one old row, so both outcomes are counted against it.
void TestImportWorkbook::hostile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, mentions);
    QFETCH(int, rows);
    QVERIFY(!content.isEmpty());
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("旧"), QStringLiteral("旧题"), QStringLiteral("旧答"));
    // Default options. Each hostile case goes through the same reader program and limits a real
    // import uses.
    const Imported imported = importBytes(content, {}, db);
    // Bounded time: well within the reader's own limit, which is not what stopped it.
    QVERIFY2(imported.elapsedMs < 60000, qPrintable(QString::number(imported.elapsedMs)));
    // Null mentions: the file must import, adding `rows` rows to the one old row.
    if (mentions.isNull()) {
        QVERIFY2(imported.counts.ok(), qPrintable(imported.counts.error().text()));
        QCOMPARE(imported.rows.size(), rows + 1);
        return;
    }
    // Every other case must be refused.
    QVERIFY2(!imported.counts.ok(), "a hostile file was imported");
    const QString message = imported.counts.error().text();
    QVERIFY2(message.contains(QStringLiteral("in.book")), qPrintable(message));
    QVERIFY2(message.contains(mentions), qPrintable(message));
    // A timeout would also refuse the file. This line requires the refusal to come from the named
    // check, not 超时.
    QVERIFY2(!message.contains(text("超时")), qPrintable(message));
    // The refused file wrote nothing: only the old row is left.
    QCOMPARE(imported.rows.size(), 1);
}

// Rows written by WorkbookWriter must read back unchanged through the import.
void TestImportWorkbook::exportThenImport_data()
{
    QTest::addColumn<QList<store::QuestionRow>>("rows");

    // Long texts: 20000 units, and 16000 emoji of two UTF-16 units each, 32000 in all, stay below
    // a cell's 32767. Also texts that look like formulas or xlsx _xHHHH_ escapes, null against
    // empty, banks that break sheet-name rules or differ only by case, and the largest exact
    // double as number.
    QList<store::QuestionRow> awkward {
        row("数学", "1+1=?", "2", "易错", "3", 1),
        row("数学", text("𠀀𪚥😀 outside the BMP"), text("👍"), std::nullopt, "0", 2),
        row("长文本", QString(20000, QChar(u'长')), text("答").repeated(20000),
            QString::fromUtf8("😀").repeated(16000), "12", 3),
        row("公式", "=1+1", "+3", "-2", "@sum", 4),
        row("前导零", "007", "0012", "00", "007", 5),
        row("换行", "a\nb", "a\r\nb", "\r", "\n", 6),
        row("符号", "<b>&amp;</b>", "\"quoted\" 'single'", "_x0041_ _x005F_ _xZZZZ_", "1.50", 7),
        row("空与缺", "", std::nullopt, "", std::nullopt, 8),
        row(std::nullopt, "no bank", "a", std::nullopt, "0", 9),
        row("", "empty bank", "a", std::nullopt, "0", 10),
        row("控制字符\x01", "tab\there \x01\x1f", "  leading and trailing  ", "\t", "-0", 11),
        row("Sheet/名字:[有]*?\\非法字符以及超过三十一个字符的很长很长很长的题库名", "q", "a",
            std::nullopt, "0", 12),
        row("sheet", "case differs from the next bank", "a", std::nullopt, "0", 13),
        row("SHEET", "case differs", "a", std::nullopt, "0", 14),
        row("'引号'", "q", "a", std::nullopt, "0", 15),
        row("History", "q", "a", std::nullopt, "0", 16),
        row("数学", "last of the first bank", "a", std::nullopt, "99999999999999999",
            9007199254740991),
    };
    // Each row carries its own number, and exportThenImport checks that every number is kept.
    QTest::newRow("awkward texts") << awkward;
    // Rows from the old Access file, taken from the shared fixtures.
    QTest::newRow("the old Access file's rows") << importtest::legacyRows();
}

// Write, import into an empty database, compare. keptNumbers must be set, and rows are matched by
// number, not by position.
void TestImportWorkbook::exportThenImport()
{
    QFETCH(QList<store::QuestionRow>, rows);
    // The written file lives only as long as this folder.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    const store::Status written = WorkbookWriter::write(path, rows);
    QVERIFY2(written.ok(), qPrintable(written.error().text()));

    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Imported imported = importBytes(file.readAll(), {}, db);
    QVERIFY2(imported.counts.ok(), qPrintable(imported.counts.error().text()));
    // The import must have kept the file's 编号 values.
    QVERIFY(imported.counts.value().keptNumbers);
    // Takes its list by value, so sorting leaves both inputs untouched.
    auto byNumber = [](QList<store::QuestionRow> list) {
        std::sort(list.begin(), list.end(),
                  [](const auto &a, const auto &b) { return a.number < b.number; });
        return list;
    };
    // Sorting both sides makes the comparison independent of the order the sheets are read in.
    const QList<store::QuestionRow> expected = byNumber(rows);
    const QList<store::QuestionRow> actual = byNumber(imported.rows);
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(actual[i].number, expected[i].number);
        QCOMPARE(actual[i].bank, expected[i].bank);
        QCOMPARE(actual[i].question, expected[i].question);
        QCOMPARE(actual[i].answer, expected[i].answer);
        QCOMPARE(actual[i].note, expected[i].note);
        QCOMPARE(actual[i].count, expected[i].count);
    }
}

// Writing no rows must still give a workbook the import accepts. Its result has no rows and the
// file must be readable by others.
void TestImportWorkbook::exportOfNoQuestionsReadsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    // Written as any new file is, not as the owner-only temporary file it starts as.
    const mode_t mask = ::umask(022);
    // Only the write runs under umask 022, so the expected read-for-others bit comes from the
    // usual mask, whatever the test runner's own mask is.
    const bool written = WorkbookWriter::write(path, {}).ok();
    ::umask(mask);
    QVERIFY(written);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Imported imported = importBytes(file.readAll(), {}, db);
    QVERIFY2(imported.counts.ok(), qPrintable(imported.counts.error().text()));
    QCOMPARE(imported.rows.size(), 0);
    // Others may read the finished file, unlike an owner-only temporary file.
    QCOMPARE(QFile::permissions(path) & QFileDevice::ReadOther, QFileDevice::ReadOther);
}

// Seven rows of one bank with at most 3 per sheet fill three sheets of 3, 3 and 1. Importing only
// the third sheet, 数学 (3), must give its single row q7.
void TestImportWorkbook::exportSplitsLongBanks()
{
    QList<store::QuestionRow> rows;
    for (int i = 1; i <= 7; ++i)
        rows << row("数学", QStringLiteral("q%1").arg(i), "a", std::nullopt, "0", i);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    // The third argument is the most rows a sheet may hold.
    QVERIFY(WorkbookWriter::write(path, rows, 3).ok());
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Options are taken from a brace list. The named sheet restricts the read to 数学 (3), and the
    // last field is false.
    const Imported imported
        = importBytes(file.readAll(), { QStringLiteral("数学 (3)"), {}, false }, db);
    QVERIFY2(imported.counts.ok(), qPrintable(imported.counts.error().text()));
    QCOMPARE(imported.rows.size(), 1);
    QCOMPARE(imported.rows[0].question, QStringLiteral("q7"));
}

// Each case is one bad row, numbered 5, that the writer must refuse while naming the row's number.
void TestImportWorkbook::exportRefuses_data()
{
    QTest::addColumn<store::QuestionRow>("refused");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("NUL") << row("b", QStringLiteral("a") + QChar(0), "a", std::nullopt, "0", 5)
                         << text("空字符");
    // 32768 units is one more than a cell can hold, so the message quotes the 32767 limit.
    QTest::newRow("longer than a cell holds")
        << row("b", "q", QString(32768, u'x'), std::nullopt, "0", 5) << text("32767");
}

// A good row (number 1) comes first, then the refused one. The write must fail, leaving neither
// the out.xlsx file nor any other file in the folder.
void TestImportWorkbook::exportRefuses()
{
    QFETCH(store::QuestionRow, refused);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    const store::Status written
        = WorkbookWriter::write(path, { row("b", "q", "a", std::nullopt, "0", 1), refused });
    QVERIFY(!written.ok());
    QVERIFY2(written.error().text().contains(mentions), qPrintable(written.error().text()));
    QVERIFY2(written.error().text().contains(QStringLiteral("编号为 5")),
             qPrintable(written.error().text()));
    // No partial workbook is left where the user asked for one.
    QVERIFY(!QFile::exists(path));
    // Hidden files are counted too, so no temporary file is left behind either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// Banks in, sheet names out, in order: forbidden characters become _, names are cut to 31 UTF-16
// units, and clashes that differ only by case get " (n)" suffixes.
void TestImportWorkbook::sheetNames_data()
{
    QTest::addColumn<QStringList>("banks");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("forbidden characters")
        << QStringList { "a[b]c:d*e?f/g\\h" } << QStringList { "a_b_c_d_e_f_g_h" };
    // 30 长 plus 😀 would take 32 units. The emoji is dropped whole, and the x after it too, leaving
    // 30 characters.
    QTest::newRow("too long, cut without splitting a character")
        << QStringList { QString(30, u'长') + text("😀x") } << QStringList { QString(30, u'长') };
    // The third name gets (3), not (2): the suffix follows its place among names that match
    // ignoring case.
    QTest::newRow("unique without regard to case")
        << QStringList { "Sheet", "sheet", "SHEET" }
        << QStringList { "Sheet", "sheet (2)", "SHEET (3)" };
    // An empty bank gets 未命名题库, the apostrophes around q are removed, and History gets a suffix
    // though nothing before it used that name.
    QTest::newRow("empty, apostrophes, History")
        << QStringList { "", "'q'", "History" }
        << QStringList { text("未命名题库"), "q", "History (2)" };
}

// taken is never added to here. The suffixes in the expected names therefore show that sheetName
// records each name it returns in it, so calls must go in bank order with one shared list.
void TestImportWorkbook::sheetNames()
{
    QFETCH(QStringList, banks);
    QFETCH(QStringList, names);
    QStringList taken;
    QStringList made;
    for (const QString &bank : banks)
        made << WorkbookWriter::sheetName(bank, taken);
    QCOMPARE(made, names);
}

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestImportWorkbook)
#include "tst_import_workbook.moc"
