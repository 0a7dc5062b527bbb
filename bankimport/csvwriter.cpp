// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/csvwriter.h"

#include "storedtext.h"

#include "bankimport/csvsource.h"

#include <QDir>

#include <charconv>
#include <cstring>

namespace {

// Kept in the order add() writes a row: the number first, then the five texts, so text i in add()
// is named by kNames[i + 1].
const char *const kNames[] = { "编号", "所属题库", "题目", "答案", "自我备注", "标记次数" };

// Written out once this much has gathered: the memory of an export stays the same, whatever the
// size of the table.
constexpr qsizetype kChunk = qsizetype(1) << 20;

// The text in double quotes, each quote in it doubled.
void appendQuoted(QByteArray &out, QByteArrayView text)
{
    // Sized for the worst case, in which every byte is a quote: twice the text plus the two outer
    // quotes. For a"b (3 bytes) that is 8 bytes; "a""b" uses 6, and the resize at the end trims
    // the rest.
    const qsizetype at = out.size();
    out.resize(at + 2 * text.size() + 2);
    char *to = out.data() + at;
    *to++ = '"';
    const char *from = text.data();
    const char *const end = from + text.size();
    while (from < end) {
        // Each pass copies up to and including the next quote, then writes a second quote after
        // it; with no quote left, it copies the remainder of the text.
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
        const char *const until = quote ? quote + 1 : end;
        std::memcpy(to, from, size_t(until - from));
        to += until - from;
        if (quote)
            *to++ = '"';
        from = until;
    }
    *to++ = '"';
    out.resize(to - out.constData());
}

} // namespace

CsvWriter::CsvWriter(const QString &path, Format format)
    : m_path(path)
    , m_delimiter(format == Format::Tsv ? '\t' : ',')
{
}

// Without finish() the temporary file goes: QSaveFile never puts an uncommitted file in place.
CsvWriter::~CsvWriter() = default;

store::Status CsvWriter::failed(const QString &detail) const
{
    return exportFailed(m_path, detail);
}

// What export writes, import must read back; a refusal leaves the file uncommitted, so nothing
// of it is made.
store::Status CsvWriter::refused(qint64 number, const QString &why) const
{
    return exportRefused(m_path, number, why);
}

// Opened on the first add() or in finish(), so an export of no rows still gets the mark and the
// header. The buffer reserves twice kChunk because add() flushes only once the buffer has passed
// kChunk.
store::Status CsvWriter::start()
{
    m_file = std::make_unique<QSaveFile>(m_path);
    if (!m_file->open(QIODevice::WriteOnly))
        return failed(m_file->errorString());
    m_out.reserve(2 * kChunk);
    m_out.append("\xef\xbb\xbf");
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            m_out += m_delimiter;
        m_out += kNames[i];
    }
    m_out += "\r\n";
    return store::Status();
}

store::Status CsvWriter::flush()
{
    // A write shorter than the buffer counts as a failure, like an error.
    if (m_file->write(m_out) != m_out.size())
        return failed(m_file->errorString());
    // resize(0) empties the buffer but keeps its reserved capacity for the next chunk.
    m_out.resize(0);
    return store::Status();
}

store::Status CsvWriter::add(const store::RowBytes &row)
{
    if (!m_file) {
        if (store::Status s = start(); !s.ok())
            return s;
    }
    char number[24];
    const auto digits = std::to_chars(number, number + sizeof number, row.number);
    m_out.append(number, digits.ptr - number);
    const std::optional<QByteArrayView> *texts[]
        = { &row.bank, &row.question, &row.answer, &row.note, &row.count };
    for (int i = 0; i < 5; ++i) {
        m_out += m_delimiter;
        // A missing value is just the delimiter, an empty unquoted field; a present but empty text
        // becomes "" and reads back as empty, not missing.
        if (!*texts[i])
            continue;
        const QByteArrayView text = storedtext::utf8(**texts[i], m_scratch);
        const auto column = [i] { return QString::fromUtf8(kNames[i + 1]); };
        if (text.contains('\0'))
            return refused(
                row.number,
                QStringLiteral("“%1”中有空字符（U+0000），表格文件存不下它。").arg(column()));
        // Counted as the reader counts: in bytes of UTF-8, quotes undoubled.
        if (text.size() > CsvSource::kLongestText)
            return refused(row.number,
                           QStringLiteral("“%1”超过 %2 MiB，导入时读不回来。")
                               .arg(column())
                               .arg(CsvSource::kLongestText >> 20));
        appendQuoted(m_out, text);
    }
    m_out += "\r\n";
    // Anything left under kChunk stays buffered until finish() writes it.
    if (m_out.size() > kChunk)
        return flush();
    return store::Status();
}

store::Status CsvWriter::finish()
{
    if (!m_file) {
        if (store::Status s = start(); !s.ok())
            return s;
    }
    if (store::Status s = flush(); !s.ok())
        return s;
    // Until commit the rows exist only in QSaveFile's temporary file; a failure before this line
    // leaves no file at the path.
    if (!m_file->commit())
        return failed(m_file->errorString());
    return store::Status();
}

store::Status CsvWriter::write(const QString &path, const QList<store::QuestionRow> &rows,
                               Format format)
{
    CsvWriter writer(path, format);
    for (const store::QuestionRow &row : rows) {
        // The encoded bytes must outlive the views in bytes until add() returns, so each row keeps
        // its own array.
        QByteArray utf8[5];
        store::RowBytes bytes { row.number, {}, {}, {}, {}, {} };
        const store::Text *texts[]
            = { &row.bank, &row.question, &row.answer, &row.note, &row.count };
        std::optional<QByteArrayView> *views[]
            = { &bytes.bank, &bytes.question, &bytes.answer, &bytes.note, &bytes.count };
        for (int i = 0; i < 5; ++i) {
            // A missing text leaves its view empty, and add() writes an empty field for it.
            if (*texts[i]) {
                utf8[i] = (*texts[i])->toUtf8();
                *views[i] = QByteArrayView(utf8[i]);
            }
        }
        if (store::Status s = writer.add(bytes); !s.ok())
            return s;
    }
    return writer.finish();
}
