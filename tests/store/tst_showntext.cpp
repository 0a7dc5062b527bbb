// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/showntext.h"

#include <QTest>

// The texts every program shows the same way: the unnamed bank, and a text cut to a length.
class TestShownText : public QObject
{
    Q_OBJECT

private slots:
    void leftWhole_data();
    void leftWhole();
    void bankNames_data();
    void bankNames();
};

// Each row gives a text, a limit in UTF-16 units and the expected prefix. A surrogate pair is
// never split: a cut that would fall inside one drops the whole pair.
void TestShownText::leftWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("units");
    QTest::addColumn<QString>("expected");

    const QString pair = QString::fromUcs4(U"𠀀"); // two UTF-16 units
    QTest::newRow("shorter") << QStringLiteral("题库") << qsizetype(5) << QStringLiteral("题库");
    QTest::newRow("exactly") << QStringLiteral("题库") << qsizetype(2) << QStringLiteral("题库");
    QTest::newRow("cut between") << QStringLiteral("数学题库") << qsizetype(2)
                                 << QStringLiteral("数学");
    QTest::newRow("pair before the cut") << (QStringLiteral("a") + pair + QStringLiteral("b"))
                                         << qsizetype(3) << (QStringLiteral("a") + pair);
    // A limit of 2 ends between the two halves of the pair after a, so only a remains.
    QTest::newRow("cut inside the pair") << (QStringLiteral("a") + pair + QStringLiteral("b"))
                                         << qsizetype(2) << QStringLiteral("a");
    // With the pair first and a limit of 1, the result is empty rather than half a character.
    QTest::newRow("pair first, cut inside")
        << (pair + QStringLiteral("b")) << qsizetype(1) << QString();
    QTest::newRow("pair ends the text")
        << (QStringLiteral("a") + pair) << qsizetype(3) << (QStringLiteral("a") + pair);
    // Zero units gives an empty string.
    QTest::newRow("nothing") << QStringLiteral("题") << qsizetype(0) << QString();
}

void TestShownText::leftWhole()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, units);
    QFETCH(QString, expected);
    QCOMPARE(store::leftWhole(text, units), expected);
}

// Each bank name goes through three functions: the plain name, the editor's name and the quoted
// name. An empty bank gets fixed texts instead, and quotedBank adds no quotes to it.
void TestShownText::bankNames_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("editorName");
    QTest::addColumn<QString>("quoted");

    QTest::newRow("named") << QStringLiteral("数学") << QStringLiteral("数学")
                           << QStringLiteral("数学") << QStringLiteral("“数学”");
    QTest::newRow("unnamed") << QString() << QStringLiteral("（无题库名）")
                             << QStringLiteral("（无名称）") << QStringLiteral("（无题库名）");
    // Only the empty name is the unnamed bank: a name of blanks is a name.
    QTest::newRow("blank") << QStringLiteral(" ") << QStringLiteral(" ") << QStringLiteral(" ")
                           << QStringLiteral("“ ”");
}

void TestShownText::bankNames()
{
    QFETCH(QString, bank);
    QFETCH(QString, name);
    QFETCH(QString, editorName);
    QFETCH(QString, quoted);
    QCOMPARE(store::bankName(bank), name);
    QCOMPARE(store::editorBankName(bank), editorName);
    QCOMPARE(store::quotedBank(bank), quoted);
}

QTEST_GUILESS_MAIN(TestShownText)
#include "tst_showntext.moc"
