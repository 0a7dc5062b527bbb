// SPDX-License-Identifier: GPL-3.0-or-later
#include "seededpicker.h"

#include "quizdrill/picker.h"

#include <QTest>

#include <cmath>
#include <vector>

using quizdrill::Picker;

// The draw order: uniform over the remaining list, with a fresh seed before every pick.
class TestPicker : public QObject
{
    Q_OBJECT
private slots:
    void pickIsUniform_data();
    void pickIsUniform();
    void seedsAfreshBeforeEveryPick();
    void clockPickerStaysInRange();
};

void TestPicker::pickIsUniform_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<quint64>("seed");
    QTest::newRow("one") << qsizetype(1) << quint64(1);
    QTest::newRow("two") << qsizetype(2) << quint64(2);
    QTest::newRow("seven") << qsizetype(7) << quint64(3);
    QTest::newRow("hundred") << qsizetype(100) << quint64(4);
    // Not a power of two and large: a modulo reduction of the engine's output would show here.
    QTest::newRow("three thousand") << qsizetype(3000) << quint64(5);
}

void TestPicker::pickIsUniform()
{
    QFETCH(qsizetype, size);
    QFETCH(quint64, seed);
    Picker picker = quizdrilltest::seededPicker(seed);

    const int perIndex = 200;
    const qsizetype picks = size * perIndex;
    std::vector<int> counts(size_t(size), 0);
    for (qsizetype i = 0; i < picks; ++i) {
        const qsizetype index = picker.pick(size);
        QVERIFY2(index >= 0 && index < size, qPrintable(QString::number(index)));
        ++counts[size_t(index)];
    }

    // Pearson's chi-square against equal counts. The bound is the 99.9 % quantile, from the
    // Wilson-Hilferty approximation; with a fixed seed the run is the same every time.
    double chiSquare = 0;
    for (int count : counts) {
        QVERIFY2(count > 0, "an index was never picked");
        chiSquare += double(count - perIndex) * (count - perIndex) / perIndex;
    }
    const double freedom = double(size - 1);
    if (freedom > 0) {
        const double z = 3.09;
        const double h = 2.0 / (9.0 * freedom);
        const double bound = freedom * std::pow(1.0 - h + z * std::sqrt(h), 3.0);
        QVERIFY2(chiSquare < bound,
                 qPrintable(QStringLiteral("chi-square %1, bound %2").arg(chiSquare).arg(bound)));
    }
}

void TestPicker::seedsAfreshBeforeEveryPick()
{
    // With the same seed before every pick, every pick must be the same: a picker that seeded
    // once and then ran on would give different ones.
    int seedsTaken = 0;
    Picker picker([&seedsTaken] {
        ++seedsTaken;
        return std::uint64_t(12345);
    });
    const qsizetype first = picker.pick(1000);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(picker.pick(1000), first);
    QCOMPARE(seedsTaken, 21);
}

void TestPicker::clockPickerStaysInRange()
{
    Picker picker;
    std::vector<bool> seen(3, false);
    for (int i = 0; i < 300; ++i) {
        const qsizetype index = picker.pick(3);
        QVERIFY(index >= 0 && index < 3);
        seen[size_t(index)] = true;
    }
    QVERIFY(seen[0] && seen[1] && seen[2]);
}

QTEST_APPLESS_MAIN(TestPicker)
#include "tst_quizdrill_picker.moc"
