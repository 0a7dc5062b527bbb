// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/legacystream.h"

#include "legacy/readerstream.h"

#include <QtEndian>

#include <array>
#include <cstring>
#include <optional>

namespace {

quint32 le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return quint32(u[0]) | quint32(u[1]) << 8 | quint32(u[2]) << 16 | quint32(u[3]) << 24;
}

// The bytes may sit at any address, so copy rather than cast.
QString utf16Text(QByteArrayView bytes)
{
    QString text(bytes.size() / 2, Qt::Uninitialized);
    std::memcpy(text.data(), bytes.data(), size_t(text.size()) * 2);
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
    for (QChar &c : text)
        c = QChar(qbswap(c.unicode()));
#endif
    return text;
}

} // namespace

LegacyStreamParser::LegacyStreamParser(qint64 byteBudget, qint64 rowBudget)
    : m_byteBudget(byteBudget)
    , m_rowBudget(rowBudget)
{
}

LegacyStreamParser::State LegacyStreamParser::malformed(const QString &problem)
{
    m_problem = problem;
    m_state = State::Malformed;
    m_pending.clear();
    return m_state;
}

LegacyStreamParser::State LegacyStreamParser::feed(QByteArrayView data, const RowHandler &onRow)
{
    if (m_state != State::Reading) {
        if (m_state == State::Finished || m_state == State::Fault) {
            if (!data.isEmpty())
                return malformed(QStringLiteral("data after the end of the stream"));
        }
        return m_state;
    }
    // Drop what was consumed before appending, so the buffer holds at most one record.
    if (m_pos > 0) {
        m_pending.remove(0, m_pos);
        m_pos = 0;
    }
    m_pending.append(data.data(), data.size());
    return parse(onRow);
}

LegacyStreamParser::State LegacyStreamParser::parse(const RowHandler &onRow)
{
    using namespace legacy;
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
        if (tag == kTagTotal || tag == kTagEnd) {
            if (!need(4))
                return m_state;
            const quint32 value = le32(base + at);
            at += 4;
            if (tag == kTagTotal) {
                if (m_announced != 0 || m_rows != 0)
                    return malformed(QStringLiteral("row total out of place"));
                m_announced = value;
            } else {
                if (value != m_rows)
                    return malformed(QStringLiteral("end record counts %1 rows, %2 came")
                                         .arg(value)
                                         .arg(m_rows));
                if (at != size)
                    return malformed(QStringLiteral("data after the end of the stream"));
                m_pos = at;
                m_state = State::Finished;
                return m_state;
            }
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
        } else if (tag == kTagRow) {
            if (!need(4))
                return m_state;
            const auto number = static_cast<qint32>(le32(base + at));
            at += 4;
            std::array<std::optional<QByteArrayView>, kTextColumns> fields;
            for (auto &field : fields) {
                if (!need(1))
                    return m_state;
                const char present = base[at++];
                if (present == 0)
                    continue;
                if (present != 1)
                    return malformed(QStringLiteral("bad field marker"));
                if (!need(4))
                    return m_state;
                const quint32 length = le32(base + at);
                at += 4;
                if (length > kMaxFieldBytes || length % 2 != 0)
                    return malformed(QStringLiteral("bad field size %1").arg(length));
                if (m_bytes + length > m_byteBudget)
                    return malformed(QStringLiteral("more text than the file can hold"));
                if (!need(length))
                    return m_state;
                field = QByteArrayView(base + at, length);
                at += length;
            }
            // A whole row is here: check it, then hand it over.
            if (number <= 0)
                return malformed(QStringLiteral("bad question number %1").arg(number));
            if (m_rows + 1 > m_rowBudget)
                return malformed(QStringLiteral("more rows than the file can hold"));
            if (m_numbers.contains(number))
                return malformed(QStringLiteral("question number %1 twice").arg(number));
            m_numbers.insert(number);
            store::QuestionRow row;
            row.number = number;
            store::Text *targets[kTextColumns]
                = { &row.bank, &row.question, &row.answer, &row.note, &row.count };
            for (unsigned c = 0; c < kTextColumns; ++c) {
                if (!fields[c])
                    continue;
                m_bytes += fields[c]->size();
                *targets[c] = utf16Text(*fields[c]);
            }
            ++m_rows;
            m_pos = at;
            if (store::Status s = onRow(row); !s.ok()) {
                m_stopped = s;
                m_state = State::Stopped;
                return m_state;
            }
            continue;
        } else {
            return malformed(
                QStringLiteral("unknown record tag %1").arg(int(static_cast<unsigned char>(tag))));
        }
        m_pos = at;
    }
    return m_state;
}
