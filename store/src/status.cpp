#include "store/status.h"

namespace store {

QString Error::text() const
{
    if (detail.isEmpty())
        return message;
    return QStringLiteral("%1（%2）").arg(message, detail);
}

} // namespace store
