// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QIODevice;

// Turns text in one of the encodings spreadsheets save in into UTF-8, piece by piece, and tells
// where the first byte sequence is that the encoding does not allow. Uses glibc's iconv, which
// knows GB18030 (Qt without ICU does not) and checks UTF-8 strictly.
class TextDecoder
{
public:
    // `encoding` as iconv names it: "UTF-8", "UTF-16LE", "UTF-16BE", "GB18030".
    explicit TextDecoder(const QByteArray &encoding);
    ~TextDecoder();
    TextDecoder(const TextDecoder &) = delete;
    TextDecoder &operator=(const TextDecoder &) = delete;

    bool isValid() const;
    QByteArray encoding() const { return m_encoding; }

    // Appends the UTF-8 of `data` to `out`. A sequence cut off at the end of `data` is kept for
    // the next call; with `last` it is an error. Returns false at the first byte sequence that
    // cannot be decoded, after appending what came before it.
    bool decode(const char *data, qsizetype size, QByteArray &out, bool last);

    // The iconv name for an encoding the user typed (--encoding), or nothing if unknown. Plain
    // "utf-16" comes back as "UTF-16": which order is for the reader to tell.
    static std::optional<QByteArray> encodingForName(const QString &name);
    // A name to show the user.
    static QString displayName(const QByteArray &encoding);

private:
    QByteArray m_encoding;
    void *m_cd; // iconv_t
    QByteArray m_carry; // a sequence cut off at the end of the previous piece
};

// Where `device`, read from where it stands to its end, first breaks the rules of UTF-8 (as
// iconv checks them: no overlong forms, no surrogates, nothing past U+10FFFF, nothing cut off
// at the end): the number of bytes read before that sequence. -1 when all of it is valid UTF-8;
// nothing when the device cannot be read.
std::optional<qint64> firstInvalidUtf8(QIODevice &device);
