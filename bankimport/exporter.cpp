// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/exporter.h"

#include "storedtext.h"

#include <QByteArray>
#include <QDir>

ExportWriter::~ExportWriter() = default;

store::Status exportFailed(const QString &path, const QString &detail)
{
    return store::Error::failed(
        QStringLiteral("无法写入“%1”。").arg(QDir::toNativeSeparators(path)), detail);
}

store::Status exportRefused(const QString &path, qint64 number, const QString &why)
{
    return store::Error::failed(QStringLiteral("编号为 %1 的题无法导出：%2没有导出任何题目，"
                                               "“%3”没有写入。")
                                    .arg(number)
                                    .arg(why, QDir::toNativeSeparators(path)));
}

// Calls `writer.add()` once per row in the chosen bank, in the order `readAllRows()` hands rows
// over. It stops at the first error from the writer or the read. It calls `finish()` only after
// every row was taken and, when `bank` is given, at least one matched; on any earlier return the
// writer is left unfinished.
store::Result<qint64> exportRows(store::QuestionStore &db, const std::optional<QString> &bank,
                                 ExportWriter &writer)
{
    // The bank is encoded to UTF-8 once, so each row's stored name, decoded into the reused
    // `scratch`, is compared byte for byte.
    const QByteArray wanted = bank ? bank->toUtf8() : QByteArray();
    QByteArray scratch;
    qint64 written = 0;
    store::Status refused;
    // The callback returns true to go on: a row outside the bank is passed over, and a row the
    // writer refuses ends the read.
    const store::Status read = db.readAllRows([&](const store::RowBytes &row) {
        if (bank) {
            // A missing bank is the empty one. The name is compared as ListAllRows() reads it.
            const QByteArrayView name = row.bank ? *row.bank : QByteArrayView();
            if (storedtext::utf8(name, scratch) != QByteArrayView(wanted))
                return true;
        }
        refused = writer.add(row);
        ++written;
        return refused.ok();
    });
    // The writer's refusal is checked before the read's status, so the message the user sees names
    // the refused question.
    if (!refused.ok())
        return refused.error();
    if (!read.ok())
        return read.error();
    // Returns before `finish()`, so with a bank that has no rows nothing is put in place.
    if (bank && written == 0)
        return store::Error::failed(QStringLiteral("题库“%1”中没有题目，没有导出。").arg(*bank));
    if (store::Status s = writer.finish(); !s.ok())
        return s.error();
    return written;
}
