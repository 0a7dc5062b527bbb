// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/csvsource.h"

#include "bankimport/questioncolumns.h"
#include "bankimport/textdecoder.h"

#include <QDir>
#include <QFile>

#include <csv.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

// Longest field kept: far beyond any question, short enough that an unclosed quote at the top of
// a large file is reported instead of swallowing the file into memory.
constexpr size_t kMaxFieldBytes = size_t(CsvSource::kLongestText);
// More fields than this in one record are counted, not kept.
constexpr qsizetype kMaxFields = 64;
constexpr qint64 kReadChunk = 1 << 20;
// libcsv's parser state between rows (ROW_NOT_BEGUN in its source).
constexpr int kRowNotBegun = 0;

void *cappedRealloc(void *block, size_t size)
{
    return size > kMaxFieldBytes + 1024 ? nullptr : std::realloc(block, size);
}

// Every byte of a field is data: no trimming of spaces or tabs around unquoted fields.
int noSpace(unsigned char)
{
    return 0;
}

} // namespace

CsvSource::CsvSource(const QString &path, const Options &options)
    : m_path(path)
    , m_options(options)
{
}

CsvSource::~CsvSource()
{
    if (m_parser) {
        csv_free(m_parser);
        delete m_parser;
    }
}

QString CsvSource::columnNames()
{
    return questioncolumns::allNames();
}

store::Error CsvSource::fileError(const QString &what) const
{
    return store::Error::failed(
        QStringLiteral("“%1”%2").arg(nameOr(QDir::toNativeSeparators(m_path)), what));
}

store::Error CsvSource::lineError(qint64 line, const QString &what) const
{
    return fileError(QStringLiteral("第 %1 行：%2").arg(line).arg(what));
}

store::Error CsvSource::rowError(const store::QuestionRow &, const QString &what) const
{
    // Called from within the sink, while the row's record is the current one.
    return lineError(m_recordLine, what);
}

store::Error CsvSource::undecodable(qint64 line) const
{
    // When the encoding was a guess, the line that ruled out UTF-8 may be the one to fix.
    const QString notUtf8 = m_notUtf8Line > 0
        ? QStringLiteral("它也不是 UTF-8（第 %1 行）；").arg(m_notUtf8Line)
        : QString();
    return lineError(line,
                     QStringLiteral("有无法按 %1 解码的字节。%2可用 --encoding 指明文件的编码。")
                         .arg(TextDecoder::displayName(m_encoding), notUtf8));
}

store::Result<QByteArray> CsvSource::chooseEncoding()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(QStringLiteral("无法读取。"));
    const QByteArray head = file.peek(64 * 1024);
    if (head.startsWith("\xff\xfe"))
        return QByteArray("UTF-16LE");
    if (head.startsWith("\xfe\xff"))
        return QByteArray("UTF-16BE");
    if (m_options.encoding == "UTF-16") {
        // No mark to say which: the zero bytes do. Delimiters, line breaks and Latin letters
        // are one byte and a zero in either order, the zero first in big-endian.
        qsizetype even = 0, odd = 0;
        for (qsizetype i = 0; i < head.size(); ++i) {
            if (head[i] == '\0')
                ++(i % 2 == 0 ? even : odd);
        }
        return QByteArray(even > odd ? "UTF-16BE" : "UTF-16LE");
    }
    const bool marked = head.startsWith("\xef\xbb\xbf");
    if (!marked && !m_options.encoding.isEmpty() && m_options.encoding != "UTF-8")
        return m_options.encoding;
    // UTF-8, marked, given or guessed: checked whole before the first row, so that the rows are
    // then read as they lie. Spreadsheets on Chinese systems save GB18030 without saying so; a
    // file that is valid UTF-8 from start to end is almost never meant as anything else.
    const std::optional<qint64> invalid = firstInvalidUtf8(file);
    if (!invalid)
        return fileError(QStringLiteral("读取出错。"));
    if (*invalid < 0)
        return QByteArray("UTF-8");
    if (!file.seek(0))
        return fileError(QStringLiteral("读取出错。"));
    qint64 line = 1;
    for (qint64 left = *invalid; left > 0;) {
        const QByteArray chunk = file.read(std::min(left, kReadChunk));
        if (chunk.isEmpty())
            return fileError(QStringLiteral("读取出错。"));
        line += chunk.count('\n');
        left -= chunk.size();
    }
    if (marked || !m_options.encoding.isEmpty()) {
        m_encoding = "UTF-8";
        return undecodable(line);
    }
    m_notUtf8Line = line;
    return QByteArray("GB18030");
}

store::Status CsvSource::read(const Sink &sink)
{
    auto encoding = chooseEncoding();
    if (!encoding.ok())
        return encoding.status();
    m_encoding = encoding.value();
    // UTF-8 has been checked whole; every other encoding is turned into it on the way.
    std::optional<TextDecoder> decoder;
    if (m_encoding != "UTF-8") {
        decoder.emplace(m_encoding);
        if (!decoder->isValid())
            return fileError(
                QStringLiteral("：系统不支持编码 %1。").arg(TextDecoder::displayName(m_encoding)));
    }

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return fileError(QStringLiteral("无法读取。"));
    const qint64 total = file.size();

    m_parser = new csv_parser;
    if (csv_init(m_parser, CSV_STRICT | CSV_STRICT_FINI | CSV_EMPTY_IS_NULL) != 0) {
        delete m_parser;
        m_parser = nullptr;
        return fileError(QStringLiteral("：内存不足。"));
    }
    csv_set_space_func(m_parser, noSpace);
    csv_set_realloc_func(m_parser, cappedRealloc);
    csv_set_blk_size(m_parser, 64 * 1024);
    m_sink = &sink;

    bool first = true;
    qint64 done = 0;
    QByteArray text;
    for (;;) {
        const QByteArray chunk = file.read(kReadChunk);
        if (chunk.isEmpty() && !file.atEnd())
            return fileError(QStringLiteral("读取出错。"));
        done += chunk.size();
        const bool last = file.atEnd();
        bool decoded = true;
        if (decoder) {
            text.clear();
            decoded = decoder->decode(chunk.constData(), chunk.size(), text, last);
        } else {
            text = chunk;
        }
        qsizetype skip = 0;
        if (first && text.startsWith("\xef\xbb\xbf"))
            skip = 3; // the byte-order mark, in whatever encoding it came
        if (!text.isEmpty())
            first = false;
        if (store::Status s = feed(text.constData() + skip, text.size() - skip); !s.ok())
            return s;
        if (!decoded)
            return undecodable(m_line);
        reportProgress(done, total);
        if (last)
            break;
    }
    // A file with no line break at all still has its header line.
    if (!m_delimiterChosen) {
        m_delimiterChosen = true;
        csv_set_delim(m_parser, m_headLine.contains('\t') ? CSV_TAB : CSV_COMMA);
        const QByteArray head = std::exchange(m_headLine, QByteArray());
        if (store::Status s = feedLines(head.constData(), head.size()); !s.ok())
            return s;
    }
    if (csv_fini(m_parser, onField, onRecord, this) != 0)
        return lineError(m_recordLine,
                         QStringLiteral("引号没有闭合（从这一行开始的字段缺少右引号）。"));
    if (m_failure)
        return *m_failure;
    if (!m_headerDone)
        return fileError(QStringLiteral("是空的：没有表头，也没有题目。"));
    return store::Status();
}

store::Status CsvSource::feed(const char *data, qsizetype size)
{
    if (m_delimiterChosen)
        return feedLines(data, size);
    // Tab or comma: whichever the header line uses.
    m_headLine.append(data, size);
    const qsizetype end = m_headLine.indexOf('\n');
    if (end < 0) {
        if (m_headLine.size() > 1024 * 1024)
            return lineError(1, QStringLiteral("表头太长，这不是题目表格。"));
        return store::Status();
    }
    m_delimiterChosen = true;
    csv_set_delim(m_parser, m_headLine.left(end).contains('\t') ? CSV_TAB : CSV_COMMA);
    const QByteArray head = std::exchange(m_headLine, QByteArray());
    return feedLines(head.constData(), head.size());
}

store::Status CsvSource::feedLines(const char *data, qsizetype size)
{
    // Fed line by line so that every record knows the line it started on.
    qsizetype at = 0;
    while (at < size) {
        const char *from = data + at;
        const auto *newline = static_cast<const char *>(std::memchr(from, '\n', size_t(size - at)));
        const qsizetype length = newline ? (newline - from) + 1 : size - at;
        if (m_atLineStart && m_parser->pstate == kRowNotBegun)
            m_recordLine = m_line;
        const size_t used = csv_parse(m_parser, from, size_t(length), onField, onRecord, this);
        if (m_failure)
            return *m_failure;
        if (used != size_t(length)) {
            if (csv_error(m_parser) == CSV_EPARSE)
                return lineError(m_line,
                                 QStringLiteral("引号用法不对（字段里的双引号要写成两个 \"\"，"
                                                "带引号的字段在右引号后不能再有别的字符）。"));
            return lineError(m_recordLine,
                             QStringLiteral("字段太长（超过 %1 MiB），可能缺少右引号。")
                                 .arg(kMaxFieldBytes >> 20));
        }
        at += length;
        m_atLineStart = newline != nullptr;
        if (newline)
            ++m_line;
    }
    return store::Status();
}

void CsvSource::onField(void *data, size_t size, void *self)
{
    auto *source = static_cast<CsvSource *>(self);
    if (source->m_failure)
        return;
    if (++source->m_fieldCount > kMaxFields)
        return;
    if (data)
        source->m_fields.emplace_back(
            QString::fromUtf8(static_cast<const char *>(data), qsizetype(size)));
    else
        source->m_fields.emplace_back(std::nullopt);
}

void CsvSource::onRecord(int, void *self)
{
    static_cast<CsvSource *>(self)->endRecord();
}

void CsvSource::endRecord()
{
    const qsizetype count = std::exchange(m_fieldCount, 0);
    if (m_failure) {
        m_fields.clear();
        return;
    }
    store::Status status;
    if (!m_headerDone) {
        status = takeHeader(m_fields);
    } else if (count != m_columns.size()) {
        status = lineError(
            m_recordLine,
            QStringLiteral("有 %1 列，表头有 %2 列。").arg(count).arg(m_columns.size()));
    } else {
        status = takeRow(m_fields);
    }
    m_fields.clear();
    if (!status.ok())
        m_failure = status.error();
}

store::Status CsvSource::takeHeader(const std::vector<store::Text> &fields)
{
    if (qsizetype(fields.size()) > qsizetype(questioncolumns::kCount))
        return lineError(m_recordLine,
                         QStringLiteral("表头有 %1 列，题目表格最多有 %2 列（%3）。")
                             .arg(fields.size())
                             .arg(questioncolumns::kCount)
                             .arg(columnNames()));
    for (const store::Text &field : fields) {
        const QString name = store::orEmpty(field).trimmed();
        const std::optional<Column> column = questioncolumns::forName(name);
        if (!column)
            return lineError(m_recordLine,
                             QStringLiteral("不认识的列名“%1”。表头应当用这些列名：%2。")
                                 .arg(name, columnNames()));
        if (m_columns.contains(*column))
            return lineError(m_recordLine, QStringLiteral("列名“%1”出现了两次。").arg(name));
        m_columns << *column;
    }
    for (Column required : { Column::Question, Column::Answer }) {
        if (!m_columns.contains(required))
            return fileError(
                QStringLiteral("缺少“%1”列。").arg(questioncolumns::chineseName(required)));
    }
    const bool hasBank = m_columns.contains(Column::Bank);
    if (hasBank && m_options.bank)
        return fileError(QStringLiteral("已有“所属题库”列，不能再用 --bank 指定题库。"));
    if (!hasBank && !m_options.bank)
        return fileError(QStringLiteral("没有“所属题库”列：请用 --bank 指定这些题目的题库。"));
    m_headerDone = true;
    return store::Status();
}

store::Status CsvSource::takeRow(const std::vector<store::Text> &fields)
{
    // Spreadsheets end some files with rows of bare delimiters; such a row holds no question.
    if (std::all_of(fields.begin(), fields.end(), [](const store::Text &f) { return !f; }))
        return store::Status();
    store::QuestionRow row;
    row.bank = m_options.bank;
    row.count = QStringLiteral("0");
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        const store::Text &value = fields[size_t(i)];
        switch (m_columns[i]) {
        case Column::Number: {
            const QString text = store::orEmpty(value);
            const questioncolumns::Number parsed = questioncolumns::parseNumber(text);
            if (!parsed.ok)
                return lineError(m_recordLine, QStringLiteral("编号“%1”不是正整数。").arg(text));
            const qint64 number = parsed.value;
            const bool huge = parsed.huge;
            if (!m_options.renumber && !huge) {
                if (m_numbers.contains(number))
                    return lineError(m_recordLine, QStringLiteral("编号 %1 重复。").arg(number));
                m_numbers.insert(number);
            }
            row.number = number;
            break;
        }
        case Column::Bank:
            row.bank = value;
            break;
        case Column::Question:
            row.question = value;
            break;
        case Column::Answer:
            row.answer = value;
            break;
        case Column::Note:
            row.note = value;
            break;
        case Column::Count:
            row.count = value;
            break;
        }
    }
    return (*m_sink)(row);
}
