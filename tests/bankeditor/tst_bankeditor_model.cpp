// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/questiontablemodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using bankeditor::QuestionTableModel;
using store::QuestionRow;

Q_DECLARE_METATYPE(store::QuestionRow)

namespace {
// The answer is derived from the number, for example 9 gives "答9", so rows made by this helper
// differ by answer. The note defaults to missing and the count to "0".
QuestionRow makeRow(qint64 number, const store::Text &bank, const store::Text &question,
                    const store::Text &note = std::nullopt,
                    const store::Text &count = QStringLiteral("0"))
{
    return QuestionRow { number, bank, question, QStringLiteral("答%1").arg(number), note, count };
}
} // namespace

class TestModel : public QObject
{
    Q_OBJECT
private slots:
    void passesModelTesterThroughEveryChange();
    void cellValues_data();
    void cellValues();
    void headers();
    void cellsAreNeverEditable();
    void indicatorFollowsRowChanges();
};

void TestModel::passesModelTesterThroughEveryChange()
{
    QuestionTableModel model;
    // In QtTest mode the tester fails the test on any inconsistent signal or answer from the model
    // during every change that follows.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows({ makeRow(1, QStringLiteral("单选题"), QStringLiteral("甲")),
                    makeRow(2, std::nullopt, QStringLiteral("乙\n丙")),
                    makeRow(5, QStringLiteral("判断题"), std::nullopt) });
    // Marks the row that the removals below take out first, so dropping a marked row is also
    // checked by the tester.
    model.setIndicatorRow(1);
    model.appendRow(makeRow(9, QStringLiteral("多选题"), QStringLiteral("丁")));
    model.setTexts(0, QStringLiteral("填空题"), QStringLiteral("新"), QStringLiteral("答"));
    // Trace: after the append the numbers are 1, 2, 5, 9. Removing at 1 leaves 1, 5, 9; removing
    // at 2 leaves 1, 5; two removals at 0 empty the model.
    model.removeRowAt(1);
    model.removeRowAt(2);
    model.removeRowAt(0);
    model.removeRowAt(0);
    QCOMPARE(model.rowCount(), 0);
    // Edge cases the tester must accept: setting an empty list on an empty model, then appending a
    // row whose texts are empty rather than missing.
    model.setRows({});
    model.appendRow(makeRow(10, QString(), QString()));
    QCOMPARE(model.rowCount(), 1);
}

void TestModel::cellValues_data()
{
    QTest::addColumn<QuestionRow>("row");
    QTest::addColumn<QStringList>("cells");

    // Column order is bank, number, question, answer, note, count. The number is the only column
    // that is not text in the row.
    QTest::newRow("every column") << QuestionRow {
        42,
        QStringLiteral("单选题"),
        QStringLiteral("题\n二行"),
        QStringLiteral("答案"),
        QStringLiteral("备注"),
        QStringLiteral("3")
    } << QStringList { "单选题", "42", "题\n二行", "答案", "备注", "3" };
    QTest::newRow("missing values read as empty text")
        << QuestionRow { 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt }
        << QStringList { "", "7", "", "", "", "" };
    QTest::newRow("empty texts, not missing") << QuestionRow { 8,
                                                               QStringLiteral(""),
                                                               QStringLiteral(""),
                                                               QStringLiteral(""),
                                                               QStringLiteral(""),
                                                               QStringLiteral("") }
                                              << QStringList { "", "8", "", "", "", "" };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the cell must show the
    // exact integer as text.
    QTest::newRow("large number as decimal text")
        << QuestionRow { 9007199254740993LL, QString(), QString(),
                         QString(),          QString(), QStringLiteral("0") }
        << QStringList { "", "9007199254740993", "", "", "", "0" };
}

void TestModel::cellValues()
{
    QFETCH(QuestionRow, row);
    QFETCH(QStringList, cells);
    QuestionTableModel model;
    model.setRows({ row });
    QCOMPARE(model.columnCount(), 6);
    for (int column = 0; column < 6; ++column) {
        const QVariant value = model.index(0, column).data(Qt::DisplayRole);
        // Every cell, the number included, comes back as a QString under DisplayRole.
        QCOMPARE(value.typeId(), QMetaType::QString);
        QCOMPARE(value.toString(), cells.at(column));
    }
    // Held compactly, but given back as read: a missing value stays apart from empty text.
    QCOMPARE(model.rowAt(0), row);
    // Appending a row equal to one already held is allowed, and rows() gives back both copies
    // unchanged.
    model.appendRow(row);
    QCOMPARE(model.rows(), (QList<QuestionRow> { row, row }));
}

void TestModel::headers()
{
    QuestionTableModel model;
    // The expected horizontal titles, in column order 0 to 5.
    const QStringList titles { "所属题库", "编号", "题目", "答案", "自我备注", "标记次数" };
    for (int column = 0; column < titles.size(); ++column)
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), titles.at(column));
}

void TestModel::cellsAreNeverEditable()
{
    QuestionTableModel model;
    model.setRows({ makeRow(1, QStringLiteral("a"), QStringLiteral("b")) });
    for (int column = 0; column < model.columnCount(); ++column) {
        const QModelIndex index = model.index(0, column);
        QVERIFY(!(model.flags(index) & Qt::ItemIsEditable));
        QVERIFY(model.flags(index) & Qt::ItemIsSelectable);
        // The model refuses setData as well, not only the editable flag.
        QVERIFY(!model.setData(index, QStringLiteral("x")));
    }
}

void TestModel::indicatorFollowsRowChanges()
{
    QuestionTableModel model;
    model.setRows({ makeRow(1, {}, {}), makeRow(2, {}, {}), makeRow(3, {}, {}) });
    // Created after setRows, so only the indicator's header changes are counted.
    QSignalSpy headerChanges(&model, &QAbstractItemModel::headerDataChanged);
    model.setIndicatorRow(2);
    QCOMPARE(headerChanges.size(), 1);
    // The marked row's vertical header shows "▶"; every other row shows empty text.
    QCOMPARE(model.headerData(2, Qt::Vertical).toString(), QStringLiteral("▶"));
    QCOMPARE(model.headerData(0, Qt::Vertical).toString(), QString());

    // Removing a row above moves the marked row up with its data.
    model.removeRowAt(0);
    // Trace: the rows hold numbers 1, 2, 3 with the mark at 2. Removing index 0 leaves 2, 3, and
    // the mark moves to index 1, which still holds number 3.
    QCOMPARE(model.indicatorRow(), 1);
    QCOMPARE(model.rowAt(1).number, 3);
    // Removing the marked row leaves no row marked.
    model.removeRowAt(1);
    QCOMPARE(model.indicatorRow(), -1);
    // Index 5 lies past the single remaining row, so it is ignored and no row becomes marked.
    model.setIndicatorRow(5);
    QCOMPARE(model.indicatorRow(), -1);
}

QTEST_GUILESS_MAIN(TestModel)
#include "tst_bankeditor_model.moc"
