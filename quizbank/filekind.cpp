/*
 * Decides which reader gets a file to import by looking at its first bytes, never its name. A path
 * that is missing, is a folder or cannot be opened becomes an error. Otherwise the start of the
 * file is tested in this order: empty, an Access header, the SQLite signature, a UTF-16 byte-order
 * mark, zero bytes, and finally text.
 */
#include "filekind.h"

#include "legacy/jetheader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

store::Result<FileKind> detectFileKind(const QString &path)
{
    const QString name = QDir::toNativeSeparators(path);
    const QFileInfo info(path);
    if (!info.exists())
        return store::Error { store::Error::Kind::NotFound,
                              QStringLiteral("找不到文件“%1”。").arg(name), QString() };
    if (info.isDir())
        return store::Error { store::Error::Kind::Failed,
                              QStringLiteral("“%1”是一个文件夹，不是文件。").arg(name), QString() };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return store::Error { store::Error::Kind::Failed,
                              QStringLiteral("无法读取文件“%1”。").arg(name), file.errorString() };
    // Only the first 64 KiB are read. A file whose first zero byte lies beyond that point is taken
    // as text.
    const QByteArray head = file.read(64 * 1024);
    if (head.isEmpty())
        return FileKind::Empty;
    if (legacy::checkJetHeader(head.constData(), size_t(head.size()))
        != legacy::JetHeader::NotAccess)
        return FileKind::Access;
    if (head.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        return FileKind::Sqlite;
    // UTF-16 text is full of zero bytes; other text has none.
    if (head.startsWith("\xff\xfe") || head.startsWith("\xfe\xff"))
        return FileKind::Text;
    if (head.contains('\0'))
        return FileKind::Binary;
    return FileKind::Text;
}
