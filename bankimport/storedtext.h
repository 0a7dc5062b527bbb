// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The texts of the store's row stream (store::RowBytes) as the export writes them: exactly what
// QuestionStore::ListAllRows() reads, so that an export from the stream writes what one from the
// whole table in memory wrote.
//
// A SQLite file may hold bytes that are no UTF-8 (the sqlite3 shell imports a GBK file as it is).
// ListAllRows() sees them through Qt's driver, which takes every text as UTF-16 from SQLite: its
// reading of a lone byte, a cut or over-long sequence and of U+FFFE and U+FFFF is SQLite's own
// (a byte 0x80–0xBF alone stands for itself, the rest for U+FFFD), not the replacement Qt's
// UTF-8 decoder would make. Such a text is read here the same way.
namespace storedtext {

// Whether the bytes are the text as they are: valid UTF-8 without U+FFFE and U+FFFF. Nearly
// every text is; it is checked without a copy.
bool isPlain(QByteArrayView bytes);

// The text as ListAllRows() reads it, as UTF-8: `bytes` itself when it is plain, else `scratch`
// filled with SQLite's reading of it. Valid only while both live.
QByteArrayView utf8(QByteArrayView bytes, QByteArray &scratch);

// The same as a QString.
QString text(QByteArrayView bytes);

} // namespace storedtext
