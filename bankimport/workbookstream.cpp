// SPDX-License-Identifier: GPL-3.0-or-later
#include "workbookstream.h"

#include "workbook/bookstream.h"

#include <QStringDecoder>

namespace {

quint32 le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

// The reader sends UTF-8 only; anything else is a fault of the stream, not text to keep.
bool toText(QByteArrayView bytes, QString &text)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    text = decoder(bytes);
    return !decoder.hasError();
}

} // namespace

WorkbookStreamParser::WorkbookStreamParser(qint64 byteBudget)
    : m_byteBudget(byteBudget)
{
}

WorkbookStreamParser::State WorkbookStreamParser::malformed(const QString &problem)
{
    m_problem = problem;
    m_state = State::Malformed;
    m_pending.clear();
    return m_state;
}

WorkbookStreamParser::State WorkbookStreamParser::feed(QByteArrayView data, const Handler &handler)
{
    if (m_state != State::Reading) {
        if ((m_state == State::Finished || m_state == State::Fault) && !data.isEmpty())
            return malformed(QStringLiteral("data after the end of the stream"));
        return m_state;
    }
    if (m_pos > 0) {
        m_pending.remove(0, m_pos);
        m_pos = 0;
    }
    m_pending.append(data.data(), data.size());
    return parse(handler);
}

WorkbookStreamParser::State WorkbookStreamParser::parse(const Handler &handler)
{
    using namespace workbook;
    const char *base = m_pending.constData();
    const qsizetype size = m_pending.size();
    if (!m_magicSeen) {
        if (size < qsizetype(kStreamMagicSize))
            return m_state;
        if (QByteArrayView(base, kStreamMagicSize)
            != QByteArrayView(kStreamMagic, kStreamMagicSize))
            return malformed(QStringLiteral("no stream header"));
        m_magicSeen = true;
        m_pos = kStreamMagicSize;
    }
    while (m_pos < size) {
        qsizetype at = m_pos;
        const char tag = base[at++];
        auto need = [&](qsizetype n) { return size - at >= n; };
        if (tag == kTagKind) {
            if (!need(1))
                return m_state;
            const int kind = static_cast<unsigned char>(base[at++]);
            if (m_kind != 0 || m_sheets != 0 || kind < int(Kind::Xlsx) || kind > int(Kind::Xls))
                return malformed(QStringLiteral("bad kind record"));
            m_kind = kind;
        } else if (tag == kTagSheet) {
            if (!need(4))
                return m_state;
            const quint32 length = le32(base + at);
            at += 4;
            if (m_kind == 0 || length > kMaxNameBytes)
                return malformed(QStringLiteral("bad sheet record"));
            if (++m_sheets > kMaxSheets)
                return malformed(QStringLiteral("too many sheets"));
            if (!need(length))
                return m_state;
            QString name;
            if (!toText(QByteArrayView(base + at, length), name))
                return malformed(QStringLiteral("a sheet name that is not UTF-8"));
            at += length;
            m_pos = at;
            m_lastRow = m_lastColumn = -1;
            if (!handler.sheet(name)) {
                m_state = State::Stopped;
                return m_state;
            }
            continue;
        } else if (tag == kTagCell) {
            if (!need(12))
                return m_state;
            const quint32 row = le32(base + at);
            const quint32 column = le32(base + at + 4);
            const quint32 length = le32(base + at + 8);
            at += 12;
            if (m_sheets == 0)
                return malformed(QStringLiteral("a cell before any sheet"));
            if (row >= kMaxRows || column >= kMaxColumns)
                return malformed(QStringLiteral("a cell outside the sheet"));
            if (qint64(row) < m_lastRow
                || (qint64(row) == m_lastRow && qint64(column) <= m_lastColumn))
                return malformed(QStringLiteral("cells out of order"));
            if (length > kMaxCellBytes)
                return malformed(QStringLiteral("bad cell size %1").arg(length));
            if (m_bytes + length > m_byteBudget || ++m_cells > qint64(32) << 20)
                return malformed(QStringLiteral("more text than the file can hold"));
            if (!need(length))
                return m_state;
            QString text;
            if (!toText(QByteArrayView(base + at, length), text))
                return malformed(QStringLiteral("a cell that is not UTF-8"));
            at += length;
            m_bytes += length;
            m_lastRow = row;
            m_lastColumn = column;
            m_pos = at;
            if (!handler.cell(row, column, text)) {
                m_state = State::Stopped;
                return m_state;
            }
            continue;
        } else if (tag == kTagEnd) {
            if (!need(4))
                return m_state;
            const quint32 sheets = le32(base + at);
            at += 4;
            if (sheets != m_sheets)
                return malformed(QStringLiteral("end record counts %1 sheets, %2 came")
                                     .arg(sheets)
                                     .arg(m_sheets));
            if (at != size)
                return malformed(QStringLiteral("data after the end of the stream"));
            m_pos = at;
            m_state = State::Finished;
            return m_state;
        } else if (tag == kTagFault) {
            if (!need(5))
                return m_state;
            const int code = static_cast<unsigned char>(base[at]);
            const quint32 length = le32(base + at + 1);
            if (length > kMaxDetailBytes)
                return malformed(QStringLiteral("fault detail too long"));
            at += 5;
            if (!need(length))
                return m_state;
            if (at + qsizetype(length) != size)
                return malformed(QStringLiteral("data after the end of the stream"));
            m_fault = code;
            m_faultDetail = QString::fromUtf8(base + at, length);
            m_pos = size;
            m_state = State::Fault;
            return m_state;
        } else {
            return malformed(
                QStringLiteral("unknown record tag %1").arg(int(static_cast<unsigned char>(tag))));
        }
        m_pos = at;
    }
    return m_state;
}
