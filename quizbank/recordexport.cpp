// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordexport.h"

#include "bankimport/exporter.h"

#include "store/fileplace.h"
#include "store/learning.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace transfercommands {

namespace {

// The buffer is written out once it passes 1 MiB. Reserving twice that leaves room for the record
// that crosses the limit.
constexpr qsizetype kChunk = qsizetype(1) << 20;

// Every field is quoted and inner quotes are doubled, so commas and line breaks stay inside the
// field.
void appendQuoted(QByteArray &out, const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.replace('"', "\"\"");
    out += '"';
    out += bytes;
    out += '"';
}

} // namespace

store::Result<qint64> exportShowings(store::QuestionStore &db, const QString &path)
{
    // Beside the target, so that putting it in place is one rename on one file system.
    QTemporaryFile file(
        QFileInfo(path).absoluteDir().filePath(QStringLiteral(".quizbank-records-XXXXXX.csv")));
    if (!file.open())
        return exportFailed(path, file.errorString()).error();
    QByteArray out;
    out.reserve(2 * kChunk);
    // These are the UTF-8 byte-order mark bytes; spreadsheets take them as the encoding.
    out.append("\xef\xbb\xbf");
    out.append("学员,轮次,所属题库,范围,编号,出题时间,看答案时间,标错\r\n");
    qint64 written = 0;
    store::Status failed;
    // The callback returns false to stop the reading after a failed write. That error is kept in
    // `failed` and checked before the read's own status.
    const store::Status read = db.readShowings([&](const store::ShowingRecord &record) {
        appendQuoted(out, record.learner);
        out += ',';
        out += QByteArray::number(record.round);
        out += ',';
        appendQuoted(out, record.bank);
        out += ',';
        appendQuoted(out, record.scope);
        out += ',';
        out += QByteArray::number(record.number);
        out += ',';
        out += store::recordTime(record.shownAt).toLatin1();
        out += ',';
        // A question whose answer was never revealed leaves this field empty.
        if (record.revealedAt)
            out += store::recordTime(*record.revealedAt).toLatin1();
        out += ',';
        out += record.markedWrong ? '1' : '0';
        out += "\r\n";
        ++written;
        if (out.size() > kChunk) {
            if (file.write(out) != out.size()) {
                failed = exportFailed(path, file.errorString());
                return false;
            }
            out.resize(0);
        }
        return true;
    });
    if (!failed.ok())
        return failed.error();
    if (!read.ok())
        return read.error();
    // This writes what is left in the buffer, then flushes, before the file is put in place.
    if (file.write(out) != out.size() || !file.flush())
        return exportFailed(path, file.errorString()).error();
    // The temporary file is the owner's alone; the export gets the modes any new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::chmod(QFile::encodeName(file.fileName()).constData(), 0666 & ~mask) != 0)
        return exportFailed(path, QString::fromLocal8Bit(std::strerror(errno))).error();
    file.close();
    if (const int error = store::placeNewFile(file.fileName(), path); error != 0)
        return exportFailed(path, QString::fromLocal8Bit(std::strerror(error))).error();
    // Every earlier return leaves autoRemove on, so the temporary file is deleted.
    file.setAutoRemove(false);
    return written;
}

} // namespace transfercommands
