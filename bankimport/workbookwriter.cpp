// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/workbookwriter.h"

#include "storedtext.h"

#include "bankimport/questioncolumns.h"

#include "store/fileplace.h"
#include "store/showntext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kSheetNameMax = 31;
constexpr double kNarrowest = 8;
constexpr double kWidest = 60;

using Column = questioncolumns::Column;
constexpr Column kColumns[] = { Column::Number, Column::Bank, Column::Question,
                                Column::Answer, Column::Note, Column::Count };

const store::Text &textOf(const store::QuestionRow &row, Column column)
{
    switch (column) {
    case Column::Bank:
        return row.bank;
    case Column::Question:
        return row.question;
    case Column::Answer:
        return row.answer;
    case Column::Note:
        return row.note;
    case Column::Count:
    case Column::Number:
        break;
    }
    return row.count;
}

// How wide a line shows, in the widths of a digit: a Chinese character takes two.
double displayWidth(QStringView line)
{
    double width = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        char32_t c = line[i].unicode();
        if (line[i].isHighSurrogate() && i + 1 < line.size()) {
            c = QChar::surrogateToUcs4(line[i], line[i + 1]);
            ++i;
        }
        width += (c >= 0x1100
                  && (c <= 0x115f || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3)
                      || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f)
                      || (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6)
                      || c >= 0x1f000))
            ? 2
            : 1;
    }
    return width;
}

double widestLine(const QString &text)
{
    double widest = 0;
    for (QStringView line : QStringView(text).split(u'\n'))
        widest = qMax(widest, displayWidth(line));
    return widest;
}

// Excel reads "_x0041_" in a cell's text as the escape of "A"; libxlsxwriter writes escapes for
// the characters XML cannot carry, but not for such a text itself. Its underscore is escaped
// here, so that the text reads back as written.
QByteArray escapedUtf8(const QString &text)
{
    static const QRegularExpression escapeLike(QStringLiteral("_(?=x[0-9A-Fa-f]{4}_)"));
    if (!text.contains(QStringLiteral("_x")))
        return text.toUtf8();
    QString escaped = text;
    escaped.replace(escapeLike, QStringLiteral("_x005F_"));
    return escaped.toUtf8();
}

// A count that reads back the same from a number cell.
bool isPlainInteger(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^(0|[1-9][0-9]{0,14})$"));
    return plain.match(text).hasMatch();
}

} // namespace

QString WorkbookWriter::sheetName(const QString &bank, QStringList &taken)
{
    QString base = bank;
    for (QChar &c : base) {
        if (QStringLiteral("[]:*?/\\").contains(c) || c.unicode() < 0x20)
            c = u'_';
    }
    while (base.startsWith(u'\''))
        base.remove(0, 1);
    while (base.endsWith(u'\''))
        base.chop(1);
    base = base.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("未命名题库");
    auto isTaken = [&taken](const QString &name) {
        // Excel keeps "History" for itself.
        if (name.compare(QStringLiteral("History"), Qt::CaseInsensitive) == 0)
            return true;
        for (const QString &other : taken) {
            if (other.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    QString name = store::leftWhole(base, kSheetNameMax);
    for (int n = 2; isTaken(name); ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        name = store::leftWhole(base, kSheetNameMax - suffix.size()) + suffix;
    }
    taken << name;
    return name;
}

struct WorkbookWriter::Sheet
{
    lxw_worksheet *sheet = nullptr;
    qsizetype rows = 0; // below the header
    // The widest line of each column so far, in the widths of a digit, with room either side.
    double widths[std::size(kColumns)] = {};
};

WorkbookWriter::WorkbookWriter(const QString &path, qsizetype rowsPerSheet)
    : m_path(path)
    , m_rowsPerSheet(rowsPerSheet)
{
}

WorkbookWriter::~WorkbookWriter()
{
    // libxlsxwriter frees a workbook only by writing it out: a workbook given up is written into
    // its temporary file, which then goes.
    if (m_book && !m_closed)
        workbook_close(m_book);
    if (!m_temporary.isEmpty())
        QFile::remove(m_temporary);
}

store::Status WorkbookWriter::failed(const QString &detail) const
{
    return exportFailed(m_path, detail);
}

store::Status WorkbookWriter::refused(qint64 number, const QString &why) const
{
    return exportRefused(m_path, number, why);
}

store::Status WorkbookWriter::check(int error, qint64 number) const
{
    if (error == LXW_NO_ERROR)
        return store::Status();
    return failed(QStringLiteral("%1 (question %2)")
                      .arg(QString::fromUtf8(lxw_strerror(lxw_error(error))))
                      .arg(number));
}

store::Status WorkbookWriter::start()
{
    // Written beside the target and put in place only when whole: no half file is left,
    // and a file that appeared meanwhile is not overwritten.
    const QFileInfo target(m_path);
    {
        QTemporaryFile reserve(
            target.absoluteDir().filePath(QStringLiteral(".quizbank-export-XXXXXX.xlsx")));
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return failed(reserve.errorString());
        m_temporary = reserve.fileName();
    }

    // Every sheet keeps a temporary file open until the workbook is closed: a workbook of many
    // banks needs more files than the default soft limit of 1024, and the hard limit is the
    // user's to have.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_FALSE; // liborcus 0.17 cannot read ZIP64
    m_book = workbook_new_opt(QFile::encodeName(m_temporary).constData(), &options);
    if (!m_book)
        return failed(QStringLiteral("libxlsxwriter cannot create the workbook"));

    m_bold = workbook_add_format(m_book);
    format_set_bold(m_bold);
    m_wrap = workbook_add_format(m_book);
    format_set_text_wrap(m_wrap);
    format_set_align(m_wrap, LXW_ALIGN_VERTICAL_TOP);
    m_top = workbook_add_format(m_book);
    format_set_align(m_top, LXW_ALIGN_VERTICAL_TOP);
    return store::Status();
}

// The sheet the next row of `bank` goes to: its last one, or a new one when it is full.
store::Result<WorkbookWriter::Sheet *> WorkbookWriter::sheetFor(const QString &bank)
{
    Sheet *filling = m_filling.value(bank);
    if (filling && filling->rows < m_rowsPerSheet)
        return filling;
    const QString name = sheetName(bank, m_taken);
    auto made = std::make_unique<Sheet>();
    errno = 0;
    made->sheet = workbook_add_worksheet(m_book, name.toUtf8().constData());
    if (!made->sheet) {
        // Most likely no file is left to open for the sheet's rows.
        QString detail = QStringLiteral("libxlsxwriter refused the sheet name %1").arg(name);
        if (errno != 0)
            detail += QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        return failed(detail).error();
    }
    for (size_t c = 0; c < std::size(kColumns); ++c) {
        const QString title = questioncolumns::chineseName(kColumns[c]);
        made->widths[c] = displayWidth(title) + 2;
        if (store::Status s = check(worksheet_write_string(made->sheet, 0, lxw_col_t(c),
                                                           title.toUtf8().constData(), m_bold),
                                    0);
            !s.ok())
            return s.error();
    }
    worksheet_freeze_panes(made->sheet, 1, 0);
    filling = made.get();
    m_sheets.push_back(std::move(made));
    m_filling.insert(bank, filling);
    return filling;
}

store::Status WorkbookWriter::add(const store::RowBytes &row)
{
    auto text = [](const std::optional<QByteArrayView> &bytes) -> store::Text {
        if (!bytes)
            return std::nullopt;
        return storedtext::text(*bytes);
    };
    return addRow({ row.number, text(row.bank), text(row.question), text(row.answer),
                    text(row.note), text(row.count) });
}

store::Status WorkbookWriter::addRow(const store::QuestionRow &row)
{
    for (Column column : kColumns) {
        if (column == Column::Number)
            continue;
        const store::Text &text = textOf(row, column);
        const QString name = questioncolumns::chineseName(column);
        if (text && text->contains(QChar(0)))
            return refused(row.number,
                           QStringLiteral("“%1”中有空字符（U+0000），工作簿存不下它。").arg(name));
        if (text && text->size() > kLongestText)
            return refused(row.number,
                           QStringLiteral("“%1”有 %2 个字符，Excel 的单元格最多 %3 个"
                                          "（可导出为 CSV）。")
                               .arg(name)
                               .arg(text->size())
                               .arg(kLongestText));
    }
    if (!m_book) {
        if (store::Status s = start(); !s.ok())
            return s;
    }
    auto found = sheetFor(store::orEmpty(row.bank));
    if (!found.ok())
        return found.error();
    Sheet &sheet = *found.value();
    const lxw_row_t at = lxw_row_t(++sheet.rows);

    sheet.widths[0] = qMax(sheet.widths[0], double(QString::number(row.number).size()) + 2);
    lxw_error error = LXW_NO_ERROR;
    // Beyond 2^53 a double is not exact: such a number goes as text.
    if (row.number > 0 && row.number < (qint64(1) << 53))
        error = worksheet_write_number(sheet.sheet, at, 0, double(row.number), m_top);
    else
        error = worksheet_write_string(sheet.sheet, at, 0,
                                       QByteArray::number(row.number).constData(), m_top);
    if (store::Status s = check(error, row.number); !s.ok())
        return s;
    for (size_t c = 1; c < std::size(kColumns) && error == LXW_NO_ERROR; ++c) {
        const store::Text &text = textOf(row, kColumns[c]);
        const lxw_col_t column = lxw_col_t(c);
        if (!text)
            continue;
        const double widest = widestLine(*text);
        sheet.widths[c] = qMax(sheet.widths[c], widest + 2);
        if (text->isEmpty()) {
            error = worksheet_write_formula_str(sheet.sheet, at, column, "=\"\"", m_top, "");
        } else if (kColumns[c] == Column::Count && isPlainInteger(*text)) {
            error = worksheet_write_number(sheet.sheet, at, column, text->toDouble(), m_top);
        } else {
            // The column is at most kWidest wide, and at least as wide as any shorter line.
            const bool wraps = text->contains(u'\n') || widest > kWidest;
            error = worksheet_write_string(sheet.sheet, at, column, escapedUtf8(*text).constData(),
                                           wraps ? m_wrap : m_top);
        }
    }
    return check(error, row.number);
}

store::Status WorkbookWriter::finish()
{
    if (!m_book) {
        if (store::Status s = start(); !s.ok())
            return s;
    }
    // No questions at all: the header alone, as the CSV export writes it.
    if (m_sheets.empty()) {
        if (auto made = sheetFor(QString()); !made.ok())
            return made.error();
    }
    // Widths that fit: the widest line of each column, within bounds; longer cells wrap. The
    // columns are written when the workbook closes, after the rows.
    for (const auto &sheet : m_sheets) {
        for (size_t c = 0; c < std::size(kColumns); ++c) {
            if (store::Status s = check(
                    worksheet_set_column(sheet->sheet, lxw_col_t(c), lxw_col_t(c),
                                         qBound(kNarrowest, sheet->widths[c], kWidest), nullptr),
                    0);
                !s.ok())
                return s;
        }
    }
    m_closed = true;
    if (const lxw_error error = workbook_close(m_book); error != LXW_NO_ERROR)
        return failed(QString::fromUtf8(lxw_strerror(error)));
    // The temporary file is the owner's alone; the export gets the modes any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(QFile::encodeName(m_temporary).constData(), 0666 & ~mask) != 0)
        return failed(QString::fromLocal8Bit(strerror(errno)));
    if (const int error = store::placeNewFile(m_temporary, m_path); error != 0)
        return failed(QString::fromLocal8Bit(strerror(error)));
    m_temporary.clear();
    return store::Status();
}

store::Status WorkbookWriter::write(const QString &path, const QList<store::QuestionRow> &rows,
                                    qsizetype rowsPerSheet)
{
    WorkbookWriter writer(path, rowsPerSheet);
    for (const store::QuestionRow &row : rows) {
        if (store::Status s = writer.addRow(row); !s.ok())
            return s;
    }
    return writer.finish();
}
