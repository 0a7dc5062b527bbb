// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "bankimport/csvwriter.h"
#include "bankimport/exporter.h"
#include "bankimport/filekind.h"
#include "bankimport/importer.h"
#include "bankimport/importsource.h"
#include "bankimport/workbookwriter.h"

#include "store/questionstore.h"

#include <QFile>
#include <QTest>

#include <functional>

using store::QuestionRow;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// The export as the store's rows stream through it, on each backend: what it writes reads back
// exactly, the file is one snapshot of a table that changes meanwhile, and texts that are no
// UTF-8 come out as the store reads them.
class TestImportExport : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void oneSnapshotWhileTheTableChanges_data();
    void oneSnapshotWhileTheTableChanges();
    void textsAsTheStoreReadsThem_data();
    void textsAsTheStoreReadsThem();
};

namespace {

enum class Format { Csv, Tsv, Xlsx };

std::unique_ptr<ExportWriter> writerFor(const QString &path, Format format)
{
    if (format == Format::Xlsx)
        return std::make_unique<WorkbookWriter>(path);
    return std::make_unique<CsvWriter>(
        path, format == Format::Tsv ? CsvWriter::Format::Tsv : CsvWriter::Format::Csv);
}

// A teacher's banks with every kind of text the columns may hold: several banks, the unnamed one
// both missing and empty, missing and empty texts, quotes, line breaks of every kind, characters
// outside the BMP, texts that look like formulas, numbers or escapes, long texts, counts that are
// no number. Numbers with gaps, as deletions leave them.
QList<QuestionRow> teachersRows(int count)
{
    const store::Text banks[]
        = { QStringLiteral("数学"), QStringLiteral("英语"),          std::nullopt,
            QStringLiteral(""),     QStringLiteral("𠀀 古诗\"词\""), QStringLiteral("History") };
    const QString phrases[] = { QStringLiteral("下列关于函数的极限，正确的是"),
                                QStringLiteral("第一行\r\n第二行 \"引号\""),
                                QStringLiteral("=1+1"),
                                QStringLiteral("007"),
                                QStringLiteral("_x0041_ <b>&amp;</b>"),
                                QStringLiteral("\t开头的制表符与结尾的空格  "),
                                QStringLiteral("😀𪚥 outside the BMP"),
                                QStringLiteral("a\rb\nc") };
    QList<QuestionRow> rows;
    for (int i = 0; i < count; ++i) {
        QuestionRow row;
        row.number = 1 + qint64(i) * 3;
        row.bank = banks[i % std::size(banks)];
        row.question = QStringLiteral("第%1题：").arg(i + 1) + phrases[i % std::size(phrases)];
        if (i % 13 == 5)
            row.question = std::nullopt;
        else if (i % 11 == 4)
            row.question = QStringLiteral("");
        row.answer = phrases[(i / 3) % std::size(phrases)];
        if (i % 997 == 3)
            row.answer = QStringLiteral("长").repeated(20000);
        if (i % 5 == 0)
            row.note = QStringLiteral("记住第%1个要点").arg(i % 7);
        else if (i % 17 == 1)
            row.note = QStringLiteral("");
        row.count = i % 7 == 0 ? QStringLiteral("2") : QStringLiteral("0");
        if (i % 19 == 2)
            row.count = std::nullopt;
        else if (i % 29 == 3)
            row.count = QStringLiteral("x");
        rows << row;
    }
    return rows;
}

bool fill(store::QuestionStore &db, const QList<QuestionRow> &rows)
{
    return db
        .importRows(false,
                    [&rows](store::RowImport &target) {
                        for (const QuestionRow &row : rows) {
                            if (store::Status s = target.add(row); !s.ok())
                                return s;
                        }
                        return store::Status();
                    })
        .ok();
}

// The rows of an exported file, imported as `quizbank import` imports it into a new database.
QList<QuestionRow> importedRows(const QString &path)
{
    TempDatabase into;
    auto input = InputFile::open(path, false);
    if (!input.ok())
        return {};
    auto source = rowSourceFor(*input.value());
    if (!source.ok())
        return {};
    auto db = into.open();
    Importer importer(*db);
    const auto counts = importer.run(*source.value());
    if (!counts.ok()) {
        qWarning("%s", qPrintable(counts.error().text()));
        return {};
    }
    return db->ListAllRows().value();
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hands every row on, and makes `change` once the first row is in.
class ChangingMeanwhile final : public ExportWriter
{
public:
    ChangingMeanwhile(ExportWriter &writer, std::function<void()> change)
        : m_writer(writer)
        , m_change(std::move(change))
    {
    }

    store::Status add(const store::RowBytes &row) override
    {
        if (m_change)
            std::exchange(m_change, nullptr)();
        return m_writer.add(row);
    }
    store::Status finish() override { return m_writer.finish(); }

private:
    ExportWriter &m_writer;
    std::function<void()> m_change;
};

void addColumns()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<Format>("format");
}

void addRows(const char *what)
{
    for (const Backend backend : { Backend::Sqlite, Backend::Postgres }) {
        for (const auto &[format, name] :
             { std::pair { Format::Csv, "CSV" }, std::pair { Format::Tsv, "TSV" },
               std::pair { Format::Xlsx, "xlsx" } }) {
            QTest::addRow("%s, %s, %s", what, name,
                          backend == Backend::Sqlite ? "SQLite" : "server")
                << backend << format;
        }
    }
}

#define NEEDS_SERVER(backend)                                                                      \
    do {                                                                                           \
        if ((backend) == Backend::Postgres && !TestServer::available())                            \
            QSKIP("no PostgreSQL test server (scripts/test starts one)");                          \
    } while (false)

} // namespace

Q_DECLARE_METATYPE(Format)

void TestImportExport::roundTrip_data()
{
    addColumns();
    addRows("20,000 questions");
}

// Exported, imported into a new database and exported again: the same rows, numbers and missing
// values kept, and for a sheet the very same bytes.
void TestImportExport::roundTrip()
{
    QFETCH(Backend, backend);
    QFETCH(Format, format);
    NEEDS_SERVER(backend);
    TempDatabase tmp(backend);
    QVERIFY(tmp.isValid());
    auto db = tmp.open();
    QVERIFY(db);
    QVERIFY(fill(*db, teachersRows(20000)));
    const QList<QuestionRow> rows = db->ListAllRows().value();
    QCOMPARE(rows.size(), 20000);

    const QString first = tmp.dir() + QStringLiteral("/first.out");
    auto writer = writerFor(first, format);
    const auto written = exportRows(*db, std::nullopt, *writer);
    QVERIFY2(written.ok(), qPrintable(written.error().text()));
    QCOMPARE(written.value(), 20000);
    QCOMPARE(importedRows(first), rows);

    if (format == Format::Xlsx)
        return; // a workbook holds the moment it was written
    TempDatabase again;
    auto copy = again.open();
    QVERIFY(copy);
    QVERIFY(fill(*copy, rows));
    const QString second = tmp.dir() + QStringLiteral("/second.out");
    auto secondWriter = writerFor(second, format);
    QVERIFY(exportRows(*copy, std::nullopt, *secondWriter).ok());
    QCOMPARE(bytesOf(second), bytesOf(first));
}

void TestImportExport::oneSnapshotWhileTheTableChanges_data()
{
    addColumns();
    addRows("rows written, deleted and added during the export");
}

// Another program writes while the export runs: the file holds the table as it was when the
// export began, every row whole.
void TestImportExport::oneSnapshotWhileTheTableChanges()
{
    QFETCH(Backend, backend);
    QFETCH(Format, format);
    NEEDS_SERVER(backend);
    TempDatabase tmp(backend);
    QVERIFY(tmp.isValid());
    auto db = tmp.open();
    auto other = tmp.open();
    QVERIFY(db && other);
    QVERIFY(fill(*db, teachersRows(3000)));
    const QList<QuestionRow> before = db->ListAllRows().value();

    const QString path = tmp.dir() + QStringLiteral("/out.file");
    auto writer = writerFor(path, format);
    bool changed = false;
    ChangingMeanwhile changing(*writer, [&] {
        changed = other->WriteNote(before[1500].number, QStringLiteral("新写的备注")).ok()
            && other->DeleteRow(before.last().number).ok()
            && other
                   ->AddRow(QStringLiteral("数学"), QStringLiteral("新题"),
                            QStringLiteral("新答案"))
                   .ok()
            && other
                   ->ModifyRow(before[2].number, QStringLiteral("英语"), QStringLiteral("改过"),
                               QStringLiteral("改过"))
                   .ok();
    });
    const auto written = exportRows(*db, std::nullopt, changing);
    QVERIFY2(written.ok(), qPrintable(written.error().text()));
    QVERIFY(changed);
    QVERIFY(db->ListAllRows().value() != before);
    QCOMPARE(written.value(), before.size());
    QCOMPARE(importedRows(path), before);
}

void TestImportExport::textsAsTheStoreReadsThem_data()
{
    QTest::addColumn<Format>("format");
    QTest::newRow("CSV") << Format::Csv;
    QTest::newRow("xlsx") << Format::Xlsx;
}

// A file made by another tool may hold bytes that are no UTF-8 (the sqlite3 shell imports a GBK
// sheet as it is). The export writes what ListAllRows() reads of them, as it did when it
// exported from those rows, so that import reads back the same; and a bank so named is found.
void TestImportExport::textsAsTheStoreReadsThem()
{
    QFETCH(Format, format);
    TempDatabase tmp;
    QVERIFY(tmp.isValid());
    const char *const stored[] = {
        "E4B8AD80E69687", // a continuation byte alone, between two characters
        "D6D0CEC4", // GBK
        "E4B8", // a character cut short
        "C080", // an over-long NUL
        "EDA080", // a surrogate
        "EFBFBE", // U+FFFE
        "F4908080", // beyond U+10FFFF
        "F0908080808080", // a character followed by more continuation bytes
        "FE41FF", // bytes no UTF-8 has
        "41E4B8ADF09F9880", // plain UTF-8, for comparison
    };
    for (const char *bytes : stored) {
        const qint64 number = tmp.add(QStringLiteral("b"), QStringLiteral("q"));
        QVERIFY(number > 0);
        QVERIFY(tmp.execute(
            QStringLiteral("UPDATE 题 SET 所属题库 = CAST(X'%1' AS TEXT), 题目 = CAST(X'%1' AS "
                           "TEXT), 自我备注 = CAST(X'%1' AS TEXT) WHERE 编号 = ?")
                .arg(QLatin1String(bytes)),
            { number }));
    }
    auto db = tmp.open();
    QVERIFY(db);
    const QList<QuestionRow> rows = db->ListAllRows().value();
    QCOMPARE(rows.size(), qsizetype(std::size(stored)));

    const QString path = tmp.dir() + QStringLiteral("/out.file");
    auto writer = writerFor(path, format);
    const auto written = exportRows(*db, std::nullopt, *writer);
    QVERIFY2(written.ok(), qPrintable(written.error().text()));
    QCOMPARE(importedRows(path), rows);

    // One bank, named as the store reads it.
    const QString onePath = tmp.dir() + QStringLiteral("/one.file");
    auto oneWriter = writerFor(onePath, format);
    const auto one = exportRows(*db, rows[0].bank, *oneWriter);
    QVERIFY2(one.ok(), qPrintable(one.error().text()));
    QCOMPARE(importedRows(onePath), QList<QuestionRow> { rows[0] });
}

QTEST_GUILESS_MAIN(TestImportExport)
#include "tst_import_export.moc"
