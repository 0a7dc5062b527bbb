// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "store/questionstore.h"

#include <QTest>

using store::QuestionRow;
using store::RowBytes;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Reading every row as UTF-8, the editor's start-up read: the same rows ListAllRows() gives, on
// each backend.
class TestRowStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void sameRowsAsListAllRows();
    void stopsWhenAsked_data();
    void stopsWhenAsked();
    void isOneSnapshot();

private:
    static Backend backend()
    {
        QFETCH_GLOBAL(Backend, backend);
        return backend;
    }
};

namespace {

store::Text textOf(const std::optional<QByteArrayView> &bytes)
{
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QList<QuestionRow> streamed(store::QuestionStore &db, store::Status *status = nullptr)
{
    QList<QuestionRow> rows;
    const store::Status read = db.readAllRows([&](const RowBytes &row) {
        rows.append({ row.number, textOf(row.bank), textOf(row.question), textOf(row.answer),
                      textOf(row.note), textOf(row.count) });
        return true;
    });
    if (status)
        *status = read;
    return rows;
}

// `count` rows of bank 甲 in one transaction.
// `count` rows of bank 甲, each question `width` characters longer than its number.
bool fill(store::QuestionStore &db, int count, int width = 0)
{
    return db
        .inTransaction([&] {
            for (int i = 0; i < count; ++i) {
                auto added = db.AddRow(QStringLiteral("甲"),
                                       QStringLiteral("题%1").arg(i) + QString(width, u'长'), {});
                if (!added.ok())
                    return store::Status(added.error());
            }
            return store::Status();
        })
        .ok();
}

} // namespace

void TestRowStream::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

void TestRowStream::init()
{
    if (backend() == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

void TestRowStream::sameRowsAsListAllRows()
{
    TempDatabase tmp(backend());
    QVERIFY(tmp.isValid());
    // Missing values apart from empty ones, texts outside the BMP, line breaks, a long memo, and
    // more rows than the server hands over in one batch.
    tmp.add(QStringLiteral("单选题"), QStringLiteral("第一行\r\n第二行"), QStringLiteral("𠀀😀"),
            QStringLiteral("备注"), QStringLiteral("3"));
    tmp.add(QString(), QStringLiteral(""), QString(), std::nullopt, std::nullopt);
    QVERIFY(
        tmp.execute(QStringLiteral("UPDATE 题 SET 所属题库 = NULL, 答案 = NULL WHERE 题目 = ''")));
    tmp.add(QStringLiteral("简答题"), QString(300000, u'长'), QStringLiteral("答"));
    auto db = tmp.open();
    QVERIFY(db);
    QVERIFY(fill(*db, 12000));
    QVERIFY(db->DeleteRow(2 + 100).ok()); // a gap in the numbers

    store::Status status;
    const QList<QuestionRow> rows = streamed(*db, &status);
    QVERIFY2(status.ok(), qPrintable(status.error().text()));
    auto expected = db->ListAllRows();
    QVERIFY(expected.ok());
    QCOMPARE(rows.size(), 12002);
    QCOMPARE(rows, expected.value());
    QVERIFY(!rows.at(1).bank.has_value());
    QCOMPARE(rows.at(1).question, store::Text(QStringLiteral("")));
}

void TestRowStream::stopsWhenAsked_data()
{
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("alone") << false;
    QTest::newRow("in a transaction") << true;
}

// A stop is no error, and leaves the connection free for the next operation, a write included;
// inside a transaction the transaction goes on and commits.
void TestRowStream::stopsWhenAsked()
{
    QFETCH(bool, inTransaction);
    TempDatabase tmp(backend());
    auto db = tmp.open();
    QVERIFY(db);
    // Some 12 MB: far more than is on its way when the read stops.
    QVERIFY(fill(*db, 2000, 2000));
    int seen = 0;
    const auto readAndAdd = [&] {
        const store::Status read = db->readAllRows([&](const RowBytes &) { return ++seen < 5; });
        if (!read.ok())
            return read;
        return db->AddRow(QStringLiteral("甲"), QStringLiteral("后来的"), QString()).status();
    };
    const store::Status status = inTransaction ? db->inTransaction(readAndAdd) : readAndAdd();
    QVERIFY2(status.ok(), qPrintable(status.error().text()));
    QCOMPARE(seen, 5);
    QCOMPARE(streamed(*db).size(), 2001);
    QCOMPARE(tmp.open()->ListAllRows().value().size(), 2001);
}

void TestRowStream::isOneSnapshot()
{
    TempDatabase tmp(backend());
    auto reader = tmp.open();
    auto writer = tmp.open();
    QVERIFY(reader && writer);
    QVERIFY(fill(*writer, 10000));
    // Another program writes while the read is under way: the read sees the table as it was
    // when it began.
    int seen = 0;
    bool wrote = false;
    const store::Status read = reader->readAllRows([&](const RowBytes &row) {
        if (++seen == 1) {
            wrote = writer->AddRow(QStringLiteral("甲"), QStringLiteral("新"), QString()).ok()
                && writer->DeleteRow(row.number + 9000).ok();
        }
        return true;
    });
    QVERIFY(read.ok());
    QVERIFY(wrote);
    QCOMPARE(seen, 10000);
    QCOMPARE(streamed(*reader).size(), 10000); // one added, one deleted
}

QTEST_GUILESS_MAIN(TestRowStream)
#include "tst_rowstream.moc"
