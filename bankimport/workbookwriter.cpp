// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbookwriter.h"

#include "questioncolumns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <xlsxwriter.h>

#include <cerrno>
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
    auto cut = [](const QString &name, qsizetype room) {
        if (name.size() <= room)
            return name;
        qsizetype at = room;
        if (name[at - 1].isHighSurrogate())
            --at;
        return name.left(at);
    };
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
    QString name = cut(base, kSheetNameMax);
    for (int n = 2; isTaken(name); ++n) {
        const QString suffix = QStringLiteral(" (%1)").arg(n);
        name = cut(base, kSheetNameMax - suffix.size()) + suffix;
    }
    taken << name;
    return name;
}

store::Status WorkbookWriter::write(const QString &path, const QList<store::QuestionRow> &rows,
                                    qsizetype rowsPerSheet)
{
    const QString shown = QDir::toNativeSeparators(path);
    auto failed = [&shown](const QString &detail) {
        return store::Error::failed(QStringLiteral("无法写入“%1”。").arg(shown), detail);
    };
    auto refused = [&shown](qint64 number, const QString &why) {
        return store::Error::failed(QStringLiteral("编号为 %1 的题无法导出：%2没有导出任何题目，"
                                                   "“%3”没有写入。")
                                        .arg(number)
                                        .arg(why, shown));
    };

    // Checked whole first: a refusal writes nothing.
    for (const store::QuestionRow &row : rows) {
        for (Column column : kColumns) {
            if (column == Column::Number)
                continue;
            const store::Text &text = textOf(row, column);
            const QString name = questioncolumns::chineseName(column);
            if (text && text->contains(QChar(0)))
                return refused(
                    row.number,
                    QStringLiteral("“%1”中有空字符（U+0000），工作簿存不下它。").arg(name));
            if (text && text->size() > kLongestText)
                return refused(row.number,
                               QStringLiteral("“%1”有 %2 个字符，Excel 的单元格最多 %3 个"
                                              "（可导出为 CSV）。")
                                   .arg(name)
                                   .arg(text->size())
                                   .arg(kLongestText));
        }
    }

    // The banks in the order they first come, each with its rows.
    QList<QString> banks;
    QHash<QString, QList<const store::QuestionRow *>> byBank;
    for (const store::QuestionRow &row : rows) {
        const QString bank = store::orEmpty(row.bank);
        auto it = byBank.find(bank);
        if (it == byBank.end()) {
            banks << bank;
            it = byBank.insert(bank, {});
        }
        it->append(&row);
    }
    // No questions at all: the header alone, as the CSV export writes it.
    if (banks.isEmpty()) {
        banks << QString();
        byBank.insert(QString(), {});
    }

    // Written beside the target and linked into place only when whole: no half file is left,
    // and a file that appeared meanwhile is not overwritten.
    const QFileInfo target(path);
    QString temporary;
    {
        QTemporaryFile reserve(
            target.absoluteDir().filePath(QStringLiteral(".quizbank-export-XXXXXX.xlsx")));
        reserve.setAutoRemove(false);
        if (!reserve.open())
            return failed(reserve.errorString());
        temporary = reserve.fileName();
    }
    struct Remover
    {
        QString path;
        ~Remover() { QFile::remove(path); }
    } remover { temporary };

    lxw_workbook_options options = {};
    options.constant_memory = LXW_FALSE; // its inline strings are what liborcus 0.17 cannot read
    options.use_zip64 = LXW_FALSE; // nor can it read ZIP64
    lxw_workbook *book = workbook_new_opt(QFile::encodeName(temporary).constData(), &options);
    if (!book)
        return failed(QStringLiteral("libxlsxwriter cannot create the workbook"));
    struct Closer
    {
        lxw_workbook *book;
        bool closed = false;
        ~Closer()
        {
            if (!closed)
                workbook_close(book);
        }
    } closer { book };

    lxw_format *bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format *wrap = workbook_add_format(book);
    format_set_text_wrap(wrap);
    format_set_align(wrap, LXW_ALIGN_VERTICAL_TOP);
    lxw_format *top = workbook_add_format(book);
    format_set_align(top, LXW_ALIGN_VERTICAL_TOP);

    auto check = [&](lxw_error error, qint64 number) -> store::Status {
        if (error == LXW_NO_ERROR)
            return store::Status();
        return failed(QStringLiteral("%1 (question %2)")
                          .arg(QString::fromUtf8(lxw_strerror(error)))
                          .arg(number));
    };

    QStringList taken;
    for (const QString &bank : banks) {
        const QList<const store::QuestionRow *> &bankRows = byBank[bank];
        for (qsizetype first = 0; first < bankRows.size() || first == 0; first += rowsPerSheet) {
            const qsizetype last = qMin(first + rowsPerSheet, bankRows.size());
            const QString name = sheetName(bank, taken);
            lxw_worksheet *sheet = workbook_add_worksheet(book, name.toUtf8().constData());
            if (!sheet)
                return failed(QStringLiteral("libxlsxwriter refused the sheet name %1").arg(name));

            // Widths that fit: the widest line of each column, within bounds; longer cells wrap.
            double widths[std::size(kColumns)];
            for (size_t c = 0; c < std::size(kColumns); ++c)
                widths[c] = displayWidth(questioncolumns::chineseName(kColumns[c])) + 2;
            for (qsizetype i = first; i < last; ++i) {
                const store::QuestionRow &row = *bankRows[i];
                widths[0] = qMax(widths[0], double(QString::number(row.number).size()) + 2);
                for (size_t c = 1; c < std::size(kColumns); ++c) {
                    if (const store::Text &text = textOf(row, kColumns[c]); text)
                        widths[c] = qMax(widths[c], widestLine(*text) + 2);
                }
            }
            for (size_t c = 0; c < std::size(kColumns); ++c) {
                widths[c] = qBound(kNarrowest, widths[c], kWidest);
                if (store::Status s = check(
                        worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr),
                        0);
                    !s.ok())
                    return s;
            }
            for (size_t c = 0; c < std::size(kColumns); ++c) {
                if (store::Status s = check(
                        worksheet_write_string(
                            sheet, 0, lxw_col_t(c),
                            questioncolumns::chineseName(kColumns[c]).toUtf8().constData(), bold),
                        0);
                    !s.ok())
                    return s;
            }
            worksheet_freeze_panes(sheet, 1, 0);

            for (qsizetype i = first; i < last; ++i) {
                const store::QuestionRow &row = *bankRows[i];
                const lxw_row_t at = lxw_row_t(i - first + 1);
                lxw_error error = LXW_NO_ERROR;
                // Beyond 2^53 a double is not exact: such a number goes as text.
                if (row.number > 0 && row.number < (qint64(1) << 53))
                    error = worksheet_write_number(sheet, at, 0, double(row.number), top);
                else
                    error = worksheet_write_string(sheet, at, 0,
                                                   QByteArray::number(row.number).constData(), top);
                if (store::Status s = check(error, row.number); !s.ok())
                    return s;
                for (size_t c = 1; c < std::size(kColumns) && error == LXW_NO_ERROR; ++c) {
                    const store::Text &text = textOf(row, kColumns[c]);
                    const lxw_col_t column = lxw_col_t(c);
                    if (!text)
                        continue;
                    if (text->isEmpty()) {
                        error = worksheet_write_formula_str(sheet, at, column, "=\"\"", top, "");
                    } else if (kColumns[c] == Column::Count && isPlainInteger(*text)) {
                        error = worksheet_write_number(sheet, at, column, text->toDouble(), top);
                    } else {
                        const bool wraps = text->contains(u'\n') || widestLine(*text) > widths[c];
                        error = worksheet_write_string(
                            sheet, at, column, escapedUtf8(*text).constData(), wraps ? wrap : top);
                    }
                }
                if (store::Status s = check(error, row.number); !s.ok())
                    return s;
            }
            if (first + rowsPerSheet >= bankRows.size())
                break;
        }
    }
    closer.closed = true;
    if (const lxw_error error = workbook_close(book); error != LXW_NO_ERROR)
        return failed(QString::fromUtf8(lxw_strerror(error)));
    // The temporary file is the owner's alone; the export gets the modes any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const QByteArray from = QFile::encodeName(temporary);
    if (::chmod(from.constData(), 0666 & ~mask) != 0
        || ::link(from.constData(), QFile::encodeName(path).constData()) != 0)
        return failed(QString::fromLocal8Bit(strerror(errno)));
    return store::Status();
}
