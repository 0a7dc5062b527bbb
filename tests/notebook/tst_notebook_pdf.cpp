// SPDX-License-Identifier: GPL-3.0-or-later
// The notebook's writer as quizbank and the practice window call it: the progress it reports and
// its stop, on a real database read through the store.
#include "pdfreader.h"
#include "tempdatabase.h"

#include "notebook/figures.h"
#include "notebook/notebookpdf.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestNotebookPdf : public QObject
{
    Q_OBJECT
private slots:
    void progressWithinOneLongText_data();
    void progressWithinOneLongText();
};

void TestNotebookPdf::progressWithinOneLongText_data()
{
    QTest::addColumn<bool>("stop"); // at the first report after the start
    QTest::newRow("written whole") << false;
    QTest::newRow("stopped within it") << true;
}

// One question of 300,000 characters is nearly all the work: the share done moves while it is
// set, and a stop asked for then is heeded then, not after the whole text.
void TestNotebookPdf::progressWithinOneLongText()
{
    QFETCH(bool, stop);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    QString text;
    for (int i = 0; text.size() < 300000; ++i)
        text += QStringLiteral("第%1句：函数的最小值是多少？").arg(i);
    db.add(QStringLiteral("数学"), text, QStringLiteral("答"), std::nullopt, QStringLiteral("3"));
    auto opened = store::QuestionStore::open(db.settings());
    QVERIFY(opened.ok());
    auto figures = notebook::gather(*opened.value(), std::nullopt);
    QVERIFY(figures.ok());

    QTemporaryDir out;
    QVERIFY(out.isValid());
    notebook::NotebookRequest request;
    request.path = out.filePath(QStringLiteral("错题本.pdf"));
    request.date = QDate(2024, 3, 1);
    QList<int> shares;
    const auto written = notebook::writeNotebook(request, figures.value(), [&](int done) {
        shares.append(done);
        return !(stop && done > 0);
    });

    QVERIFY(!shares.isEmpty());
    QCOMPARE(shares.first(), 0);
    for (qsizetype i = 1; i < shares.size(); ++i)
        QVERIFY2(shares.at(i) >= shares.at(i - 1), qPrintable(QString::number(shares.at(i))));
    if (stop) {
        QVERIFY(!written.ok());
        QVERIFY2(written.error().message.startsWith(QStringLiteral("已取消")),
                 qPrintable(written.error().message));
        QCOMPARE(shares.size(), 2);
        QVERIFY2(shares.last() < 100, qPrintable(QString::number(shares.last())));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        return;
    }
    QVERIFY2(written.ok(), qPrintable(written.error().message));
    QCOMPARE(shares.last(), 1000);
    // Reports all along the text, not only at its start and its end.
    int within = 0;
    for (int share : shares)
        within += share > 0 && share < 1000 ? 1 : 0;
    QVERIFY2(within >= 20, qPrintable(QString::number(within)));
    QVERIFY(testsupport::withoutLayout(testsupport::PdfReader(request.path).text())
                .contains(testsupport::withoutLayout(text)));
}

QTEST_GUILESS_MAIN(TestNotebookPdf)
#include "tst_notebook_pdf.moc"
