// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/status.h"

namespace store {

// Gives the message alone when detail is empty. Otherwise the detail follows in full-width
// parentheses: message 写入失败 with detail "disk full" becomes 写入失败（disk full）.
QString Error::text() const
{
    if (detail.isEmpty())
        return message;
    return QStringLiteral("%1（%2）").arg(message, detail);
}

// Each factory differs only in the Kind it sets, and message and detail are passed on as given.
Error Error::failed(const QString &message, const QString &detail)
{
    return Error { Kind::Failed, message, detail };
}

Error Error::notFound(const QString &message, const QString &detail)
{
    return Error { Kind::NotFound, message, detail };
}

Error Error::notADatabase(const QString &message, const QString &detail)
{
    return Error { Kind::NotADatabase, message, detail };
}

Error Error::badSettings(const QString &message, const QString &detail)
{
    return Error { Kind::BadSettings, message, detail };
}

Error Error::busy(const QString &message, const QString &detail)
{
    return Error { Kind::Busy, message, detail };
}

Error Error::readOnly(const QString &message, const QString &detail)
{
    return Error { Kind::ReadOnly, message, detail };
}

} // namespace store
