// SPDX-License-Identifier: GPL-3.0-or-later
#include "script.h"

#include "store/questionstore.h"

namespace reliability {

namespace {

// Filler text is drawn uniformly from these characters, so generated notes and questions always
// mix Chinese characters with full-width and ASCII quotes and punctuation.
const QString kSyllables = QStringLiteral("题目答案备注标记次数天地人和春夏秋冬山水风雨东南西北"
                                          "一二三四五六七八九十“引号”'撇号'，。？！");

QString filler(QRandomGenerator &random, int length)
{
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i) {
        // Each character is a line break with odd 1 in 40, otherwise one uniform pick, so the
        // result has exactly `length` QChars and depends only on the generator's state.
        if (random.bounded(40) == 0)
            text += QLatin1Char('\n');
        else
            text += kSyllables.at(random.bounded(int(kSyllables.size())));
    }
    return text;
}

} // namespace

QString Op::describe() const
{
    // Indexed by `kind`, so this order must match `Op::Kind`; a Delete of handle 17 reads "delete
    // #17".
    static const char *const names[] = { "note", "count", "add", "modify", "delete" };
    return QStringLiteral("%1 #%2").arg(QString::fromLatin1(names[kind])).arg(handle);
}

Script::Mix Script::drill()
{
    // Mix values are relative weights that next() rolls against their sum, so at least one must be
    // above zero.
    return Mix { 6, 4, 0, 0, 0 };
}

Script::Mix Script::editor()
{
    return Mix { 0, 0, 4, 4, 2 };
}

Script::Mix Script::everything()
{
    // The weights add up to 100, so each is a percentage: 35 in 100 writes are notes.
    return Mix { 35, 25, 15, 15, 10 };
}

Script::Script(quint64 seed, const Model &rows, Mix mix, int firstNewHandle, int deletableFrom)
    : m_random(seed)
    , m_rows(rows)
    , m_mix(mix)
    , m_nextHandle(firstNewHandle)
    , m_deletableFrom(deletableFrom)
{
}

int Script::pick(bool deletableOnly)
{
    QList<int> candidates;
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        // Map order makes the candidates ascend by handle; with `deletableOnly`, handles below
        // `m_deletableFrom` are never offered.
        if (!deletableOnly || it.key() >= m_deletableFrom)
            candidates.append(it.key());
    }
    // -1 tells next() that this kind has no row to act on, so it rolls again.
    if (candidates.isEmpty())
        return -1;
    return candidates.at(m_random.bounded(int(candidates.size())));
}

Op Script::next()
{
    const int total = m_mix.note + m_mix.count + m_mix.add + m_mix.modify + m_mix.remove;
    Op op;
    for (;;) {
        // The roll walks the weights in enum order. With everything() and a roll of 62: 62-35=27,
        // 27-25=2, 2-15=-13, so the write is an Add.
        int roll = m_random.bounded(total);
        if ((roll -= m_mix.note) < 0)
            op.kind = Op::Note;
        else if ((roll -= m_mix.count) < 0)
            op.kind = Op::Count;
        else if ((roll -= m_mix.add) < 0)
            op.kind = Op::Add;
        else if ((roll -= m_mix.modify) < 0)
            op.kind = Op::Modify;
        else
            op.kind = Op::Delete;
        // Add needs no existing row, so it always ends the loop, and its handle is never handed
        // out twice.
        if (op.kind == Op::Add) {
            op.handle = m_nextHandle++;
            break;
        }
        op.handle = pick(op.kind == Op::Delete);
        if (op.handle >= 0)
            break;
    }

    // The running index goes into note and question texts, so no two of this script's writes store
    // the same text.
    const int index = m_done++;
    switch (op.kind) {
    case Op::Note:
        op.text = QStringLiteral("备注%1 ").arg(index) + sampleText(m_random);
        m_rows[op.handle].note = op.text;
        break;
    case Op::Count:
        op.text = QString::number(m_random.bounded(100));
        m_rows[op.handle].count = op.text;
        break;
    case Op::Add:
    case Op::Modify: {
        op.bank = QStringLiteral("题库%1").arg(m_random.bounded(4));
        op.question
            = questionFor(op.handle, QStringLiteral("第%1次 ").arg(index) + sampleText(m_random));
        op.answer = sampleText(m_random);
        ModelRow &row = m_rows[op.handle];
        row.bank = op.bank;
        row.question = op.question;
        row.answer = op.answer;
        if (op.kind == Op::Add) {
            // A new row starts with no note and a count of "0"; Modify keeps the row's note and
            // count.
            row.note = std::nullopt;
            row.count = QStringLiteral("0");
        }
        break;
    }
    case Op::Delete:
        m_rows.remove(op.handle);
        break;
    }
    return op;
}

int handleOf(const store::Text &question)
{
    if (!question || !question->startsWith(QLatin1Char('#')))
        return -1;
    const qsizetype space = question->indexOf(QLatin1Char(' '));
    bool ok = false;
    // For "#17 abc" the space is at 3 and mid(1, 2) gives "17". Without a space, indexOf returns
    // -1 and mid takes the rest of the text; a non-number gives -1.
    const int handle = question->mid(1, space - 1).toInt(&ok);
    return ok ? handle : -1;
}

QString questionFor(int handle, const QString &rest)
{
    return QStringLiteral("#%1 ").arg(handle) + rest;
}

QString sampleText(QRandomGenerator &random)
{
    const int roll = random.bounded(100);
    // 70 in 100 texts are 1 to 40 characters, 25 are 100 to 1499, and 5 are 4000 to 11999.
    if (roll < 70)
        return filler(random, 1 + random.bounded(40));
    if (roll < 95)
        return filler(random, 100 + random.bounded(1400));
    return filler(random, 4000 + random.bounded(8000));
}

Model templateRows(int count)
{
    // The fixed seed lets every process build the same template rows without sharing them.
    QRandomGenerator random(7);
    Model rows;
    for (int handle = 0; handle < count; ++handle) {
        ModelRow &row = rows[handle];
        // Handles are spread over three banks by handle modulo 3.
        row.bank = QStringLiteral("题库%1").arg(handle % 3);
        row.question = questionFor(handle, sampleText(random));
        row.answer = sampleText(random);
        row.count = QStringLiteral("0");
    }
    return rows;
}

store::Status addTemplateRows(store::QuestionStore &db, int count)
{
    const Model rows = templateRows(count);
    // The map is visited in ascending handle order. The first failure stops the loop, and rows
    // added before it stay.
    for (const ModelRow &row : rows) {
        if (auto added = db.AddRow(*row.bank, *row.question, *row.answer); !added.ok())
            return added.error();
    }
    return store::Status();
}

QList<store::QuestionRow> importRows(int firstHandle, int count, quint64 seed)
{
    QRandomGenerator random(seed);
    QList<store::QuestionRow> rows;
    for (int i = 0; i < count; ++i) {
        store::QuestionRow row;
        row.bank = QStringLiteral("导入");
        row.question = questionFor(firstHandle + i, filler(random, 200 + random.bounded(3000)));
        row.answer = filler(random, 100 + random.bounded(2000));
        // The note length can be zero, so an imported note may be an empty text rather than a
        // missing one.
        row.note = filler(random, random.bounded(100));
        row.count = QString::number(random.bounded(5));
        rows.append(row);
    }
    return rows;
}

ModelRow modelOf(const store::QuestionRow &row)
{
    // The row's number is dropped; the model keys rows by handle alone.
    return ModelRow { row.bank, row.question, row.answer, row.note, row.count };
}

} // namespace reliability
