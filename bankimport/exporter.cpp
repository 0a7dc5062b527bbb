// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter.h"

#include "storedtext.h"

#include <QByteArray>

ExportWriter::~ExportWriter() = default;

store::Result<qint64> exportRows(store::QuestionStore &db, const std::optional<QString> &bank,
                                 ExportWriter &writer)
{
    const QByteArray wanted = bank ? bank->toUtf8() : QByteArray();
    QByteArray scratch;
    qint64 written = 0;
    store::Status refused;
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
    if (!refused.ok())
        return refused.error();
    if (!read.ok())
        return read.error();
    if (bank && written == 0)
        return store::Error::failed(QStringLiteral("题库“%1”中没有题目，没有导出。").arg(*bank));
    if (store::Status s = writer.finish(); !s.ok())
        return s.error();
    return written;
}
