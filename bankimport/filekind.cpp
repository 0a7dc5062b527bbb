// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/filekind.h"

#include "legacy/jetheader.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kHeadBytes = 64 * 1024;

QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// Reads until `buffer` holds `wanted` bytes or the input ends; a pipe hands over what its writer
// has written so far, so one read is not enough. False on a read error.
bool readUpTo(int fd, QByteArray &buffer, qsizetype wanted)
{
    while (buffer.size() < wanted) {
        char chunk[64 * 1024];
        const ssize_t got
            = ::read(fd, chunk, size_t(qMin<qsizetype>(sizeof chunk, wanted - buffer.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        buffer.append(chunk, qsizetype(got));
    }
    return true;
}

} // namespace

FileKind fileKindOf(const QByteArray &head, bool textGiven)
{
    if (head.isEmpty())
        return FileKind::Empty;
    if (legacy::checkJetHeader(head.constData(), size_t(head.size()))
        != legacy::JetHeader::NotAccess)
        return FileKind::Access;
    if (head.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        return FileKind::Sqlite;
    // A zip's local file header (an empty zip is only its end record), or a compound file's.
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06")
        || head.startsWith("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"))
        return FileKind::Workbook;
    // UTF-16 text is full of zero bytes; other text has none.
    if (textGiven || head.startsWith("\xff\xfe") || head.startsWith("\xfe\xff"))
        return FileKind::Text;
    if (head.contains('\0'))
        return FileKind::Binary;
    return FileKind::Text;
}

InputFile::~InputFile() = default;

store::Result<std::unique_ptr<InputFile>> InputFile::open(const QString &name, bool textGiven)
{
    std::unique_ptr<InputFile> input(new InputFile);
    const bool standardInput = name == QStringLiteral("-");
    input->m_shown = standardInput ? QStringLiteral("标准输入") : QDir::toNativeSeparators(name);
    const QString &shown = input->m_shown;

    int fd = 0;
    if (!standardInput) {
        const QFileInfo info(name);
        if (!info.exists())
            return store::Error::notFound(QStringLiteral("找不到文件“%1”。").arg(shown));
        if (info.isDir())
            return store::Error::failed(QStringLiteral("“%1”是一个文件夹，不是文件。").arg(shown));
        // Waits here for a FIFO's writer: no database is open yet.
        do
            fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return store::Error::failed(QStringLiteral("无法读取文件“%1”。").arg(shown),
                                        systemError());
    }
    struct FdCloser
    {
        int fd;
        bool own;
        ~FdCloser()
        {
            if (own)
                ::close(fd);
        }
    } closer { fd, !standardInput };

    struct stat st;
    if (::fstat(fd, &st) != 0)
        return store::Error::failed(QStringLiteral("无法读取文件“%1”。").arg(shown), systemError());
    if (S_ISDIR(st.st_mode))
        return store::Error::failed(QStringLiteral("“%1”是一个文件夹，不是文件。").arg(shown));

    QByteArray head;
    if (!readUpTo(fd, head, kHeadBytes))
        return store::Error::failed(QStringLiteral("无法读取文件“%1”。").arg(shown), systemError());
    input->m_kind = fileKindOf(head, textGiven);

    if (S_ISREG(st.st_mode) && !standardInput) {
        // Read again from the start by whichever reader gets it, under its real name (a name
        // like /dev/stdin means something else to the old-file reader's own process).
        input->m_path = QFileInfo(name).canonicalFilePath();
        return input;
    }
    // Neither empty nor binary input is worth waiting for the rest of: /dev/zero never ends.
    if (input->m_kind == FileKind::Empty || input->m_kind == FileKind::Binary)
        return input;

    input->m_copy = std::make_unique<QTemporaryFile>(
        QDir::temp().filePath(QStringLiteral("quizbank-import-XXXXXX")));
    QTemporaryFile &copy = *input->m_copy;
    if (!copy.open())
        return store::Error::failed(
            QStringLiteral("无法暂存“%1”的内容：无法新建临时文件。").arg(shown),
            copy.errorString());
    QByteArray buffer = std::move(head);
    for (;;) {
        if (!buffer.isEmpty() && copy.write(buffer) != buffer.size())
            return store::Error::failed(
                QStringLiteral("无法暂存“%1”的内容（临时文件夹的磁盘可能已满）。").arg(shown),
                copy.errorString());
        buffer.clear();
        if (!readUpTo(fd, buffer, 1 << 20))
            return store::Error::failed(QStringLiteral("无法读取文件“%1”。").arg(shown),
                                        systemError());
        if (buffer.isEmpty())
            break;
    }
    if (!copy.flush())
        return store::Error::failed(
            QStringLiteral("无法暂存“%1”的内容（临时文件夹的磁盘可能已满）。").arg(shown),
            copy.errorString());
    input->m_path = copy.fileName();
    return input;
}
