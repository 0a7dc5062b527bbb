// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>

// The bytes of a reader process's stream (readerstream/format.h), as tests write them by hand to
// play a reader, whole or broken.
namespace testsupport {

// A little-endian u32.
inline QByteArray u32(quint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

// The fault record.
inline QByteArray faultRecord(quint8 code, const QByteArray &detail)
{
    return "F" + QByteArray(1, char(code)) + u32(quint32(detail.size())) + detail;
}

} // namespace testsupport
