// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "script.h"
#include "tablecheck.h"
#include "tempdatabase.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace reliability;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Four processes write to one database at once, as the practice program, the editor and
// quizbank's import do: two drills write notes and counts, the editor modifies the same rows and
// adds, modifies and deletes its own, and an import adds bulks in one transaction each. No write
// may fail, not even with "database is locked", and at the end every one of them is there.
class TestLoad : public QObject
{
    Q_OBJECT

private slots:
    void fourWriters_data();
    void fourWriters();
    void cleanupTestCase();

private:
    int m_writes = 0;
    int m_runs = 0;
};

namespace {

constexpr int kSharedRows = 60;
constexpr int kEditorHandles = 200000;
constexpr int kImportHandles = 300000;

} // namespace

void TestLoad::fourWriters_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<int>("drillWrites"); // each of two drills
    QTest::addColumn<int>("editorWrites");
    QTest::addColumn<int>("bulks");
    QTest::addColumn<int>("bulkRows");
    QTest::newRow("sqlite") << Backend::Sqlite << 1500 << 800 << 6 << 200;
    QTest::newRow("postgresql") << Backend::Postgres << 1500 << 800 << 6 << 200;
}

void TestLoad::fourWriters()
{
    QFETCH(Backend, backend);
    QFETCH(int, drillWrites);
    QFETCH(int, editorWrites);
    QFETCH(int, bulks);
    QFETCH(int, bulkRows);
    if (backend == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");

    TempDatabase tmp(backend);
    QVERIFY(tmp.isValid());
    const Model shared = templateRows(kSharedRows);
    {
        auto db = tmp.open();
        QVERIFY(db);
        QVERIFY(addTemplateRows(*db, kSharedRows).ok());
    }
    const QString target
        = backend == Backend::Sqlite ? tmp.settings().fileName : tmp.writeSettingsFile(tmp.dir());
    const quint64 seed = 42;
    const int half = kSharedRows / 2;

    std::vector<std::unique_ptr<ChildProcess>> children;
    auto start = [&](const QStringList &args) {
        children.push_back(std::make_unique<ChildProcess>(args));
    };
    start({ QStringLiteral("drill"), target, QString::number(seed), QString::number(drillWrites),
            QStringLiteral("0"), QString::number(half) });
    start({ QStringLiteral("drill"), target, QString::number(seed + 1),
            QString::number(drillWrites), QString::number(half), QString::number(half) });
    start({ QStringLiteral("editor"), target, QString::number(seed + 2),
            QString::number(editorWrites), QString::number(kSharedRows),
            QString::number(kEditorHandles) });
    start({ QStringLiteral("import"), target, QString::number(seed + 3), QString::number(bulks),
            QString::number(bulkRows), QString::number(kImportHandles) });
    for (auto &child : children) {
        QVERIFY2(child->finish(), "a writer did not finish");
        QVERIFY2(child->exitedCleanly() && child->errors().isEmpty(), child->errors().constData());
        QVERIFY(child->reported("done"));
    }
    QCOMPARE(children[0]->writesReported(), drillWrites);
    QCOMPARE(children[1]->writesReported(), drillWrites);
    QCOMPARE(children[2]->writesReported(), editorWrites);

    // Replay each writer's script. The drills own the notes and counts of the shared rows, the
    // editor their other columns and its own rows.
    Model firstHalf, secondHalf;
    for (auto it = shared.cbegin(); it != shared.cend(); ++it)
        (it.key() < half ? firstHalf : secondHalf).insert(it.key(), it.value());
    Script drillA(seed, firstHalf, Script::drill(), 0, 0);
    Script drillB(seed + 1, secondHalf, Script::drill(), 0, 0);
    Script editor(seed + 2, shared, Script::editor(), kEditorHandles, kEditorHandles);
    for (int i = 0; i < drillWrites; ++i) {
        drillA.next();
        drillB.next();
    }
    for (int i = 0; i < editorWrites; ++i)
        editor.next();

    Model expected = editor.rows();
    for (const Model *drill : { &drillA.rows(), &drillB.rows() }) {
        for (auto it = drill->cbegin(); it != drill->cend(); ++it) {
            expected[it.key()].note = it->note;
            expected[it.key()].count = it->count;
        }
    }
    for (int bulk = 0; bulk < bulks; ++bulk) {
        for (const store::QuestionRow &row :
             importRows(kImportHandles + bulk * bulkRows, bulkRows, seed + 3 + quint64(bulk)))
            expected.insert(handleOf(row.question), modelOf(row));
    }

    const TableState state = readTable(tmp.settings(), false);
    QVERIFY2(state.problem.isEmpty(), qPrintable(state.problem));
    QVERIFY2(state.rows == expected, qPrintable(differences(expected, state.rows)));
    m_writes += 2 * drillWrites + editorWrites + bulks * bulkRows;
    ++m_runs;
}

void TestLoad::cleanupTestCase()
{
    qInfo("load: %d runs of four writers at once, %d writes, every one reported done and found, "
          "none refused as locked",
          m_runs, m_writes);
}

QTEST_GUILESS_MAIN(TestLoad)
#include "tst_load.moc"
