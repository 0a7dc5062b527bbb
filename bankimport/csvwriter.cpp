// SPDX-License-Identifier: GPL-3.0-or-later
#include "csvwriter.h"

#include "csvsource.h"

#include <QDir>
#include <QSaveFile>

#include <csv.h>

namespace {

void appendQuoted(QByteArray &out, const store::Text &text)
{
    if (!text)
        return;
    const QByteArray utf8 = text->toUtf8();
    // Each quote doubles, and two surround the field.
    const qsizetype at = out.size();
    out.resize(at + 2 * utf8.size() + 2);
    const size_t written = csv_write2(out.data() + at, size_t(out.size() - at), utf8.constData(),
                                      size_t(utf8.size()), CSV_QUOTE);
    out.resize(at + qsizetype(written));
}

} // namespace

store::Status CsvWriter::write(const QString &path, const QList<store::QuestionRow> &rows,
                               Format format)
{
    const char delimiter = format == Format::Tsv ? '\t' : ',';
    auto failed = [&path](const QString &detail) {
        return store::Error::failed(
            QStringLiteral("无法写入“%1”。").arg(QDir::toNativeSeparators(path)), detail);
    };
    // What export writes, import must read back; a refusal leaves the file uncommitted, so
    // nothing of it is made.
    auto refused = [&path](qint64 number, const QString &why) {
        return store::Error::failed(QStringLiteral("编号为 %1 的题无法导出：%2没有导出任何题目，"
                                                   "“%3”没有写入。")
                                        .arg(number)
                                        .arg(why, QDir::toNativeSeparators(path)));
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(file.errorString());
    QByteArray out("\xef\xbb\xbf");
    const char *const names[] = { "编号", "所属题库", "题目", "答案", "自我备注", "标记次数" };
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            out += delimiter;
        out += names[i];
    }
    out += "\r\n";
    for (const store::QuestionRow &row : rows) {
        out += QByteArray::number(row.number);
        const store::Text *texts[]
            = { &row.bank, &row.question, &row.answer, &row.note, &row.count };
        for (int i = 0; i < 5; ++i) {
            const store::Text &text = *texts[i];
            const QString column = QString::fromUtf8(names[i + 1]);
            if (text && text->contains(QChar(0)))
                return refused(
                    row.number,
                    QStringLiteral("“%1”中有空字符（U+0000），表格文件存不下它。").arg(column));
            // Counted as the reader counts: in bytes of UTF-8, quotes undoubled.
            if (text && text->size() > CsvSource::kLongestText / 3
                && text->toUtf8().size() > CsvSource::kLongestText)
                return refused(row.number,
                               QStringLiteral("“%1”超过 %2 MiB，导入时读不回来。")
                                   .arg(column)
                                   .arg(CsvSource::kLongestText >> 20));
            out += delimiter;
            appendQuoted(out, text);
        }
        out += "\r\n";
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size())
                return failed(file.errorString());
            out.clear();
        }
    }
    if (file.write(out) != out.size() || !file.commit())
        return failed(file.errorString());
    return store::Status();
}
