// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/textdecoder.h"

#include <QIODevice>

#include <cerrno>
#include <iconv.h>

namespace {

const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

} // namespace

TextDecoder::TextDecoder(const QByteArray &encoding)
    : m_encoding(encoding)
    , m_cd(iconv_open("UTF-8", encoding.constData()))
{
}

TextDecoder::~TextDecoder()
{
    if (m_cd != kInvalid)
        iconv_close(static_cast<iconv_t>(m_cd));
}

bool TextDecoder::isValid() const
{
    return m_cd != kInvalid;
}

bool TextDecoder::decode(const char *data, qsizetype size, QByteArray &out, bool last)
{
    if (!isValid())
        return false;
    QByteArray joined;
    if (!m_carry.isEmpty()) {
        joined = m_carry + QByteArray::fromRawData(data, size);
        m_carry.clear();
        data = joined.constData();
        size = joined.size();
    }
    char *in = const_cast<char *>(data);
    size_t inLeft = size_t(size);
    while (inLeft > 0) {
        // UTF-8 takes at most 3 bytes for every 2 of UTF-16 and every 1 of GB18030's 2..4,
        // and at most as many as UTF-8 itself: 3 per input byte, plus room for the last one.
        const qsizetype before = out.size();
        out.resize(before + qsizetype(inLeft) * 3 + 8);
        char *dst = out.data() + before;
        size_t outLeft = inLeft * 3 + 8;
        const size_t rc = iconv(static_cast<iconv_t>(m_cd), &in, &inLeft, &dst, &outLeft);
        out.resize(dst - out.constData());
        if (rc != size_t(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (errno == EINVAL && !last) {
            m_carry = QByteArray(in, qsizetype(inLeft));
            return true;
        }
        return false; // EILSEQ, or a sequence cut off by the end of the file
    }
    if (last)
        iconv(static_cast<iconv_t>(m_cd), nullptr, nullptr, nullptr, nullptr);
    return true;
}

std::optional<qint64> firstInvalidUtf8(QIODevice &device)
{
    // Into glibc's own 32-bit form, which takes iconv one step where UTF-8 to UTF-8 takes two;
    // what comes out is thrown away.
    const iconv_t cd = iconv_open("WCHAR_T", "UTF-8");
    if (cd == kInvalid)
        return std::nullopt;
    constexpr qint64 kChunk = 1 << 20;
    QByteArray buffer;
    QByteArray scratch(kChunk * 4 + 16, Qt::Uninitialized);
    qint64 checked = 0; // bytes before the first of `buffer`
    std::optional<qint64> result = -1;
    for (;;) {
        const QByteArray chunk = device.read(kChunk);
        if (chunk.isEmpty() && !device.atEnd()) {
            result = std::nullopt;
            break;
        }
        buffer += chunk;
        const bool last = device.atEnd();
        char *in = buffer.data();
        size_t inLeft = size_t(buffer.size());
        bool bad = false;
        while (inLeft > 0) {
            char *out = scratch.data();
            size_t outLeft = size_t(scratch.size());
            if (iconv(cd, &in, &inLeft, &out, &outLeft) != size_t(-1) || errno == E2BIG)
                continue;
            // A sequence cut off by the end of this piece waits for the next one.
            bad = errno != EINVAL || last;
            break;
        }
        const qint64 used = in - buffer.constData();
        if (bad) {
            result = checked + used;
            break;
        }
        checked += used;
        buffer.remove(0, used);
        if (last)
            break;
    }
    iconv_close(cd);
    return result;
}

std::optional<QByteArray> TextDecoder::encodingForName(const QString &name)
{
    const QString key = name.trimmed().toLower().remove(u'-').remove(u'_');
    if (key == QLatin1String("utf8"))
        return QByteArray("UTF-8");
    // Either order; the reader tells which from the byte-order mark or the zero bytes.
    if (key == QLatin1String("utf16") || key == QLatin1String("unicode"))
        return QByteArray("UTF-16");
    if (key == QLatin1String("utf16le"))
        return QByteArray("UTF-16LE");
    if (key == QLatin1String("utf16be"))
        return QByteArray("UTF-16BE");
    // GB18030 contains GBK and GB2312: reading either as GB18030 gives the same text.
    if (key == QLatin1String("gb18030") || key == QLatin1String("gbk")
        || key == QLatin1String("gb2312") || key == QLatin1String("cp936"))
        return QByteArray("GB18030");
    return std::nullopt;
}

QString TextDecoder::displayName(const QByteArray &encoding)
{
    return QString::fromLatin1(encoding);
}
