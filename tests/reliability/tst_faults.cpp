// SPDX-License-Identifier: GPL-3.0-or-later
#include "faultvfs.h"
#include "script.h"
#include "tablecheck.h"
#include "tempdatabase.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <functional>

using namespace reliability;
using testsupport::FaultVfs;
using testsupport::TempDatabase;

Q_DECLARE_METATYPE(testsupport::FaultVfs::Fault)

// Each store write meets a full disk or a failing drive at its n-th file operation, for every n
// the write makes: it must then report the failure, and leave every row as it was; a write it
// reports as done must be there for the next connection. Once the fault clears, the same store
// object works again.
class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faultedWrite_data();
    void faultedWrite();
    void faultedClose_data();
    void faultedClose();
    void cleanupTestCase();

private:
    FaultVfs *m_vfs = nullptr;
    TempDatabase m_template;
    int m_attempts = 0;
    int m_reportedFailed = 0;
    int m_landedDespiteFault = 0;
    int m_closes = 0;
};

namespace {

constexpr int kRows = 6;
constexpr int kBulkRows = 300; // more than the page cache holds: the bulk spills before commit
constexpr int kBulkFirstHandle = 1000;

// One store operation of the programs, and what it does to the table when it succeeds.
struct Write
{
    std::function<store::Status(store::QuestionStore &)> run;
    std::function<void(Model &)> apply;
};

Write writeNamed(const QString &name)
{
    const qint64 number = 2; // handle 1
    if (name == QStringLiteral("note"))
        return { [=](store::QuestionStore &db) {
                    return db.WriteNote(number, QStringLiteral("新备注"));
                },
                 [](Model &m) { m[1].note = QStringLiteral("新备注"); } };
    if (name == QStringLiteral("long note")) {
        // Long enough to need overflow pages of its own.
        const QString text = QString(20000, QChar(0x5b57));
        return { [=](store::QuestionStore &db) { return db.WriteNote(number, text); },
                 [=](Model &m) { m[1].note = text; } };
    }
    if (name == QStringLiteral("count"))
        return { [=](store::QuestionStore &db) {
                    return db.WriteCount(number, QStringLiteral("7"));
                },
                 [](Model &m) { m[1].count = QStringLiteral("7"); } };
    if (name == QStringLiteral("add"))
        return { [](store::QuestionStore &db) {
                    return db
                        .AddRow(QStringLiteral("新题库"),
                                questionFor(kRows, QStringLiteral("新题")),
                                QStringLiteral("新答案"))
                        .status();
                },
                 [](Model &m) {
                     m[kRows]
                         = ModelRow { QStringLiteral("新题库"),
                                      questionFor(kRows, QStringLiteral("新题")),
                                      QStringLiteral("新答案"), std::nullopt, QStringLiteral("0") };
                 } };
    if (name == QStringLiteral("modify"))
        return { [=](store::QuestionStore &db) {
                    return db.ModifyRow(number, QStringLiteral("改"),
                                        questionFor(1, QStringLiteral("改题")),
                                        QStringLiteral("改答"));
                },
                 [](Model &m) {
                     m[1].bank = QStringLiteral("改");
                     m[1].question = questionFor(1, QStringLiteral("改题"));
                     m[1].answer = QStringLiteral("改答");
                 } };
    if (name == QStringLiteral("delete"))
        return { [=](store::QuestionStore &db) { return db.DeleteRow(number); },
                 [](Model &m) { m.remove(1); } };
    // As quizbank's import does it: one transaction, the rows there read first.
    const QList<store::QuestionRow> bulk = importRows(kBulkFirstHandle, kBulkRows, 5);
    return { [=](store::QuestionStore &db) {
                return db.inTransaction([&]() -> store::Status {
                    if (auto existing = db.ListAllRows(); !existing.ok())
                        return existing.status();
                    for (const store::QuestionRow &row : bulk) {
                        if (auto inserted = db.insertRow(row, false); !inserted.ok())
                            return inserted.status();
                    }
                    return store::Status();
                });
            },
             [=](Model &m) {
                 for (const store::QuestionRow &row : bulk)
                     m.insert(handleOf(row.question), modelOf(row));
             } };
}

// A copy of the template database in a folder of its own, removed with the object.
struct Copy
{
    QTemporaryDir dir;
    store::ConnectionSettings settings;

    std::unique_ptr<store::QuestionStore> open() const
    {
        auto opened = store::QuestionStore::open(settings);
        return opened.ok() ? std::move(opened).value() : nullptr;
    }
};

std::unique_ptr<Copy> copyOf(const QString &file)
{
    auto copy = std::make_unique<Copy>();
    copy->settings.fileName = copy->dir.filePath(QStringLiteral("db.DLL"));
    if (!QFile::copy(file, copy->settings.fileName))
        return nullptr;
    return copy;
}

} // namespace

void TestFaults::initTestCase()
{
    m_vfs = FaultVfs::install();
    QVERIFY(m_vfs);
    m_vfs->skipSyncs(true);
    QVERIFY(m_template.isValid());
    auto db = m_template.open();
    QVERIFY(db);
    QVERIFY(addTemplateRows(*db, kRows).ok());
    db.reset();
    // Closed by its last connection, the file holds everything: no log to copy along.
    QVERIFY(!QFile::exists(m_template.settings().fileName + QStringLiteral("-wal")));
}

void TestFaults::faultedWrite_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<FaultVfs::Fault>("fault");
    QTest::addColumn<bool>("persistent");
    QTest::addColumn<QString>("reason"); // what the message must say

    const struct
    {
        const char *name;
        FaultVfs::Fault fault;
        const char *reason;
    } faults[] = {
        { "disk full", FaultVfs::Fault::DiskFull, "磁盘已满" },
        { "write error", FaultVfs::Fault::WriteError, "读写题库文件时出错" },
        { "sync error", FaultVfs::Fault::SyncError, "读写题库文件时出错" },
    };
    for (const char *write :
         { "note", "long note", "count", "add", "modify", "delete", "import" }) {
        for (const auto &f : faults) {
            for (const bool persistent : { false, true }) {
                QTest::addRow("%s, %s, %s", write, f.name, persistent ? "until cleared" : "once")
                    << QString::fromLatin1(write) << f.fault << persistent
                    << QString::fromUtf8(f.reason);
            }
        }
    }
}

void TestFaults::faultedWrite()
{
    QFETCH(QString, write);
    QFETCH(FaultVfs::Fault, fault);
    QFETCH(bool, persistent);
    QFETCH(QString, reason);
    const Write op = writeNamed(write);

    // How many file operations of the kind the write makes when nothing fails.
    int calls = 0;
    {
        auto tmp = copyOf(m_template.settings().fileName);
        QVERIFY(tmp);
        auto db = tmp->open();
        QVERIFY(db);
        m_vfs->arm(fault, INT_MAX, false);
        const store::Status status = op.run(*db);
        calls = m_vfs->callsSinceArm();
        m_vfs->disarm();
        QVERIFY2(status.ok(), qPrintable(status.error().text()));
    }
    QVERIFY2(calls > 0, "the write made no file operation of this kind: nothing would be tested");

    // Every n for short writes; for a long one the first few, the last few and some between.
    QList<int> nths;
    for (int n = 1; n <= calls; ++n) {
        if (calls <= 40 || n <= 4 || n > calls - 4 || n % (calls / 8) == 0)
            nths.append(n);
    }

    for (const int n : nths) {
        const QString at = QStringLiteral("fault at call %1 of %2").arg(n).arg(calls);
        auto tmp = copyOf(m_template.settings().fileName);
        QVERIFY(tmp);
        const TableState before = readTable(tmp->settings, true);
        QVERIFY2(before.problem.isEmpty(), qPrintable(before.problem));
        Model expected = before.rows;
        op.apply(expected);

        auto db = tmp->open();
        QVERIFY(db);
        m_vfs->arm(fault, n, persistent);
        const store::Status status = op.run(*db);
        const int injected = m_vfs->injectedSinceArm();
        m_vfs->disarm();
        ++m_attempts;
        QVERIFY2(injected > 0, qPrintable(at + QStringLiteral(": no fault was injected")));

        // What the next program to open the file sees.
        const TableState seen = readTable(tmp->settings, false);
        QVERIFY2(seen.problem.isEmpty(), qPrintable(at + QStringLiteral(": ") + seen.problem));
        if (status.ok()) {
            QVERIFY2(seen.rows == expected,
                     qPrintable(at + QStringLiteral(": reported done but ")
                                + differences(expected, seen.rows)));
            ++m_landedDespiteFault;
        } else {
            QVERIFY2(seen.rows == before.rows,
                     qPrintable(at + QStringLiteral(": reported failed but ")
                                + differences(before.rows, seen.rows)));
            QVERIFY2(status.error().message.contains(reason), qPrintable(status.error().text()));
            ++m_reportedFailed;

            // The fault has cleared: the same store object makes the write after all.
            const store::Status again = op.run(*db);
            QVERIFY2(again.ok(),
                     qPrintable(at + QStringLiteral(", then: ") + again.error().text()));
            const TableState redone = readTable(tmp->settings, false);
            QVERIFY2(redone.problem.isEmpty(), qPrintable(redone.problem));
            QVERIFY2(redone.rows == expected, qPrintable(differences(expected, redone.rows)));
        }
        // And the practice program's next keystroke is saved too.
        QVERIFY(db->WriteNote(1, QStringLiteral("之后")).ok());
        expected[0].note = QStringLiteral("之后");
        const TableState last = readTable(tmp->settings, false);
        QVERIFY2(last.problem.isEmpty(), qPrintable(last.problem));
        QVERIFY2(last.rows == expected, qPrintable(differences(expected, last.rows)));
    }
}

void TestFaults::faultedClose_data()
{
    QTest::addColumn<FaultVfs::Fault>("fault");
    QTest::newRow("disk full") << FaultVfs::Fault::DiskFull;
    QTest::newRow("write error") << FaultVfs::Fault::WriteError;
    QTest::newRow("sync error") << FaultVfs::Fault::SyncError;
}

// The last connection to close folds the log into the file. Writes reported done before must
// survive that step failing at any point: the log still holds them for the next program.
void TestFaults::faultedClose()
{
    QFETCH(FaultVfs::Fault, fault);
    const Write note = writeNamed(QStringLiteral("long note"));
    const Write add = writeNamed(QStringLiteral("add"));

    int calls = -1;
    for (int n = 0; calls < 0 || n <= calls; ++n) {
        auto tmp = copyOf(m_template.settings().fileName);
        QVERIFY(tmp);
        const TableState before = readTable(tmp->settings, true);
        QVERIFY2(before.problem.isEmpty(), qPrintable(before.problem));
        Model expected = before.rows;
        note.apply(expected);
        add.apply(expected);

        auto db = tmp->open();
        QVERIFY(db);
        QVERIFY(note.run(*db).ok());
        QVERIFY(add.run(*db).ok());
        // The first round only counts the calls that closing makes.
        m_vfs->arm(fault, n == 0 ? INT_MAX : n, true);
        db.reset();
        if (n == 0)
            calls = m_vfs->callsSinceArm();
        else
            ++m_closes;
        m_vfs->disarm();
        QVERIFY2(calls > 0, "closing made no file operation of this kind");

        const TableState seen = readTable(tmp->settings, false);
        QVERIFY2(seen.problem.isEmpty(), qPrintable(seen.problem));
        QVERIFY2(seen.rows == expected,
                 qPrintable(QStringLiteral("fault at call %1 of %2 while closing: %3")
                                .arg(n)
                                .arg(calls)
                                .arg(differences(expected, seen.rows))));
    }
}

void TestFaults::cleanupTestCase()
{
    qInfo("faults: %d faults injected; %d writes faulted: %d reported as failed with every row "
          "unchanged, %d reported done and found whole; %d closes faulted, every write kept",
          m_vfs ? m_vfs->injectedTotal() : 0, m_attempts, m_reportedFailed, m_landedDespiteFault,
          m_closes);
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
