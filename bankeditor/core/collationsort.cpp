// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/collationsort.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace bankeditor {

namespace {

// How the sort works. A collator compares the first (primary) weights of two whole texts before
// it looks at accents, case and width. Most characters carry one primary weight, so the order of
// their primary weights is the order of the texts, as long as both are equal up to some
// character. Every distinct character is ranked once by the collator itself, characters of the
// same primary weight sharing a rank (a, A, ǎ; , and ，); a text is then its sequence of ranks, and
// texts are sorted most significant rank first, a few ranks at a time, by plain integer keys.
// Texts whose whole rank sequences are equal differ at most in accents, case or ignorable
// characters: only those are handed to the collator, each once.
//
// Not every character fits that: "…" weighs as "...", "℃" as "°C", 각 as its three jamo, ß as
// "ss", ⓫ as "11". Such a character is ranked as the characters of its compatibility
// decomposition when the collator agrees that it weighs as them, else as the ranks the collator
// shows it to weigh as. Where a rank cannot be known, the texts that agree up to there are sorted
// by the collator: after a character whose later weights match no rank (æ, "ae", where no text
// has e), at a pair of characters that the locale weighs as one letter (Slovak "ch"), and before
// a combining mark that makes one letter with the letter before it (И and a breve are Й). The
// pairs are asked of the collator; most marks are accents, which weigh after the letters.

constexpr char32_t replacementChar = 0xFFFD;
constexpr char32_t codePointCount = 0x110000;

// The code point at s[pos], decoded as QString::fromUtf8() decodes it: a byte that does not
// start a complete, valid sequence becomes one replacement character, and decoding goes on at the
// next byte.
inline char32_t decodeAt(const uchar *s, qsizetype size, qsizetype &pos)
{
    const uchar b = s[pos++];
    if (b < 0x80)
        return b;
    int need;
    char32_t c;
    char32_t least;
    if (b < 0xC2) {
        return replacementChar;
    } else if (b < 0xE0) {
        need = 1;
        c = b & 0x1F;
        least = 0x80;
    } else if (b < 0xF0) {
        need = 2;
        c = b & 0x0F;
        least = 0x800;
    } else if (b < 0xF5) {
        need = 3;
        c = b & 0x07;
        least = 0x10000;
    } else {
        return replacementChar;
    }
    if (size - pos < need)
        return replacementChar;
    for (int i = 0; i < need; ++i) {
        const uchar next = s[pos + i];
        if ((next & 0xC0) != 0x80)
            return replacementChar;
        c = (c << 6) | (next & 0x3F);
    }
    if (c < least || (c >= 0xD800 && c < 0xE000) || c >= codePointCount)
        return replacementChar;
    pos += need;
    return c;
}

// QString::fromUtf8() drops a byte order mark at the start.
inline qsizetype firstByte(QByteArrayView text)
{
    return text.size() >= 3 && uchar(text[0]) == 0xEF && uchar(text[1]) == 0xBB
            && uchar(text[2]) == 0xBF
        ? 3
        : 0;
}

// What one character adds to a text's rank sequence: the kind in the top two bits.
using Entry = quint32;
enum Kind : quint32 {
    Skip = 0, // no primary weight: ignorable
    Single = 1, // one rank, in the low 24 bits; bit 29: may start a contraction
    Several = 2, // ranks in the pool: index in the low 24 bits, count in bits 24–27
    Mark = 3, // no primary weight of its own, but may change the character before it
};
constexpr int kindShift = 30;
constexpr Entry starterFlag = 1u << 29;
constexpr quint32 lowMask = 0xFFFFFF;
constexpr int maxSeveral = 15;
// Stands for the unknown rank until the width of a rank is known.
constexpr quint32 unknownRank = lowMask;

constexpr Entry single(quint32 rank)
{
    return (Single << kindShift) | rank;
}

struct Ranks
{
    std::vector<Entry> table = std::vector<Entry>(codePointCount, Skip);
    std::vector<quint32> pool;
    int width = 1; // bits of one rank
    int perKey = 128; // ranks in one key
    quint32 unknown = 1; // the rank that means "unknown": all ones, above every real rank
    bool marks = false; // some text has a character of kind Mark
    // Pairs of characters that weigh otherwise together than apart, ascending.
    std::vector<quint64> unsafe;

    static quint64 pair(char32_t first, char32_t second) { return quint64(first) << 21 | second; }
    bool joins(char32_t first, char32_t second) const
    {
        return std::binary_search(unsafe.begin(), unsafe.end(), pair(first, second));
    }
};

QCollator primaryCollator(const QLocale &locale)
{
    // Ignoring case, the collator compares up to accents: what it calls equal has equal primary
    // weights.
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Whether a and b have the same primary weights. U+FFFF weighs more and U+FFFE less than every
// character: appended, they show a difference that the texts alone would leave to later levels,
// and a text that is only the start of the other.
bool samePrimary(const QCollator &collator, const QString &a, const QString &b)
{
    static const QString top(QChar(0xFFFF));
    static const QString bottom(QChar(0xFFFE));
    if (collator.compare(a + top, b + bottom) <= 0 || collator.compare(a + bottom, b + top) >= 0)
        return false;
    const int low = collator.compare(a + bottom, b + bottom);
    const int high = collator.compare(a + top, b + top);
    return (low > 0) == (high > 0) && (low < 0) == (high < 0);
}

QString stringOf(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

// Ranks the characters of the texts, in the steps the comment at the top names: sort out the
// characters that weigh as their decomposition, rank the single characters, find the rest of the
// weights of those that weigh as several, find the letters that join the letter after them, and
// rank the decomposed characters as their parts.
class Ranker
{
public:
    Ranker(const QLocale &locale, Ranks &ranks, const std::atomic<bool> *cancel)
        : m_collator(primaryCollator(locale))
        , m_ranks(ranks)
        , m_cancel(cancel)
    {
    }

    // Ranks `present` (ascending code points). Returns false when cancelled.
    bool run(const std::vector<char32_t> &present)
    {
        if (!sortOut(present) || !rankSingles() || !rankLonger() || !findJoiningLetters())
            return false;
        rankDecomposed();
        setWidth();
        return true;
    }

private:
    struct Decomposed
    {
        char32_t c;
        QList<uint> parts;
    };
    // A character whose weights begin with all those of a single one, and its first rank.
    struct Longer
    {
        char32_t c;
        quint32 first;
    };

    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    bool classify(char32_t c);
    void addSingle(char32_t c);
    bool sortOut(const std::vector<char32_t> &present);
    bool rankSingles();
    bool rankLonger();
    bool findJoiningLetters();
    void rankDecomposed();
    void setWidth();

    const QCollator m_collator;
    const QString m_top { QChar(0xFFFF) };
    const QString m_bottom { QChar(0xFFFE) };
    // Letters are put together with a joiner, which keeps them from forming one letter.
    const QString m_joiner { QChar(0x034F) };
    Ranks &m_ranks;
    const std::atomic<bool> *m_cancel;

    std::vector<bool> m_chosen = std::vector<bool>(codePointCount, false);
    std::vector<char32_t> m_singles;
    std::vector<Decomposed> m_decomposed;
    quint32 m_rankCount = 0;
    std::vector<QString> m_classes { QString() }; // a character of each rank
    std::vector<Longer> m_longer;
};

// A character without primary weight weighs nothing before U+FFFF.
bool Ranker::classify(char32_t c)
{
    if (c == 0xFFFF) // weighs most, which the probe cannot tell
        return true;
    const int againstTop = m_collator.compare(stringOf(c) + m_top, m_top);
    if (againstTop > 0)
        m_ranks.table[c] = Mark << kindShift;
    return againstTop < 0;
}

void Ranker::addSingle(char32_t c)
{
    if (!m_chosen[c]) {
        m_chosen[c] = true;
        m_singles.push_back(c);
    }
}

// The characters without primary weight, those ranked as their compatibility decomposition, and
// the single characters: the rest, and the parts of the decomposed ones.
bool Ranker::sortOut(const std::vector<char32_t> &present)
{
    for (const char32_t c : present) {
        if (cancelled())
            return false;
        if (!classify(c)) {
            m_ranks.marks = m_ranks.marks || m_ranks.table[c] != Skip;
            continue;
        }
        if (QChar::decompositionTag(c) != QChar::NoDecomposition) {
            const QString s = stringOf(c);
            QList<uint> parts = s.normalized(QString::NormalizationForm_KD).toUcs4();
            parts.removeIf([](uint part) { return QChar::isMark(part); });
            if (parts.size() >= 2 && parts.size() <= maxSeveral
                && samePrimary(
                    m_collator, s,
                    QString::fromUcs4(reinterpret_cast<const char32_t *>(parts.constData()),
                                      parts.size()))) {
                m_decomposed.push_back({ c, parts });
                continue;
            }
        }
        addSingle(c);
    }
    for (const Decomposed &d : m_decomposed) {
        for (const uint part : d.parts) {
            if (!m_chosen[part] && classify(part))
                addSingle(part);
        }
    }
    return true;
}

// The single characters in collation order, then one rank for each run of equal primary
// weights. A character whose weights begin with all those of the one before it ("ß" after
// "s") has more than one primary weight: only its first rank is known.
bool Ranker::rankSingles()
{
    std::vector<QCollatorSortKey> keys;
    keys.reserve(m_singles.size());
    for (const char32_t c : m_singles)
        keys.push_back(m_collator.sortKey(stringOf(c)));
    std::vector<quint32> order(m_singles.size());
    for (quint32 i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](quint32 a, quint32 b) { return keys[a].compare(keys[b]) < 0; });
    if (cancelled())
        return false;

    qsizetype current = -1;
    QString currentTop;
    for (const quint32 i : order) {
        const char32_t c = m_singles[i];
        if (current < 0 || keys[current].compare(keys[i]) != 0) {
            const QString s = stringOf(c);
            if (current >= 0 && m_collator.compare(currentTop, s + m_bottom) > 0) {
                if (m_collator.compare(currentTop, s + m_top) >= 0) {
                    m_longer.push_back({ c, m_rankCount });
                    continue;
                }
            } else {
                ++m_rankCount;
                current = i;
                currentTop = s + m_top;
                m_classes.push_back(s);
            }
        }
        m_ranks.table[c] = single(m_rankCount);
    }
    return true;
}

// The rest of a longer character's weights, rank by rank: the last rank that does not weigh
// more than what follows, as long as the weights so far are the start of the character's.
bool Ranker::rankLonger()
{
    for (const Longer &l : m_longer) {
        if (cancelled())
            return false;
        const QString s = stringOf(l.c);
        std::vector<quint32> parts { l.first };
        QString known = m_classes[l.first];
        bool whole = false;
        while (!whole && parts.size() < maxSeveral) {
            quint32 low = 1;
            quint32 high = m_rankCount + 1;
            while (low < high) {
                const quint32 middle = (low + high) / 2;
                if (m_collator.compare(s + m_top, known + m_joiner + m_classes[middle] + m_bottom)
                    < 0)
                    high = middle;
                else
                    low = middle + 1;
            }
            if (low == 1)
                break;
            const QString next = known + m_joiner + m_classes[low - 1];
            whole = samePrimary(m_collator, s, next);
            if (!whole
                && (m_collator.compare(next + m_top, s + m_bottom) <= 0
                    || m_collator.compare(next + m_top, s + m_top) <= 0)) {
                break;
            }
            parts.push_back(low - 1);
            known = next;
        }
        if (!whole)
            parts = { l.first, unknownRank };
        m_ranks.table[l.c]
            = (Several << kindShift) | (quint32(parts.size()) << 24) | quint32(m_ranks.pool.size());
        m_ranks.pool.insert(m_ranks.pool.end(), parts.begin(), parts.end());
    }
    return true;
}

// A letter that forms one collation element with the letter after it weighs otherwise than
// the two kept apart by a combining grapheme joiner. Han characters are left out: a Chinese
// text has thousands, and the locales' rules join letters of other scripts (Slovak "ch",
// Hungarian "cs").
bool Ranker::findJoiningLetters()
{
    std::vector<char32_t> letters;
    for (const char32_t c : m_singles) {
        if ((m_ranks.table[c] >> kindShift) == Single && QChar::script(c) != QChar::Script_Han)
            letters.push_back(c);
    }
    // Enough for the Latin and Greek letters, digits, punctuation and kana of Chinese texts; texts
    // of more get no check rather than a slow start.
    constexpr size_t maxLetters = 512;
    if (letters.size() > maxLetters)
        return true;
    for (const char32_t first : letters) {
        if (cancelled())
            return false;
        const QString a = stringOf(first);
        for (const char32_t second : letters) {
            const QString b = stringOf(second);
            const QString joined = a + b;
            const QString apart = a + m_joiner + b;
            // Equal as they are, they weigh alike: most pairs need no more.
            if (m_collator.compare(joined, apart) != 0 && !samePrimary(m_collator, joined, apart)) {
                m_ranks.table[first] |= starterFlag;
                m_ranks.unsafe.push_back(Ranks::pair(first, second));
            }
        }
    }
    return true;
}

// A decomposed character takes the ranks of its parts.
void Ranker::rankDecomposed()
{
    for (const Decomposed &d : m_decomposed) {
        std::vector<quint32> parts;
        for (const uint part : d.parts) {
            const Entry e = m_ranks.table[part];
            switch (e >> kindShift) {
            case Single:
                parts.push_back(e & lowMask);
                break;
            case Several:
                parts.insert(parts.end(), m_ranks.pool.begin() + (e & lowMask),
                             m_ranks.pool.begin() + (e & lowMask) + ((e >> 24) & 0xF));
                break;
            default:
                break;
            }
        }
        if (parts.empty())
            continue;
        // Past an unknown rank nothing is known; past the room of one entry, neither.
        const auto unknown = std::find(parts.begin(), parts.end(), unknownRank);
        if (unknown != parts.end())
            parts.erase(unknown + 1, parts.end());
        if (parts.size() > maxSeveral) {
            parts.resize(maxSeveral);
            parts.back() = unknownRank;
        }
        m_ranks.table[d.c]
            = (Several << kindShift) | (quint32(parts.size()) << 24) | quint32(m_ranks.pool.size());
        m_ranks.pool.insert(m_ranks.pool.end(), parts.begin(), parts.end());
    }
}

// Rank 0 ends a text; the unknown rank is all ones.
void Ranker::setWidth()
{
    m_ranks.width = std::max(4, int(std::bit_width(m_rankCount + 1)));
    m_ranks.perKey = 128 / m_ranks.width;
    m_ranks.unknown = (1u << m_ranks.width) - 1;
    std::replace(m_ranks.pool.begin(), m_ranks.pool.end(), unknownRank, m_ranks.unknown);
    std::sort(m_ranks.unsafe.begin(), m_ranks.unsafe.end());
}

// A 128-bit key of ranks, first rank in the highest bits, and what it is the key of.
struct Record
{
    quint64 high;
    quint64 low;
    quint32 ordinal; // position in the order by number
    // Where the next key starts: byte offset, and in bits 27–30 how many ranks of the character
    // there were used already. With unknownFlag: the index of the unknown rank in the key.
    quint32 next;
};
constexpr quint32 unknownFlag = 0x80000000u;
constexpr int usedShift = 27;
constexpr quint32 offsetMask = (1u << usedShift) - 1;

inline bool keyLess(const Record &a, const Record &b)
{
    if (a.high != b.high)
        return a.high < b.high;
    if (a.low != b.low)
        return a.low < b.low;
    return a.ordinal < b.ordinal;
}

inline bool sameKey(const Record &a, const Record &b)
{
    return a.high == b.high && a.low == b.low;
}

inline void shiftLeft(quint64 &high, quint64 &low, int bits)
{
    if (bits >= 64) {
        high = bits >= 128 ? 0 : low << (bits - 64);
        low = 0;
    } else if (bits > 0) {
        high = (high << bits) | (low >> (64 - bits));
        low <<= bits;
    }
}

// The first `count` ranks of a record's key.
inline std::pair<quint64, quint64> prefix(const Record &r, int count, const Ranks &ranks)
{
    const int bits = (ranks.perKey - count) * ranks.width;
    quint64 high = r.high;
    quint64 low = r.low;
    if (bits >= 128)
        return { 0, 0 };
    if (bits >= 64) {
        low = high >> (bits - 64);
        high = 0;
    } else if (bits > 0) {
        low = (low >> bits) | (high << (64 - bits));
        high >>= bits;
    }
    return { high, low };
}

// Sets a record's key to the next ranks of its text.
void fillKey(Record &r, QByteArrayView text, const Ranks &ranks)
{
    const auto *s = reinterpret_cast<const uchar *>(text.data());
    const qsizetype size = text.size();
    qsizetype pos = r.next & offsetMask;
    quint32 used = (r.next >> usedShift) & 0xF;
    const int width = ranks.width;
    const int perKey = ranks.perKey;
    quint64 high = 0;
    quint64 low = 0;
    int count = 0;
    int unknownAt = -1;
    auto push = [&](quint32 rank) {
        high = (high << width) | (low >> (64 - width));
        low = (low << width) | rank;
        if (rank == ranks.unknown)
            unknownAt = count;
        ++count;
    };
    auto makeLastUnknown = [&] {
        low |= ranks.unknown;
        unknownAt = count - 1;
    };

    // The character whose ranks came last: a mark after it may make one letter with it.
    char32_t base = 0;
    while (count < perKey && pos < size && unknownAt < 0) {
        qsizetype after = pos;
        const char32_t c = decodeAt(s, size, after);
        const Entry e = ranks.table[c];
        switch (e >> kindShift) {
        case Skip:
            break;
        case Single:
            if ((e & starterFlag) && after < size) {
                qsizetype ahead = after;
                if (ranks.joins(c, decodeAt(s, size, ahead))) {
                    push(ranks.unknown);
                    break;
                }
            }
            push(e & lowMask);
            base = c;
            break;
        case Several: {
            const quint32 *parts = ranks.pool.data() + (e & lowMask);
            const quint32 partCount = (e >> 24) & 0xF;
            while (used < partCount && count < perKey && unknownAt < 0)
                push(parts[used++]);
            base = c;
            if (used < partCount)
                continue; // the rest of this character starts the next key
            used = 0;
            break;
        }
        case Mark:
            // At the start of a key, the key before has looked at it.
            if (count > 0 && ranks.joins(base, c))
                makeLastUnknown();
            break;
        }
        pos = after;
    }
    // So do the marks right after a key, which may change its last rank.
    if (ranks.marks && unknownAt < 0 && count == perKey && used == 0) {
        for (qsizetype ahead = pos; ahead < size && unknownAt < 0;) {
            const char32_t c = decodeAt(s, size, ahead);
            const Entry e = ranks.table[c];
            if ((e >> kindShift) == Mark) {
                if (ranks.joins(base, c))
                    makeLastUnknown();
            } else if ((e >> kindShift) != Skip) {
                break;
            }
        }
    }
    shiftLeft(high, low, (perKey - count) * width);
    r.high = high;
    r.low = low;
    r.next = unknownAt >= 0 ? (unknownFlag | quint32(unknownAt))
                            : (quint32(pos) | (used << usedShift));
}

struct Span
{
    qsizetype begin;
    qsizetype end;
};

// Runs work(0) and work(1) at once when there is a second core, else one after the other; so
// too when no thread can be started, which must not fail the sort.
template<typename Work> void onBothCores(bool parallel, Work work)
{
    std::thread other;
    if (parallel) {
        try {
            other = std::thread([&] { work(1); });
        } catch (const std::system_error &) {
        }
    }
    work(0);
    if (other.joinable())
        other.join();
    else
        work(1);
}

class Sorter
{
public:
    Sorter(const QList<SortText> &items, const QLocale &locale, const std::atomic<bool> *cancel)
        : m_items(items)
        , m_locale(locale)
        , m_cancel(cancel)
        , m_parallel(std::thread::hardware_concurrency() > 1 && items.size() >= 20000)
    {
    }

    QList<int> run();

private:
    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    QByteArrayView textOf(quint32 ordinal) const { return m_items[m_byOrdinal[ordinal]].text; }
    bool collect(std::vector<char32_t> &present) const;
    bool checkMarks();
    void fillKeys(const std::vector<Span> &spans);
    void sortSpans(const std::vector<Span> &spans);
    void sortSpan(Span span, bool parallel);
    void split(Span span, std::vector<Span> &pending);
    void sortByCollator(Span span);

    const QList<SortText> &m_items;
    const QLocale m_locale;
    const std::atomic<bool> *m_cancel;
    const bool m_parallel;
    std::vector<quint32> m_byOrdinal; // item of each ordinal
    std::vector<Record> m_records;
    Ranks m_ranks;
    QCollator m_collator { m_locale };
};

// Every code point of every text, as a bit set, one per core, then merged.
bool Sorter::collect(std::vector<char32_t> &present) const
{
    using Bits = std::vector<quint64>;
    Bits seen[2] = { Bits(codePointCount / 64), Bits(codePointCount / 64) };
    const qsizetype n = m_items.size();
    std::atomic<bool> stop = false;
    onBothCores(m_parallel, [&](int part) {
        Bits &bits = seen[part];
        for (qsizetype i = part * n / 2; i < (part + 1) * n / 2; ++i) {
            if ((i & 0xFFF) == 0 && cancelled()) {
                stop = true;
                return;
            }
            const QByteArrayView text = m_items[i].text;
            const auto *s = reinterpret_cast<const uchar *>(text.data());
            const qsizetype size = text.size();
            for (qsizetype pos = firstByte(text); pos < size;) {
                const char32_t c = decodeAt(s, size, pos);
                bits[c >> 6] |= quint64(1) << (c & 63);
            }
        }
    });
    if (stop)
        return false;
    for (size_t w = 0; w < seen[0].size(); ++w) {
        for (quint64 word = seen[0][w] | seen[1][w]; word; word &= word - 1)
            present.push_back(char32_t(w * 64 + std::countr_zero(word)));
    }
    return true;
}

// Which letters the marks after them change, of the pairs the texts have: a combining breve makes
// И the letter Й, a ring makes a the Swedish letter å; in most locales an accent only weighs
// after the letters.
bool Sorter::checkMarks()
{
    if (!m_ranks.marks)
        return true;
    std::vector<quint64> found[2];
    const qsizetype n = m_items.size();
    std::atomic<bool> stop = false;
    onBothCores(m_parallel, [&](int part) {
        std::vector<quint64> &pairs = found[part];
        size_t limit = 4096;
        for (qsizetype i = part * n / 2; i < (part + 1) * n / 2; ++i) {
            if ((i & 0xFFF) == 0 && cancelled()) {
                stop = true;
                return;
            }
            const QByteArrayView text = m_items[i].text;
            const auto *s = reinterpret_cast<const uchar *>(text.data());
            const qsizetype size = text.size();
            char32_t base = 0;
            for (qsizetype pos = firstByte(text); pos < size;) {
                const char32_t c = decodeAt(s, size, pos);
                const Entry kind = m_ranks.table[c] >> kindShift;
                if (kind == Mark && base != 0)
                    pairs.push_back(Ranks::pair(base, c));
                else if (kind != Skip)
                    base = c;
            }
            if (pairs.size() >= limit) {
                std::sort(pairs.begin(), pairs.end());
                pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
                limit = std::max(limit, 2 * pairs.size());
            }
        }
    });
    if (stop)
        return false;
    std::vector<quint64> &pairs = found[0];
    pairs.insert(pairs.end(), found[1].begin(), found[1].end());
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

    const QCollator collator = primaryCollator(m_locale);
    for (const quint64 p : pairs) {
        if (cancelled())
            return false;
        const QString base = stringOf(char32_t(p >> 21));
        if (!samePrimary(collator, base + stringOf(char32_t(p & 0x1FFFFF)), base))
            m_ranks.unsafe.push_back(p);
    }
    std::sort(m_ranks.unsafe.begin(), m_ranks.unsafe.end());
    return true;
}

void Sorter::fillKeys(const std::vector<Span> &spans)
{
    // Cut into pieces of about equal size, so that both cores finish together.
    qsizetype total = 0;
    for (const Span &s : spans)
        total += s.end - s.begin;
    const bool parallel = m_parallel && total >= 20000;
    std::atomic<bool> stop = false;
    onBothCores(parallel, [&](int part) {
        const qsizetype from = part * total / 2;
        const qsizetype to = (part + 1) * total / 2;
        qsizetype at = 0;
        for (const Span &s : spans) {
            const qsizetype b = std::max(s.begin, s.begin + from - at);
            const qsizetype e = std::min(s.end, s.begin + to - at);
            for (qsizetype i = b; i < e; ++i) {
                if ((i & 0xFFF) == 0 && (stop || cancelled())) {
                    stop = true;
                    return;
                }
                Record &r = m_records[i];
                fillKey(r, textOf(r.ordinal), m_ranks);
            }
            at += s.end - s.begin;
            if (at >= to)
                break;
        }
    });
}

void Sorter::sortSpan(Span span, bool parallel)
{
    const auto first = m_records.begin() + span.begin;
    const auto last = m_records.begin() + span.end;
    // Long common beginnings make whole runs of equal keys, which are in order already.
    const bool equal
        = std::all_of(first + 1, last, [&](const Record &r) { return sameKey(r, *first); });
    if (equal)
        return;
    if (!parallel) {
        std::sort(first, last, keyLess);
        return;
    }
    // Halves that need no merge, and so no second copy of the records.
    const auto middle = first + (last - first) / 2;
    std::nth_element(first, middle, last, keyLess);
    onBothCores(true, [&](int part) {
        if (part == 0)
            std::sort(first, middle, keyLess);
        else
            std::sort(middle + 1, last, keyLess);
    });
}

void Sorter::sortSpans(const std::vector<Span> &spans)
{
    constexpr qsizetype large = 100000;
    std::vector<Span> small;
    for (const Span &s : spans) {
        if (s.end - s.begin >= large)
            sortSpan(s, m_parallel);
        else
            small.push_back(s);
    }
    std::atomic<size_t> nextSpan = 0;
    onBothCores(m_parallel && small.size() > 1, [&](int) {
        for (size_t i; (i = nextSpan++) < small.size();)
            sortSpan(small[i], false);
    });
}

// After a span is sorted by its keys: the texts that agree up to an unknown rank go to the
// collator; runs of equal keys are either whole texts that weigh alike, which go to the collator
// too, or wait for their next keys.
void Sorter::split(Span span, std::vector<Span> &pending)
{
    struct Unknown
    {
        qsizetype begin;
        qsizetype end;
        int known;
    };
    std::vector<Unknown> unknowns;
    const auto &recs = m_records;
    for (qsizetype i = span.begin; i < span.end; ++i) {
        if (!(recs[i].next & unknownFlag))
            continue;
        const int known = int(recs[i].next & ~unknownFlag);
        if (!unknowns.empty() && i < unknowns.back().end && known >= unknowns.back().known)
            continue;
        const auto p = prefix(recs[i], known, m_ranks);
        qsizetype b = i;
        while (b > span.begin && prefix(recs[b - 1], known, m_ranks) == p)
            --b;
        qsizetype e = i + 1;
        while (e < span.end && prefix(recs[e], known, m_ranks) == p)
            ++e;
        while (!unknowns.empty() && unknowns.back().begin >= b)
            unknowns.pop_back();
        unknowns.push_back({ b, e, known });
    }

    const quint32 lastRank = m_ranks.unknown;
    auto settle = [&](qsizetype b, qsizetype e) {
        while (b < e) {
            qsizetype runEnd = b + 1;
            while (runEnd < e && sameKey(recs[runEnd], recs[b]))
                ++runEnd;
            if (runEnd - b > 1) {
                if ((recs[b].low & lastRank) == 0)
                    sortByCollator({ b, runEnd });
                else
                    pending.push_back({ b, runEnd });
            }
            b = runEnd;
        }
    };
    qsizetype at = span.begin;
    for (const Unknown &u : unknowns) {
        settle(at, u.begin);
        sortByCollator({ u.begin, u.end });
        at = u.end;
    }
    settle(at, span.end);
}

// Orders a span by the collator on the whole texts, then by ordinal. Each distinct text is
// converted once.
void Sorter::sortByCollator(Span span)
{
    if (cancelled())
        return;
    const auto first = m_records.begin() + span.begin;
    const auto last = m_records.begin() + span.end;
    const QByteArrayView head = textOf(first->ordinal);
    auto byOrdinal = [](const Record &a, const Record &b) { return a.ordinal < b.ordinal; };
    if (std::all_of(first + 1, last, [&](const Record &r) { return textOf(r.ordinal) == head; })) {
        if (!std::is_sorted(first, last, byOrdinal))
            std::sort(first, last, byOrdinal);
        return;
    }
    auto byBytes = [&](const Record &a, const Record &b) {
        const QByteArrayView x = textOf(a.ordinal);
        const QByteArrayView y = textOf(b.ordinal);
        const qsizetype common = std::min(x.size(), y.size());
        const int c = common > 0 ? std::memcmp(x.data(), y.data(), size_t(common)) : 0;
        if (c != 0)
            return c < 0;
        if (x.size() != y.size())
            return x.size() < y.size();
        return a.ordinal < b.ordinal;
    };
    std::sort(first, last, byBytes);

    struct Distinct
    {
        qsizetype begin;
        qsizetype end;
        QCollatorSortKey key;
        bool empty;
    };
    std::vector<Distinct> distinct;
    for (auto it = first; it != last;) {
        const QByteArrayView text = textOf(it->ordinal);
        auto end = it + 1;
        while (end != last && textOf(end->ordinal) == text)
            ++end;
        const QString s = QString::fromUtf8(text);
        distinct.push_back({ it - first, end - first, m_collator.sortKey(s), s.isEmpty() });
        it = end;
        if (cancelled())
            return;
    }
    // QCollator puts an empty text before any other, even one of nothing but ignorables.
    auto compare = [](const Distinct &a, const Distinct &b) {
        if (a.empty || b.empty)
            return int(b.empty) - int(a.empty);
        return a.key.compare(b.key);
    };
    std::sort(distinct.begin(), distinct.end(),
              [&](const Distinct &a, const Distinct &b) { return compare(a, b) < 0; });

    std::vector<Record> sorted;
    sorted.reserve(last - first);
    for (size_t d = 0; d < distinct.size();) {
        size_t end = d + 1;
        while (end < distinct.size() && compare(distinct[d], distinct[end]) == 0)
            ++end;
        const size_t from = sorted.size();
        for (size_t k = d; k < end; ++k)
            sorted.insert(sorted.end(), first + distinct[k].begin, first + distinct[k].end);
        if (end - d > 1)
            std::sort(sorted.begin() + from, sorted.end(), byOrdinal);
        d = end;
    }
    std::copy(sorted.begin(), sorted.end(), first);
}

QList<int> Sorter::run()
{
    const qsizetype n = m_items.size();
    if (n == 0)
        return {};

    m_byOrdinal.resize(n);
    for (qsizetype i = 0; i < n; ++i)
        m_byOrdinal[i] = quint32(i);
    auto byNumber = [&](quint32 a, quint32 b) {
        const qint64 x = m_items[a].number;
        const qint64 y = m_items[b].number;
        return x != y ? x < y : a < b;
    };
    if (!std::is_sorted(m_byOrdinal.begin(), m_byOrdinal.end(), byNumber))
        std::sort(m_byOrdinal.begin(), m_byOrdinal.end(), byNumber);

    std::vector<char32_t> present;
    if (!collect(present) || !Ranker(m_locale, m_ranks, m_cancel).run(present) || !checkMarks())
        return {};

    m_records.resize(n);
    bool tooLong = false;
    for (qsizetype o = 0; o < n; ++o) {
        const QByteArrayView text = textOf(quint32(o));
        tooLong = tooLong || text.size() > offsetMask;
        m_records[o] = { 0, 0, quint32(o), quint32(firstByte(text)) };
    }

    if (tooLong) {
        // Byte offsets into such a text do not fit a record.
        sortByCollator({ 0, n });
    } else {
        std::vector<Span> pending { { 0, n } };
        while (!pending.empty() && !cancelled()) {
            fillKeys(pending);
            if (cancelled())
                break;
            sortSpans(pending);
            std::vector<Span> next;
            for (const Span &s : pending) {
                split(s, next);
                if (cancelled())
                    break;
            }
            pending.swap(next);
        }
    }
    if (cancelled())
        return {};

    QList<int> order;
    order.reserve(n);
    for (const Record &r : m_records)
        order.append(m_items[m_byOrdinal[r.ordinal]].slot);
    return order;
}

} // namespace

QList<int> collationOrder(const QList<SortText> &items, const QLocale &locale,
                          const std::atomic<bool> *cancel)
{
    return Sorter(items, locale, cancel).run();
}

} // namespace bankeditor
