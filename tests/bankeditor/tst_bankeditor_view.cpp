// SPDX-License-Identifier: GPL-3.0-or-later
// What the grid shows of its rows: the search, the bank filter and the order, and rows that come
// in while those apply.
#include "bankeditor/compactrows.h"
#include "bankeditor/questiontablemodel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QTest>

using bankeditor::QuestionTableModel;
using store::QuestionRow;

namespace {

// Builds a row whose fields go in the order number, bank, question, answer, note, count. By
// default the answer is a null QString, the note is missing and the count is "0", so most cases
// only spell out the texts they test.
QuestionRow row(qint64 number, const QString &bank, const QString &question,
                const QString &answer = QString(), const store::Text &note = std::nullopt,
                const store::Text &count = QStringLiteral("0"))
{
    return QuestionRow { number, bank, question, answer, note, count };
}

// Reads each shown row's number from the top down, so a comparison checks both which rows pass and
// the order they are shown in.
QList<qint64> shownNumbers(const QuestionTableModel &model)
{
    QList<qint64> numbers;
    for (int r = 0; r < model.rowCount(); ++r)
        numbers.append(model.numberAt(r));
    return numbers;
}

// Sets the text, asks for the view to be worked out again and waits for it. Every search in these
// tests goes through these three calls before rowCount or numberAt is read, so the assertions see
// the searched rows and not the previous ones.
void search(QuestionTableModel &model, const QString &text)
{
    model.setSearch(text);
    model.refreshView();
    model.waitForView();
}

// Rows as a reader on another thread hands them over, chunk after chunk.
class Reader
{
public:
    // Turns rows into the byte form a ChunkBuilder takes, the way rows arrive from the reader.
    // Each present text becomes UTF-8 bytes, and each missing text leaves its field unset.
    bankeditor::RowChunk chunkOf(const QList<QuestionRow> &rows);

private:
    // One builder per Reader: every chunkOf call on the same Reader adds to it and then takes from
    // it.
    bankeditor::ChunkBuilder builder { 1 << 20, 1 << 20, 1 << 20 };
};

bankeditor::RowChunk Reader::chunkOf(const QList<QuestionRow> &rows)
{
    // Owns the UTF-8 arrays that the QByteArrayView fields of `bytes` point into. It stays alive
    // until take() has produced the chunk.
    QList<QByteArray> keep;
    for (const QuestionRow &r : rows) {
        store::RowBytes bytes;
        bytes.number = r.number;
        const auto put = [&](const store::Text &text, std::optional<QByteArrayView> &to) {
            // A missing text leaves `to` unset instead of pointing at an empty array. This keeps a
            // missing text and an empty one apart in the chunk.
            if (!text)
                return;
            keep.append(text->toUtf8());
            to = QByteArrayView(keep.last());
        };
        // Each of the five put calls below appends at most one array, so this reserves room for
        // all of them.
        keep.reserve(keep.size() + 5);
        put(r.bank, bytes.bank);
        put(r.question, bytes.question);
        put(r.answer, bytes.answer);
        put(r.note, bytes.note);
        put(r.count, bytes.count);
        builder.add(bytes);
    }
    // Moves the chunk that take() hands back out to the caller.
    return std::move(*builder.take());
}

// The rows of the search cases: texts with the characters a search treats specially elsewhere.
QList<QuestionRow> searchRows()
{
    // Numbers 1 to 8 in order, so the unsearched view reads 1..8. Rows 6 and 7 share the bank 英语.
    // Row 8 has no bank, note or count, and its answer is a null QString.
    return {
        row(1, QStringLiteral("单选题"), QStringLiteral("中国的首都是哪里？"),
            QStringLiteral("北京")),
        row(2, QStringLiteral("判断题"), QStringLiteral("100% 正确吗"), QStringLiteral("对")),
        row(3, QStringLiteral("填空题"), QStringLiteral("变量名 a_b 合法吗"),
            QStringLiteral("合法"), QStringLiteral("注意下划线")),
        row(4, QStringLiteral("简答题"), QStringLiteral("路径 C:\\temp 的意思"),
            QStringLiteral("it's \"quoted\"")),
        row(5, QStringLiteral("SQL题"), QStringLiteral("' OR 1=1; DROP TABLE 题; --"),
            QStringLiteral("注入")),
        row(6, QStringLiteral("英语"), QStringLiteral("Translate: Apple"), QStringLiteral("苹果"),
            QStringLiteral("APPLE 是大写")),
        row(7, QStringLiteral("英语"), QStringLiteral("ÄPFEL und Äpfel"), QStringLiteral("德语")),
        row(8, QString(), QStringLiteral("生僻字𠀀在题目里"), QString(), std::nullopt,
            std::nullopt),
    };
}

} // namespace

// Needed so that QList<qint64> can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(QList<qint64>)

class TestView : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void searchFinds_data();
    void searchFinds();
    void searchInsideOneBank();
    void emptySearchShowsEveryRow();
    void hugeSearchFindsNothingQuickly();
    void sortOrders_data();
    void sortOrders();
    void sortKeepsTheCurrentRow();
    void filteredRowLosesItsIndex();
    void rowsArriveIntoTheView();
    void rowsAddedMeanwhileAreNotReadTwice();
    void changesWhileAViewIsWorkedOut();
    void bankOperationsFollow();
    void passesModelTester();
};

// Runs once before every test function, so every model in this file sorts under this default
// locale.
void TestView::initTestCase()
{
    // Chinese texts ordered as a learner in China expects: by pinyin.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

// Each case gives a search text and the numbers it must show, in shown order, out of the eight
// rows of searchRows().
void TestView::searchFinds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qint64>>("found");

    QTest::newRow("Chinese in a question") << "首都" << QList<qint64> { 1 };
    QTest::newRow("in an answer") << "北京" << QList<qint64> { 1 };
    QTest::newRow("in a note") << "下划线" << QList<qint64> { 3 };
    QTest::newRow("in a bank name") << "判断" << QList<qint64> { 2 };
    QTest::newRow("percent sign") << "%" << QList<qint64> { 2 };
    QTest::newRow("underscore") << "_" << QList<qint64> { 3 };
    QTest::newRow("backslash") << "\\" << QList<qint64> { 4 };
    QTest::newRow("quotes") << "it's \"q" << QList<qint64> { 4 };
    // Matching is on the text as written. Row 5 holds "1=1; DROP" and has no apostrophe right
    // before the semicolon, so "'; DROP" finds nothing while the whole question (next case) finds
    // it.
    QTest::newRow("SQL text") << "'; DROP" << QList<qint64> {};
    QTest::newRow("SQL text as written") << "' OR 1=1; DROP TABLE 题; --" << QList<qint64> { 5 };
    QTest::newRow("Latin in any case") << "aPpLe" << QList<qint64> { 6 };
    QTest::newRow("Latin case in the bank") << "sql" << QList<qint64> { 5 };
    // Only the Latin letters A–Z are folded: Ä and ä are told apart, as Chinese characters are.
    QTest::newRow("beyond A-Z exactly") << "Äp" << QList<qint64> { 7 };
    QTest::newRow("outside the BMP") << "𠀀" << QList<qint64> { 8 };
    // The characters must appear together: "中国的" is a run inside row 1's question.
    QTest::newRow("several characters") << "中国的" << QList<qint64> { 1 };
    QTest::newRow("a bank's name in another case") << "sql题" << QList<qint64> { 5 };
    QTest::newRow("nothing") << "没有这样的题" << QList<qint64> {};
}

// Whatever the search finds, even nothing, the model reports itself filtered. totalRows still
// counts all 8 rows, because a search narrows what is shown, not what is held.
void TestView::searchFinds()
{
    QFETCH(QString, text);
    QFETCH(QList<qint64>, found);
    QuestionTableModel model;
    model.setRows(searchRows());
    search(model, text);
    QCOMPARE(shownNumbers(model), found);
    QVERIFY(model.isFiltered());
    QCOMPARE(model.totalRows(), 8);
}

// A bank filter and a search combine: a row shows only if it passes both.
void TestView::searchInsideOneBank()
{
    QuestionTableModel model;
    model.setRows(searchRows());
    model.setBankFilter(QStringLiteral("英语"));
    model.waitForView();
    QCOMPARE(shownNumbers(model), (QList<qint64> { 6, 7 }));
    search(model, QStringLiteral("德语"));
    QCOMPARE(shownNumbers(model), (QList<qint64> { 7 }));
    search(model, QStringLiteral("北京")); // in another bank
    QCOMPARE(shownNumbers(model), QList<qint64> {});
    // The rows without a bank are the bank of the empty name.
    search(model, QString());
    model.setBankFilter(QString());
    model.waitForView();
    QCOMPARE(shownNumbers(model), (QList<qint64> { 8 }));
    // std::nullopt means no bank filter at all, which is not the same as the empty name. With no
    // search either, all 8 rows show and the model is no longer filtered.
    model.setBankFilter(std::nullopt);
    model.waitForView();
    QCOMPARE(model.rowCount(), 8);
    QVERIFY(!model.isFiltered());
}

// "题" matches rows 1 to 5 through their bank names and row 8 through its question: 6 rows, fewer
// than 8. Clearing the search must bring back all eight in read order.
void TestView::emptySearchShowsEveryRow()
{
    QuestionTableModel model;
    model.setRows(searchRows());
    search(model, QStringLiteral("题"));
    QVERIFY(model.rowCount() < 8);
    search(model, QString());
    QCOMPARE(shownNumbers(model), (QList<qint64> { 1, 2, 3, 4, 5, 6, 7, 8 }));
}

// 2001 rows. Only row 5000 holds a 100,000-character text, and the search equals it exactly.
// Adding 'x' makes the search 100,001 characters, longer than any text, so no row matches.
void TestView::hugeSearchFindsNothingQuickly()
{
    QuestionTableModel model;
    QList<QuestionRow> rows;
    for (int i = 1; i <= 2000; ++i)
        rows.append(row(i, QStringLiteral("甲"), QStringLiteral("题目%1").arg(i)));
    rows.append(row(5000, QStringLiteral("甲"), QString(100000, u'字')));
    model.setRows(rows);
    // A pasted text of 100,000 characters is searched as it is: the one row holding it.
    search(model, QString(100000, u'字'));
    QCOMPARE(shownNumbers(model), (QList<qint64> { 5000 }));
    search(model, QString(100000, u'字') + u'x');
    QCOMPARE(model.rowCount(), 0);
}

// The five rows are read in the order 5, 2, 9, 3, 10. Column -1 means no sort column, and the rows
// keep that read order.
void TestView::sortOrders_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<QList<qint64>>("order");

    using M = QuestionTableModel;
    QTest::newRow("number") << int(M::Number) << false << QList<qint64> { 2, 3, 5, 9, 10 };
    QTest::newRow("number descending")
        << int(M::Number) << true << QList<qint64> { 10, 9, 5, 3, 2 };
    // 10 after 9, not after 1: counts are numbers; a count that is no number goes last.
    QTest::newRow("count") << int(M::Count) << false << QList<qint64> { 3, 2, 5, 10, 9 };
    // 阿 (a) < 北 (bei) < 中 (zhong), whatever their code points.
    QTest::newRow("bank by pinyin") << int(M::Bank) << false << QList<qint64> { 3, 9, 5, 2, 10 };
    // 阿 (a) < 白 (bai) < 地 (di) < 马 (ma) < 中 (zhong) gives 10, 5, 2, 9, 3. The descending case is
    // the exact reverse.
    QTest::newRow("question by pinyin")
        << int(M::Question) << false << QList<qint64> { 10, 5, 2, 9, 3 };
    QTest::newRow("question descending")
        << int(M::Question) << true << QList<qint64> { 3, 9, 2, 5, 10 };
    // Rows 3 and 9 have no note and come first, 3 before 9 although 9 was read first. Then come 丙
    // (2), 甲 (10) and 乙 (5).
    QTest::newRow("note, missing first")
        << int(M::Note) << false << QList<qint64> { 3, 9, 2, 10, 5 };
    QTest::newRow("as read") << -1 << false << QList<qint64> { 5, 2, 9, 3, 10 };
}

// sort() only starts the ordering; waitForView() lets it finish before the shown numbers are
// compared.
void TestView::sortOrders()
{
    QFETCH(int, column);
    QFETCH(bool, descending);
    QFETCH(QList<qint64>, order);
    QuestionTableModel model;
    model.setRows({
        row(5, QStringLiteral("北京"), QStringLiteral("白"), {}, QStringLiteral("乙"),
            QStringLiteral("3")),
        row(2, QStringLiteral("中国"), QStringLiteral("地"), {}, QStringLiteral("丙"),
            QStringLiteral("2")),
        row(9, QStringLiteral("阿里"), QStringLiteral("马"), {}, std::nullopt,
            QStringLiteral("未知")),
        row(3, QStringLiteral("阿"), QStringLiteral("中"), {}, std::nullopt, QStringLiteral("1")),
        row(10, QStringLiteral("中国"), QStringLiteral("阿"), {}, QStringLiteral("甲"),
            QStringLiteral("10")),
    });
    model.sort(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    model.waitForView();
    QCOMPARE(shownNumbers(model), order);
}

// Row r holds number r+1 and question 1000-(r+1). Index 10 is therefore number 11. Sorted by
// number, descending, number n lands at row 300-n, so number 11 lands at row 289.
void TestView::sortKeepsTheCurrentRow()
{
    QuestionTableModel model;
    QList<QuestionRow> rows;
    for (int i = 1; i <= 300; ++i)
        rows.append(row(i, QStringLiteral("甲"), QString::number(1000 - i)));
    model.setRows(rows);
    const QPersistentModelIndex current = model.index(10, QuestionTableModel::Answer);
    model.setIndicatorRow(10);
    model.sort(QuestionTableModel::Number, Qt::DescendingOrder);
    model.waitForView();
    // Row 11 is now shown 290th: the view's current index and the indicator went with it.
    QCOMPARE(current.row(), 289);
    QCOMPARE(current.column(), int(QuestionTableModel::Answer));
    QCOMPARE(model.numberAt(current.row()), 11);
    QCOMPARE(model.indicatorRow(), 289);
}

// Row 0 is number 1, which "apple" does not match, so its persistent index becomes invalid. Row 5
// is number 6, the only match, so it moves to row 0. Clearing the search puts it back at row 5.
void TestView::filteredRowLosesItsIndex()
{
    QuestionTableModel model;
    model.setRows(searchRows());
    const QPersistentModelIndex first = model.index(0, 0);
    const QPersistentModelIndex sixth = model.index(5, 0);
    search(model, QStringLiteral("apple"));
    QVERIFY(!first.isValid());
    QCOMPARE(sixth.row(), 0);
    search(model, QString());
    QCOMPARE(sixth.row(), 5);
}

// A chunk is shown as soon as appendChunk returns: no waitForView comes before the first
// comparison.
void TestView::rowsArriveIntoTheView()
{
    QuestionTableModel model;
    Reader reader;
    model.appendChunk(reader.chunkOf({ row(1, QStringLiteral("甲"), QStringLiteral("一")),
                                       row(2, QStringLiteral("乙"), QStringLiteral("二")) }));
    QCOMPARE(shownNumbers(model), (QList<qint64> { 1, 2 }));
    search(model, QStringLiteral("三"));
    QCOMPARE(model.rowCount(), 0);
    // Rows read later show only if they pass the search; the bank list counts all of them.
    model.appendChunk(reader.chunkOf({ row(3, QStringLiteral("丙"), QStringLiteral("三")),
                                       row(4, QStringLiteral("丙"), QStringLiteral("四")),
                                       row(5, QStringLiteral("三班"), QStringLiteral("五")) }));
    // Row 3 matches "三" in its question and row 5 matches it in its bank 三班. Row 4 matches neither
    // and stays hidden.
    QCOMPARE(shownNumbers(model), (QList<qint64> { 3, 5 }));
    QCOMPARE(model.totalRows(), 5);
    // Banks of hidden rows (甲 and 乙 from rows 1 and 2) are listed too. 丙, shared by rows 3 and 4,
    // is listed once.
    QCOMPARE(model.banks(), (QStringList { "三班", "丙", "乙", "甲" }));
    // Reading row 3 back through its chunk gives a row equal to the one that went in, count "0"
    // included.
    QCOMPARE(model.rowAt(0), row(3, QStringLiteral("丙"), QStringLiteral("三")));
}

// Numbers are what identify a row here. Number 7 was added directly, so the chunk's row 7 is
// dropped: the view shows 1, 7, 2, and bank 甲 holds 3 rows, not 4.
void TestView::rowsAddedMeanwhileAreNotReadTwice()
{
    QuestionTableModel model;
    Reader reader;
    model.appendChunk(reader.chunkOf({ row(1, QStringLiteral("甲"), QStringLiteral("一")) }));
    // Added by this program before the reader got to it: the reader's copy is left out.
    model.appendRow(row(7, QStringLiteral("甲"), QStringLiteral("新")));
    model.appendChunk(reader.chunkOf({ row(2, QStringLiteral("甲"), QStringLiteral("二")),
                                       row(7, QStringLiteral("甲"), QStringLiteral("新")) }));
    QCOMPARE(shownNumbers(model), (QList<qint64> { 1, 7, 2 }));
    QCOMPARE(model.bankSizes(), (QList<std::pair<QString, qsizetype>> { { "甲", 3 } }));
}

// 50,000 rows make the sort take long enough for the changes below to land while it is still
// pending.
void TestView::changesWhileAViewIsWorkedOut()
{
    QuestionTableModel model;
    Reader reader;
    QList<QuestionRow> rows;
    for (int i = 1; i <= 50000; ++i)
        rows.append(row(i, QStringLiteral("甲"), QStringLiteral("第%1题").arg(i)));
    model.setRows(rows);
    model.sort(QuestionTableModel::Question, Qt::DescendingOrder);
    // While the order is worked out the grid shows the rows as before, and changes to them
    // count: a row deleted, one changed, rows read in.
    model.removeRowAt(0);
    // After that deletion, row 0 is number 2, which gets bank 乙, question 第0题 and answer 改.
    model.setTexts(0, QStringLiteral("乙"), QStringLiteral("第0题"), QStringLiteral("改"));
    model.appendChunk(reader.chunkOf({ row(60000, QStringLiteral("甲"), QStringLiteral("新")) }));
    model.waitForView();
    // 50,000 - 1 deleted + 1 read in = 50,000 rows. The sorted view must reflect all three changes
    // made while it was worked out.
    QCOMPARE(model.rowCount(), 50000);
    QVERIFY(model.rowOfNumber(1) < 0);
    const int changed = model.rowOfNumber(2);
    QVERIFY(changed >= 0);
    QCOMPARE(model.rowAt(changed).answer, store::Text(QStringLiteral("改")));
    QCOMPARE(model.numberAt(model.rowCount() - 1), 60000);
}

// With the filter on 甲, rows 1 and 3 show. The rename passes the numbers to drop ({3}) and the
// rows as they now stand (row 4 with note 记).
void TestView::bankOperationsFollow()
{
    QuestionTableModel model;
    model.setRows({ row(1, QStringLiteral("甲"), QStringLiteral("一")),
                    row(2, QStringLiteral("乙"), QStringLiteral("二")),
                    row(3, QStringLiteral("甲"), QStringLiteral("三")),
                    row(4, QStringLiteral("乙"), QStringLiteral("三")) });
    model.setBankFilter(QStringLiteral("甲"));
    model.waitForView();
    // 甲 merged into 乙: row 3 was the same question as row 4, which took its note.
    model.renameBank(
        QStringLiteral("甲"), QStringLiteral("乙"), { 3 },
        { row(4, QStringLiteral("乙"), QStringLiteral("三"), {}, QStringLiteral("记")) });
    model.waitForView();
    // The bank filter follows the rename from 甲 to 乙. All remaining rows, 1, 2 and 4, are now in 乙
    // and show.
    QCOMPARE(model.bankFilter(), std::optional<QString>(QStringLiteral("乙")));
    QCOMPARE(shownNumbers(model), (QList<qint64> { 1, 2, 4 }));
    QCOMPARE(model.rowAt(2).note, store::Text(QStringLiteral("记")));
    QCOMPARE(model.banks(), QStringList { "乙" });
    // Removing the only bank removes every row, shown or not, and empties the bank list.
    model.removeBank(QStringLiteral("乙"));
    model.waitForView();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.totalRows(), 0);
    QVERIFY(model.banks().isEmpty());
}

// QAbstractItemModelTester checks that the model's signals and counts stay consistent through
// every change below. It reports failures through QtTest.
void TestView::passesModelTester()
{
    QuestionTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Reader reader;
    model.setRows(searchRows());
    search(model, QStringLiteral("题"));
    model.sort(QuestionTableModel::Bank);
    model.waitForView();
    model.appendChunk(reader.chunkOf({ row(20, QStringLiteral("题库"), QStringLiteral("新")) }));
    // Whichever row this removes, it matched "题". Rows 6 and 7 (bank 英语) do not match "题" and so
    // were hidden by that search. They survive, and they are the two rows counted at the end.
    model.removeRowAt(0);
    model.setBankFilter(QStringLiteral("英语"));
    model.waitForView();
    search(model, QString());
    model.sort(-1);
    model.waitForView();
    QCOMPARE(model.rowCount(), 2);
}

// Builds a main() that runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestView)
#include "tst_bankeditor_view.moc"
