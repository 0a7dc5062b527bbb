#include "textdecoder.h"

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

std::optional<QByteArray> TextDecoder::encodingForName(const QString &name)
{
    const QString key = name.trimmed().toLower().remove(u'-').remove(u'_');
    if (key == QLatin1String("utf8"))
        return QByteArray("UTF-8");
    // Without a byte-order mark, little-endian: what Windows programs write.
    if (key == QLatin1String("utf16") || key == QLatin1String("utf16le")
        || key == QLatin1String("unicode"))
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
