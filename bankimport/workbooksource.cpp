// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/workbooksource.h"

#include "bankimport/workbookstream.h"

#include "workbook/bookstream.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Passed to ReaderProcess::programPath() to find the reader, and named in read()'s message when
// that finds nothing.
constexpr char kReaderName[] = "quizbank-workbook-reader";
// Sheets a message names before it says how many more there are.
constexpr qsizetype kNamesShown = 10;

// Quotes at most the first kNamesShown names, joined with the Chinese enumeration comma. With
// more, it appends the total count rather than the number left out: 12 names show the first 10,
// then " 等 12 个".
QString quotedList(const QStringList &names)
{
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && i < kNamesShown; ++i)
        shown << QStringLiteral("“%1”").arg(names[i]);
    QString text = shown.join(QStringLiteral("、"));
    if (names.size() > kNamesShown)
        text += QStringLiteral(" 等 %1 个").arg(names.size());
    return text;
}

} // namespace

// Limits grow with the file and are capped. For a 10 MiB file: address space 1 GiB + 640 MiB =
// 1664 MiB, CPU 30 + 40 = 70 s, wait (70 + 10) * 1000 = 80000 ms. The 6 GiB cap is reached at 80
// MiB and the 3600 s cap at 893 MiB. The shift truncates, so any file under 1 MiB gets 30 s.
ReaderProcess::Limits WorkbookSource::limitsFor(qint64 fileSize)
{
    const qint64 mib = fileSize >> 20;
    ReaderProcess::Limits limits;
    // A sheet's XML inflates to some tens of times the file, and is held whole; the cells then
    // take about as much again.
    limits.addressSpaceBytes = qMin<qint64>((qint64(1) << 30) + 64 * fileSize, qint64(6) << 30);
    limits.cpuSeconds = int(qMin<qint64>(30 + 4 * mib, 3600));
    limits.waitMs = (limits.cpuSeconds + 10) * 1000;
    return limits;
}

// read() takes an empty result to mean the reader program is not installed.
QString WorkbookSource::readerPath()
{
    return ReaderProcess::programPath(kReaderName);
}

WorkbookSource::WorkbookSource(const QString &path, const Options &options, const QString &program,
                               const ReaderProcess::Limits &limits)
    : m_path(path)
    , m_options(options)
    , m_program(program)
    , m_limits(limits)
{
}

// The limits come from the file's size when the object is made; a file that cannot be found gives
// size 0 and so the smallest limits.
WorkbookSource::WorkbookSource(const QString &path, const Options &options)
    : WorkbookSource(path, options, readerPath(), limitsFor(QFileInfo(path).size()))
{
}

// Turns a zero-based column into letters without a zero digit. Column 0 gives n = 1 and "A".
// Column 27 gives n = 28: (27 % 26) = 1 prepends "B", then n = 1 prepends "A", giving "AB". The
// widening to quint64 keeps column + 1 from wrapping at the largest quint32.
QString WorkbookSource::columnLetters(quint32 column)
{
    QString letters;
    for (quint64 n = quint64(column) + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + int((n - 1) % 26)));
    return letters;
}

QString WorkbookSource::shownName() const
{
    return nameOr(QDir::toNativeSeparators(m_path));
}

// `what` is appended directly after the sheet's quoted name, so callers start it with "的" or a
// cell reference.
store::Error WorkbookSource::sheetError(const QString &what) const
{
    // A NUL in a sheet's name would cut the message short wherever it is printed.
    QString sheet = m_sheet;
    sheet.replace(QChar(0), QChar::ReplacementCharacter);
    return store::Error::failed(QStringLiteral("“%1”的工作表“%2”%3").arg(shownName(), sheet, what));
}

// Row and column arrive zero-based: row 0, column 2 is shown as "C1". The row is widened before
// adding 1 so the largest quint32 row does not wrap.
store::Error WorkbookSource::cellError(quint32 row, quint32 column, const QString &what) const
{
    return sheetError(QStringLiteral("单元格 %1%2：%3")
                          .arg(columnLetters(column))
                          .arg(qint64(row) + 1)
                          .arg(what));
}

// The row argument is ignored. The row number comes from m_currentRow, which takeRow() sets just
// before calling the sink.
store::Error WorkbookSource::rowError(const store::QuestionRow &, const QString &what) const
{
    // Called from within the sink, while the row is the one last handed over.
    return sheetError(QStringLiteral("第 %1 行：%2").arg(qint64(m_currentRow) + 1).arg(what));
}

// Only sheets skipped for lacking a header are reported. The list is empty when every sheet read
// had one.
QStringList WorkbookSource::notes() const
{
    if (m_skipped.isEmpty())
        return {};
    return { QStringLiteral("跳过了前 %1 行中没有表头的工作表：%2。")
                 .arg(kHeaderRows)
                 .arg(quotedList(m_skipped)) };
}

// Only the first error is kept, so a later one cannot hide the cause. It always returns false, so
// a handler can return fail(...) to stop the stream.
bool WorkbookSource::fail(const store::Error &error)
{
    if (!m_failure)
        m_failure = error;
    return false;
}

// The previous sheet is finished first, so an error at its end stops the stream before the new
// sheet is counted. Every name goes into m_sheetNames for the "no such sheet" message. Without a
// sheet option every sheet is wanted.
bool WorkbookSource::startSheet(const QString &name)
{
    if (!endSheet())
        return false;
    m_inSheet = true;
    m_sheet = name;
    m_sheetNames << name;
    m_wanted = !m_options.sheet || *m_options.sheet == name;
    if (m_options.sheet && m_wanted)
        m_sheetFound = true;
    return true;
}

// Until the header is decided, cells of the top kHeaderRows rows are buffered in m_top. Cells
// arrive in row order, so a new row index starts a new Row. The first cell below them triggers
// findHeader() and is then handled as data. Data cells gather in m_row, which is handed to
// takeRow() when a cell of another row arrives. The last row waits for endSheet().
bool WorkbookSource::takeCell(quint32 row, quint32 column, const QString &text)
{
    if (!m_wanted)
        return true;
    if (!m_headerDecided) {
        if (row < quint32(kHeaderRows)) {
            if (m_top.isEmpty() || m_top.last().index != row)
                m_top.append(Row { row, {} });
            m_top.last().cells.append(Cell { column, text });
            return true;
        }
        if (!findHeader())
            return false;
    }
    if (!m_hasHeader)
        return true;
    if (m_rowOpen && m_row.index != row) {
        if (!takeRow(m_row))
            return false;
        m_rowOpen = false;
    }
    if (!m_rowOpen) {
        m_row = Row { row, {} };
        m_rowOpen = true;
    }
    m_row.cells.append(Cell { column, text });
    return true;
}

// Returns true at once when no sheet is open, which read() relies on after the stream ends. For a
// sheet whose every cell lies in the top rows, the header is decided here. A missing header is an
// error only when the sheet was named by the option; otherwise findHeader() has already listed the
// sheet as skipped.
bool WorkbookSource::endSheet()
{
    if (!m_inSheet)
        return true;
    m_inSheet = false;
    if (m_wanted && !m_headerDecided && !findHeader())
        return false;
    if (m_rowOpen && !takeRow(m_row))
        return false;
    if (m_wanted && m_options.sheet && !m_hasHeader)
        return fail(sheetError(QStringLiteral("的前 %1 行中没有表头（列名：%2）。")
                                   .arg(kHeaderRows)
                                   .arg(questioncolumns::allNames())));
    // Only per-sheet state is reset: m_numbers, m_readSheets and m_skipped carry over, so numbers
    // must be unique across the whole workbook.
    m_wanted = false;
    m_headerDecided = m_hasHeader = false;
    m_columns.clear();
    m_top.clear();
    m_row = Row();
    m_rowOpen = false;
    return true;
}

// The buffer is moved out, so m_top is empty whatever the outcome.
bool WorkbookSource::findHeader()
{
    m_headerDecided = true;
    const QList<Row> top = std::exchange(m_top, {});
    // The header is the first row that names two columns: a title above it names none.
    qsizetype header = -1;
    for (qsizetype i = 0; i < top.size() && header < 0; ++i) {
        int named = 0;
        for (const Cell &cell : top[i].cells) {
            if (questioncolumns::forName(cell.text))
                ++named;
        }
        if (named >= 2)
            header = i;
    }
    // The sheet is skipped, not failed: m_hasHeader stays false, so takeCell() drops all its
    // remaining cells.
    if (header < 0) {
        m_skipped << m_sheet;
        return true;
    }
    m_headerRow = top[header].index;
    for (const Cell &cell : top[header].cells) {
        const QString name = cell.text.trimmed();
        // The rest of a merged cell, or a blank one, names nothing.
        if (name.isEmpty())
            continue;
        const std::optional<Column> column = questioncolumns::forName(name);
        if (!column)
            return fail(cellError(m_headerRow, cell.column,
                                  QStringLiteral("不认识的列名“%1”。表头应当用这些列名：%2。")
                                      .arg(name, questioncolumns::allNames())));
        // A linear scan of the columns found so far; the message names the letter of the earlier
        // column with the same name.
        for (auto it = m_columns.cbegin(); it != m_columns.cend(); ++it) {
            if (it.value() == *column)
                return fail(cellError(m_headerRow, cell.column,
                                      QStringLiteral("列名“%1”出现了两次（另一次在 %2%3）。")
                                          .arg(name, columnLetters(it.key()))
                                          .arg(qint64(m_headerRow) + 1)));
        }
        m_columns.insert(cell.column, *column);
    }
    const QList<Column> columns = m_columns.values();
    for (Column required : { Column::Question, Column::Answer }) {
        if (!columns.contains(required))
            return fail(sheetError(QStringLiteral("的表头（第 %1 行）缺少“%2”列。")
                                       .arg(qint64(m_headerRow) + 1)
                                       .arg(questioncolumns::chineseName(required))));
    }
    // A bank can come from the column, the option or the sheet's name, but not from both the
    // column and the option. Without the option, every question of a sheet lacking a Bank column
    // goes to a bank named after the sheet.
    const bool hasBank = columns.contains(Column::Bank);
    if (hasBank && m_options.bank)
        return fail(sheetError(QStringLiteral("已有“所属题库”列，不能再用 --bank 指定题库。")));
    m_bank = m_options.bank.value_or(m_sheet);
    // Export refuses a text with a NUL (neither a workbook nor a CSV file carries one), and the
    // import of a text file takes one for a binary file: none goes in from a workbook either.
    if (m_bank.contains(QChar(0)))
        return fail(sheetError(QStringLiteral("的名称中有空字符（U+0000），不能作题库名。可用 "
                                              "--bank 指定题库。")));
    m_hasHeader = true;
    ++m_readSheets;
    // Rows below the header that were buffered among the top rows become data. Rows above it, such
    // as a title, are dropped.
    for (qsizetype i = header + 1; i < top.size(); ++i) {
        if (!takeRow(top[i]))
            return false;
    }
    return true;
}

// Defaults are set first: the sheet's bank when there is no Bank column, and count "0" when there
// is no Count column. A cell in a named column then overwrites them.
bool WorkbookSource::takeRow(const Row &row)
{
    store::QuestionRow question;
    const QList<Column> columns = m_columns.values();
    if (!columns.contains(Column::Bank))
        question.bank = m_bank;
    if (!columns.contains(Column::Count))
        question.count = QStringLiteral("0");
    bool any = false;
    bool numbered = false;
    for (const Cell &cell : row.cells) {
        const auto it = m_columns.constFind(cell.column);
        // A cell in a column without a header name is allowed only while it is empty.
        if (it == m_columns.cend()) {
            if (cell.text.isEmpty())
                continue;
            return fail(cellError(row.index, cell.column,
                                  QStringLiteral("有内容，但这一列在表头（第 %1 行）中没有列名。")
                                      .arg(qint64(m_headerRow) + 1)));
        }
        // `any` is set by every cell in a named column, even an empty one. A row is skipped only
        // when all its cells are empty cells outside the header's columns.
        any = true;
        if (cell.text.contains(QChar(0)))
            return fail(cellError(row.index, cell.column,
                                  QStringLiteral("有空字符（U+0000），无法导入。")));
        switch (it.value()) {
        case Column::Number: {
            const questioncolumns::Number number = questioncolumns::parseNumber(cell.text);
            if (!number.ok)
                return fail(cellError(row.index, cell.column,
                                      QStringLiteral("编号“%1”不是正整数。").arg(cell.text)));
            // Duplicates are checked across all sheets unless renumbering is asked for. A number
            // parseNumber() flags as huge is neither checked nor remembered.
            if (!m_options.renumber && !number.huge) {
                if (m_numbers.contains(number.value))
                    return fail(cellError(row.index, cell.column,
                                          QStringLiteral("编号 %1 重复。").arg(number.value)));
                m_numbers.insert(number.value);
            }
            question.number = number.value;
            numbered = true;
            break;
        }
        case Column::Bank:
            question.bank = cell.text;
            break;
        case Column::Question:
            question.question = cell.text;
            break;
        case Column::Answer:
            question.answer = cell.text;
            break;
        case Column::Note:
            question.note = cell.text;
            break;
        case Column::Count:
            question.count = cell.text;
            break;
        }
    }
    // A row of formatting only holds no question.
    if (!any)
        return true;
    // An unnumbered row is an error only when the header has a Number column and renumbering is
    // off. The message points at that column's cell in this row.
    if (!numbered && !m_options.renumber) {
        for (auto it = m_columns.cbegin(); it != m_columns.cend(); ++it) {
            if (it.value() == Column::Number)
                return fail(cellError(row.index, it.key(), QStringLiteral("没有编号。")));
        }
    }
    m_currentRow = row.index;
    if (store::Status s = (*m_sink)(question); !s.ok())
        return fail(s.error());
    return true;
}

// Turns the reader's fault code and detail into a message; every case is reported as notADatabase.
// Only the damaged, OpenDocument and unsupported cases pass the raw detail on. For "total", the
// bound is worked out from the file's size exactly as read() gave it to the parser. Any other
// TooLarge detail reports the address-space limit in MiB. A code outside the enum falls through to
// the last message.
store::Error WorkbookSource::faultError(int fault, const QString &detail) const
{
    const QString name = shownName();
    auto error = [&](const QString &message, const QString &shownDetail = QString()) {
        return store::Error::notADatabase(message, shownDetail);
    };
    using workbook::Fault;
    switch (static_cast<Fault>(fault)) {
    case Fault::NotWorkbook:
        if (detail == QStringLiteral("docx"))
            return error(QStringLiteral("“%1”是 Word 文档，不是工作簿，无法导入。").arg(name));
        if (detail == QStringLiteral("pptx"))
            return error(
                QStringLiteral("“%1”是 PowerPoint 演示文稿，不是工作簿，无法导入。").arg(name));
        if (detail == QStringLiteral("compound"))
            return error(
                QStringLiteral("“%1”不是 Excel 97-2003 工作簿（.xls），无法导入。").arg(name));
        if (detail.startsWith(QStringLiteral("application/vnd.oasis.opendocument")))
            return error(
                QStringLiteral("“%1”是 OpenDocument 文件，但不是电子表格，无法导入。").arg(name),
                detail);
        return error(QStringLiteral("“%1”是 zip 压缩文件，但不是 Excel（.xlsx）或 LibreOffice "
                                    "（.ods）工作簿，无法导入。")
                         .arg(name));
    case Fault::Encrypted:
        return error(QStringLiteral("“%1”设有打开密码，无法读取。请在 Excel、WPS 或 LibreOffice "
                                    "中打开它，去掉密码后另存一份，再导入那一份。")
                         .arg(name));
    case Fault::Damaged:
        return error(QStringLiteral("“%1”已损坏或不完整，无法读取。").arg(name), detail);
    case Fault::TooLarge:
        if (detail == QStringLiteral("sheets"))
            return error(QStringLiteral("“%1”的工作表太多（超过 %2 个），无法导入。")
                             .arg(name)
                             .arg(workbook::kMaxSheets));
        if (detail == QStringLiteral("text"))
            return error(QStringLiteral("“%1”中有单元格的文字超过 %2 MiB，无法导入。")
                             .arg(name)
                             .arg(workbook::kMaxCellBytes >> 20));
        if (detail == QStringLiteral("total"))
            return error(QStringLiteral("“%1”中单元格的文字合计超过 %2 MiB（同一段文字被大量单元格"
                                        "重复引用），远超这样大小的文件应有的，可能是被刻意做成的"
                                        "“压缩炸弹”，无法导入。")
                             .arg(name)
                             .arg(workbook::maxTextBytes(quint64(QFileInfo(m_path).size())) >> 20));
        if (detail == QStringLiteral("cells"))
            return error(
                QStringLiteral("“%1”的单元格太多（或超出了工作表的范围），无法导入。").arg(name));
        return error(QStringLiteral("“%1”解压后太大（读取它要用超过 %2 MiB 的内存），可能是"
                                    "被刻意做成的“压缩炸弹”，无法导入。")
                         .arg(name)
                         .arg(m_limits.addressSpaceBytes >> 20));
    case Fault::Unsupported:
        if (detail == QStringLiteral("xlsb"))
            return error(QStringLiteral("“%1”是 Excel 二进制工作簿（.xlsb），无法导入。请在 Excel "
                                        "中把它另存为 .xlsx 再导入。")
                             .arg(name));
        return error(QStringLiteral("“%1”是不支持的工作簿格式，无法导入。").arg(name), detail);
    }
    return error(QStringLiteral("无法读取“%1”：读取程序报告了未知的错误。").arg(name), detail);
}

// The sink is kept only as a pointer and is called from takeRow(), so it must outlive this call.
store::Status WorkbookSource::read(const Sink &sink)
{
    const QString shown = shownName();
    if (m_program.isEmpty())
        return ReaderProcess::unreadable(shown,
                                         QStringLiteral("找不到读取工作簿的程序 %1（它应当与 "
                                                        "quizbank 安装在一起）。")
                                             .arg(QLatin1String(kReaderName)));
    m_sink = &sink;
    const qint64 fileSize = QFileInfo(m_path).size();
    WorkbookStreamParser parser(
        static_cast<qint64>(workbook::maxTextBytes(static_cast<quint64>(fileSize))));
    WorkbookStreamParser::Handler handler;
    handler.sheet = [this](const QString &name) { return startSheet(name); };
    qint64 cells = 0;
    // Progress is reported every 4096 cells, measured in bytes of cell text so far.
    handler.cell = [&](quint32 row, quint32 column, const QString &text) {
        if (++cells % 4096 == 0)
            reportProgress(parser.bytes(), 0);
        return takeCell(row, column, text);
    };
    const ReaderProcess::Result run
        = ReaderProcess::run(m_program, { m_path }, m_limits, [&](QByteArrayView chunk) {
              const WorkbookStreamParser::State state = parser.feed(chunk, handler);
              return state != WorkbookStreamParser::State::Stopped
                  && state != WorkbookStreamParser::State::Malformed;
          });
    // A handler stops the stream only through fail(), which keeps the error.
    if (m_failure)
        return *m_failure;
    // The checks run in this order, so a row's own error wins over the stream's, and the stream's
    // over the reader's fault.
    if (std::optional<store::Error> error = ReaderProcess::streamError(shown, run, parser))
        return *error;
    if (parser.state() == WorkbookStreamParser::State::Fault)
        return faultError(parser.fault(), QString::fromStdString(parser.faultDetail()));
    // The last sheet is finished only after the stream ended cleanly. endSheet() fails only
    // through fail(), so m_failure is set here.
    if (!endSheet())
        return *m_failure;
    if (m_options.sheet && !m_sheetFound)
        return store::Error::failed(QStringLiteral("“%1”中没有名为“%2”的工作表（有：%3）。")
                                        .arg(shown, *m_options.sheet, quotedList(m_sheetNames)));
    if (m_readSheets == 0)
        return store::Error::failed(
            QStringLiteral("“%1”中没有一个工作表在前 %2 行中有表头（列名：%3），没有可导入的"
                           "题目。")
                .arg(shown)
                .arg(kHeaderRows)
                .arg(questioncolumns::allNames()));
    // Done equals total, marking the end.
    reportProgress(parser.bytes(), parser.bytes());
    return store::Status();
}
