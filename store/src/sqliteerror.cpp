// SPDX-License-Identifier: GPL-3.0-or-later
#include "sqliteerror.h"

#include <sqlite3.h>

namespace store::detail {

Error sqliteError(int code, const QString &what, const QString &detail)
{
    // SQLite's extended codes keep the primary code in their low byte, so masking maps each one to
    // its primary: SQLITE_IOERR_READ, 266, gives 10, which is SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Error::busy(what + QStringLiteral("题库文件正被其他程序占用，请稍后再试。"), detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Error::notADatabase(what + QStringLiteral("题库文件已损坏或不是题库文件。"), detail);
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return Error::failed(what + QStringLiteral("题库文件是只读的。"), detail);
    // Under a bounded read, the hard heap limit that beginBoundedRead() sets makes SQLite fail
    // with this code.
    case SQLITE_NOMEM:
        return Error::failed(what + QStringLiteral("读取题库文件所需的内存超过了限度，已停止。"),
                             detail);
    // progress() returns 1 once the deadline of a bounded read has passed, and SQLite then stops
    // the statement with this code.
    case SQLITE_INTERRUPT:
        return Error::failed(what + QStringLiteral("读取题库文件的时间超过了限度，已停止。"),
                             detail);
    case SQLITE_FULL:
        return Error::failed(what + QStringLiteral("磁盘已满。"), detail);
    case SQLITE_IOERR:
        return Error::failed(what + QStringLiteral("读写题库文件时出错。"), detail);
    case SQLITE_CANTOPEN:
        return Error::failed(what + QStringLiteral("无法打开题库文件。"), detail);
    default:
        return Error::failed(what + QStringLiteral("数据库出错。"), detail);
    }
}

} // namespace store::detail
