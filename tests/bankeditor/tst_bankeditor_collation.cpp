// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/collationsort.h"

#include <QCollator>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

using bankeditor::collationOrder;
using bankeditor::SortText;

namespace {
using Texts = QList<QByteArray>;
using Numbers = QList<qint64>;

// This locale is the default for the table rows and the only one used by the random and cancel
// tests.
const QLocale chinese(QLocale::Chinese, QLocale::China);

QByteArray utf8(const char16_t *text)
{
    // Test texts are given as UTF-16 literals and turned into the UTF-8 bytes the sort receives.
    return QString::fromUtf16(text).toUtf8();
}

// The slot of item i is not i, so that a result of positions shows.
int slotOf(qsizetype i)
{
    // For example, item 2 gets slot 17. A result made of positions 0, 1, 2… rather than slots
    // would then fail to match.
    return int(i * 7 + 3);
}

QList<SortText> itemsOf(const Texts &texts, const Numbers &numbers)
{
    QList<SortText> items;
    for (qsizetype i = 0; i < texts.size(); ++i)
        items.append({ texts[i], numbers.isEmpty() ? qint64(i) : numbers[i], slotOf(i) });
    return items;
}

// What the grid must show: each text converted and compared by QCollator, then by number, equal
// ones in the order given.
QList<int> collatorOrder(const Texts &texts, const Numbers &numbers, const QLocale &locale)
{
    const QCollator collator(locale);
    QStringList strings;
    for (const QByteArray &text : texts)
        strings.append(QString::fromUtf8(text));
    QList<qsizetype> indices;
    for (qsizetype i = 0; i < texts.size(); ++i)
        indices.append(i);
    auto number = [&](qsizetype i) { return numbers.isEmpty() ? qint64(i) : numbers[i]; };
    // stable_sort keeps items in their given order when both the collator and the numbers tie,
    // which is the third rule the grid must meet.
    std::stable_sort(indices.begin(), indices.end(), [&](qsizetype a, qsizetype b) {
        const int c = collator.compare(strings[a], strings[b]);
        // QCollator::compare gives a negative, zero or positive result; only a zero falls back to
        // comparing numbers.
        return c != 0 ? c < 0 : number(a) < number(b);
    });
    QList<int> order;
    for (const qsizetype i : indices)
        order.append(slotOf(i));
    return order;
}

// Texts as they are shown when a test fails.
QStringList shown(const QList<int> &order, const Texts &texts)
{
    QStringList lines;
    for (const int slot : order) {
        // This inverts slotOf, so (17 − 3) / 7 gives 2. An index outside the texts is shown as "?"
        // so a bad slot still prints.
        const qsizetype i = (slot - 3) / 7;
        lines.append(i >= 0 && i < texts.size() ? QString::fromUtf8(texts[i])
                                                : QStringLiteral("?"));
    }
    return lines;
}

QByteArray prefix40()
{
    // Forty characters, as every answer starts.
    QByteArray text = utf8(u"答案：");
    // "答案：" is 3 characters and each "解析内容，" adds 5. The loop stops at 43 characters, and left(40)
    // cuts it to 40 characters, not bytes.
    while (QString::fromUtf8(text).size() < 40)
        text += utf8(u"解析内容，");
    return QString::fromUtf8(text).left(40).toUtf8();
}

// Each end after every number of letters up to 40, so that it falls at every place of a sort key.
// No beginning is the beginning of another: texts the collator must sort stay among their own.
Texts atEveryPlace(const Texts &ends)
{
    Texts texts;
    // Lengths 0 through 40 give 41 texts per end.
    for (int length = 0; length <= 40; ++length) {
        for (const QByteArray &end : ends)
            texts.append(QByteArray(length, 'a') + '-' + end);
    }
    return texts;
}

Texts withPrefix(const QByteArray &prefix, const Texts &ends)
{
    Texts texts;
    for (const QByteArray &end : ends)
        texts.append(prefix + end);
    return texts;
}

// Random texts of few characters, so that many share long beginnings and many are equal.
Texts randomTexts(quint32 seed, int count, const QStringList &alphabet, const QStringList &starts,
                  int maxLength, bool invalidBytes)
{
    QRandomGenerator random(seed);
    Texts texts;
    for (int i = 0; i < count; ++i) {
        // The start may be empty or one of the long shared beginnings, which puts many texts on
        // the same long prefix.
        QString text = starts.at(random.bounded(qsizetype(starts.size())));
        // Length ranges over 0..maxLength inclusive, so empty endings occur.
        const int length = random.bounded(maxLength + 1);
        for (int k = 0; k < length; ++k)
            text += alphabet.at(random.bounded(qsizetype(alphabet.size())));
        QByteArray bytes = text.toUtf8();
        // About one text in four gets one stray byte, inserted at any position from the first to
        // just past the last.
        if (invalidBytes && random.bounded(4) == 0) {
            static const char junk[] = { '\x80', '\xBF', '\xC0', '\xE4', '\xED', '\xF4', '\xFF' };
            bytes.insert(random.bounded(bytes.size() + 1),
                         junk[random.bounded(qsizetype(sizeof junk))]);
        }
        texts.append(bytes);
    }
    return texts;
}
} // namespace

// The grid's sort by a text column: the order QCollator gives, from the UTF-8 texts as stored.
class TestCollation : public QObject
{
    Q_OBJECT
private slots:
    void sameOrderAsCollator_data();
    void sameOrderAsCollator();
    void randomTextsInCollatorOrder_data();
    void randomTextsInCollatorOrder();
    void cancel_data();
    void cancel();
};

void TestCollation::sameOrderAsCollator_data()
{
    QTest::addColumn<Texts>("texts");
    QTest::addColumn<Numbers>("numbers"); // empty: each text's index
    QTest::addColumn<QLocale>("locale");
    // Where the order is known without a collator: the texts in it.
    QTest::addColumn<QStringList>("known");

    // Rows default to no numbers, no known order and the Chinese locale. Only the locale rows pass
    // a fifth argument.
    auto row = [](const char *name, const Texts &texts, const Numbers &numbers = {},
                  const QStringList &known = {}, const QLocale &locale = chinese) {
        QTest::newRow(name) << texts << numbers << locale << known;
    };
    row("pinyin", { utf8(u"中"), utf8(u"八"), utf8(u"阿") }, {},
        { QStringLiteral("阿"), QStringLiteral("八"), QStringLiteral("中") });
    row("pinyin before the second character",
        { utf8(u"中阿"), utf8(u"八中"), utf8(u"阿中"), utf8(u"八阿"), utf8(u"阿") });
    row("upper and lower case",
        { "b", "B", "a", "A", "ab", "Ab", "aB", "AB", "ba", "Ba", "a", "A" });
    // Case counts only when the letters are equal throughout.
    row("case after the letters", { "Ab", "aa", "ac", "AB", "Aa", "aC" }, {},
        { "aa", "Aa", "Ab", "AB", "ac", "aC" });
    row("tone marks after the letters",
        { utf8(u"ǎc"), "ab", utf8(u"àb"), "ac", "a", utf8(u"ā"), utf8(u"Ǎb"), utf8(u"ma"),
          utf8(u"mǎ") });
    row("accents after the letters", { utf8(u"éb"), "ec", "eb", utf8(u"èa"), utf8(u"Éa") });
    row("digits", { "10", "9", "1", utf8(u"第10题"), utf8(u"第2题"), utf8(u"０"), "0", "01" });
    row("punctuation",
        { utf8(u"，"), ",", utf8(u"。"), ".", utf8(u"："), ":", "a,b", utf8(u"a，c"), "a.b",
          utf8(u"（1）"), "(1)", "-", utf8(u"—"), " ", "a b", "ab" });
    row("Chinese, Latin, digits and punctuation",
        { utf8(u"中"), "z", "Z", "0", utf8(u"，"), "!", utf8(u"阿"), "a" });
    // If the three "" compare equal, their numbers 3, 1, 2 order them as items 2, 5, 0.
    row("empty texts", { "", "a", "", utf8(u"\u200b"), utf8(u"阿"), "" }, { 3, 2, 1, 0, 5, 2 });
    row("equal texts by number", { utf8(u"同"), utf8(u"同"), utf8(u"同"), utf8(u"异") },
        { 5, 1, 3, 0 });
    // Item 3, "w", comes first. Among the three "x", item 2 (number 1) comes next, then items 0
    // and 1, which share number 2, in their given order.
    row("equal numbers keep their order", { "x", "x", "x", "w" }, { 2, 2, 1, 2 });
    // Equal to the collator, but not in bytes: precomposed and decomposed é.
    row("equal to the collator by number",
        { utf8(u"\u00e9"), utf8(u"e\u0301"), utf8(u"\u00e9"), utf8(u"e\u0301") }, { 4, 3, 2, 1 });
    // Forty shared characters come before the part that differs, so the difference lies past that
    // length.
    row("long common beginning",
        withPrefix(prefix40(),
                   { utf8(u"丙"), utf8(u"甲"), utf8(u"乙"), "a", "A", "", utf8(u"甲"),
                     utf8(u"甲乙"), "b" }));
    row("long common beginning then case", withPrefix(prefix40(), { "Ab", "aa", "AA", "ab" }));
    row("outside the BMP",
        { utf8(u"𠀀"), utf8(u"𠀁"), utf8(u"中"), utf8(u"a𠀀"), utf8(u"𪚥"), utf8(u"a"),
          utf8(u"𠀀𠀀"), utf8(u"😀"), utf8(u"🀄") });
    // These bytes reach the expectation through QString::fromUtf8, so the sort must handle
    // malformed input the way that decoding does.
    row("invalid UTF-8",
        { "\xFF", "\xE4\xB8", "\xE4\xB8\xAD",
          "a\x80"
          "b",
          "\xED\xA0\x80", "\xC0\xAF", "\xEF\xBB\xBF",
          "\xEF\xBB\xBF"
          "b",
          "\xEF\xBF\xBD", "a", "\xF4\x90\x80\x80",
          "\xE4\xB8"
          "a" });
    // One character that weighs as several.
    row("expansions",
        { utf8(u"…"),
          "...",
          "..a",
          utf8(u"…a"),
          "..b",
          utf8(u"℃"),
          utf8(u"°C"),
          utf8(u"°Ca"),
          utf8(u"℃b"),
          utf8(u"Ⅱ"),
          "II",
          "IIa",
          utf8(u"Ⅱb"),
          utf8(u"⑩"),
          "10",
          "1a",
          utf8(u"½"),
          utf8(u"說法正确的是…"),
          utf8(u"说法正确的是…"),
          utf8(u"说法正确的是.") });
    row("letter that weighs as two", { utf8(u"ß"), "ss", "st", utf8(u"ßa"), "sr", "s", "sss" });
    // æ weighs as "ae", and no text has e.
    row("letter that weighs as two, one unseen",
        { utf8(u"æ"), "a", "ad", "af", "adz", utf8(u"æb"), utf8(u"Æ"), "afa" });
    row("numbers in circles",
        { utf8(u"⓫"), "11", "1", utf8(u"⓫2"), "111", "12", utf8(u"❿"), "10", "2" });
    row("Hangul", { utf8(u"각"), utf8(u"가나"), utf8(u"가"), utf8(u"갂"), utf8(u"간") });
    row("combining marks",
        { utf8(u"e\u0301"), utf8(u"é"), "ea", utf8(u"e\u0301b"), utf8(u"\u0301a"), "a",
          utf8(u"И\u0306"), utf8(u"Й"), utf8(u"Иа"), utf8(u"И\u0306а"), utf8(u"Ия") });
    row("marks at every place",
        atEveryPlace({ utf8(u"И\u0306"), utf8(u"Й"), utf8(u"Иа"), utf8(u"И\u200b\u0306б"),
                       utf8(u"e\u0301"), "eb" }));
    row("expansions at every place", atEveryPlace({ utf8(u"…b"), "..c", "...", utf8(u"…"), "b" }));
    row("ignorable characters",
        { utf8(u"a\u200bb"), "ab", utf8(u"a\u00adb"), utf8(u"\u200b"), "aa", utf8(u"a\u200b") });
    // Contractions of other locales' rules: Slovak ch is a letter after h.
    row("Slovak ch", { "cha", "cz", "ha", "hz", "ca", "Ch", "c" }, {}, {},
        QLocale(QLocale::Slovak));
    row("Swedish å", { utf8(u"å"), "z", utf8(u"a\u030a"), "ab", utf8(u"a\u030ab") }, {}, {},
        QLocale(QLocale::Swedish));
}

void TestCollation::sameOrderAsCollator()
{
    QFETCH(Texts, texts);
    QFETCH(Numbers, numbers);
    QFETCH(QLocale, locale);
    QFETCH(QStringList, known);

    const QList<int> expected = collatorOrder(texts, numbers, locale);
    // When the order is known by hand, the collator expectation is first checked against it, so a
    // surprising collator fails here and not in collationOrder.
    if (!known.isEmpty())
        QCOMPARE(shown(expected, texts), known);
    const QList<int> order = collationOrder(itemsOf(texts, numbers), locale);
    // Texts are compared first so that a failure prints readable lines.
    QCOMPARE(shown(order, texts), shown(expected, texts));
    // The slots are then compared exactly. Equal texts print alike, so only slots catch a wrong
    // order among ties.
    QCOMPARE(order, expected);
}

void TestCollation::randomTextsInCollatorOrder_data()
{
    QTest::addColumn<Texts>("texts");
    QTest::addColumn<Numbers>("numbers");

    const QStringList mixed = {
        QStringLiteral("阿"), QStringLiteral("八"), QStringLiteral("中"), QStringLiteral("答"),
        QStringLiteral("解"), QStringLiteral("析"), QStringLiteral("，"), QStringLiteral(","),
        QStringLiteral("。"), QStringLiteral("a"),  QStringLiteral("A"),  QStringLiteral("b"),
        QStringLiteral("B"),  QStringLiteral("0"),  QStringLiteral("9"),  QStringLiteral("…"),
        QStringLiteral("ǎ"),  QStringLiteral("𠀀"), QStringLiteral(" "),  QStringLiteral("："),
    };
    const QStringList starts = {
        QString(),
        QStringLiteral("答案：解析内容，解析内容，解析内容，"),
        QStringLiteral("第1题：下列关于中国古代科技成就的说法正确的是"),
        QStringLiteral("Ab"),
    };
    // A fixed seed makes each row's numbers repeatable. A small range gives many duplicate numbers
    // among 3000 texts.
    auto numbersFor = [](quint32 seed, qsizetype count, int range) {
        QRandomGenerator random(seed);
        Numbers numbers;
        for (qsizetype i = 0; i < count; ++i)
            numbers.append(random.bounded(range));
        return numbers;
    };
    // Endings of at most 6 characters over a 20-entry alphabet make many texts equal, so their
    // order rests on the numbers.
    const Texts few = randomTexts(1, 3000, mixed, starts, 6, false);
    QTest::newRow("short ends, many equal") << few << numbersFor(11, few.size(), 50);
    const Texts longer = randomTexts(2, 3000, mixed, starts, 40, false);
    QTest::newRow("long ends") << longer << numbersFor(12, longer.size(), 1000000);
    const Texts invalid = randomTexts(3, 3000, mixed, starts, 12, true);
    QTest::newRow("invalid bytes") << invalid << numbersFor(13, invalid.size(), 100);
    const QStringList narrow
        = { QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("，"), QStringLiteral(",") };
    // An alphabet of only a/A and the two commas makes texts differ mainly by case and width,
    // where ties are decided late.
    const Texts alike = randomTexts(4, 3000, narrow, starts, 30, false);
    QTest::newRow("differing in case and width") << alike << numbersFor(14, alike.size(), 100);
    // Marks that make one letter with the letter before them, or only an accent, wherever a key
    // of ranks ends.
    const QStringList marked = {
        QStringLiteral("И"),      QStringLiteral("\u0306"), QStringLiteral("e"),
        QStringLiteral("\u0301"), QStringLiteral("a"),      QStringLiteral("阿"),
        QStringLiteral("…"),      QStringLiteral("\u200b"),
    };
    // Texts up to 40 characters mix marks with the letters before them, so a mark falls at many
    // places in the text.
    const Texts marks = randomTexts(6, 3000, marked, starts, 40, false);
    QTest::newRow("combining marks") << marks << numbersFor(16, marks.size(), 100);
    // Enough texts to be sorted on both cores.
    const Texts many = randomTexts(5, 120000, mixed, starts, 10, false);
    QTest::newRow("120000 texts") << many << numbersFor(15, many.size(), 100000);
}

void TestCollation::randomTextsInCollatorOrder()
{
    QFETCH(Texts, texts);
    QFETCH(Numbers, numbers);

    const QList<int> expected = collatorOrder(texts, numbers, chinese);
    const QList<int> order = collationOrder(itemsOf(texts, numbers), chinese);
    // A size mismatch stops the test here, before mismatch reads past the end of `expected`.
    QCOMPARE(order.size(), expected.size());
    const auto differs = std::mismatch(order.begin(), order.end(), expected.begin());
    if (differs.first != order.end()) {
        const qsizetype at = differs.first - order.begin();
        // The window starts two before the first difference (never below 0) and takes five slots.
        // mid stops at the list's end, so the message shows a few texts and not thousands.
        const qsizetype from = std::max<qsizetype>(0, at - 2);
        QCOMPARE(shown(order.mid(from, 5), texts), shown(expected.mid(from, 5), texts));
    }
    QCOMPARE(order, expected);
}

void TestCollation::cancel_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("cancelled") << true;
    QTest::newRow("not cancelled") << false;
}

void TestCollation::cancel()
{
    QFETCH(bool, cancelled);
    const Texts texts = withPrefix(prefix40(), { utf8(u"乙"), utf8(u"甲"), "a" });
    // The flag is set before the call, so a cancelled sort sees it from the start.
    const std::atomic<bool> flag = cancelled;
    const QList<int> order = collationOrder(itemsOf(texts, {}), chinese, &flag);
    // A cancelled sort must return an empty list. Otherwise the usual collator order is expected.
    QCOMPARE(order, cancelled ? QList<int>() : collatorOrder(texts, {}, chinese));
}

QTEST_GUILESS_MAIN(TestCollation)
#include "tst_bankeditor_collation.moc"
