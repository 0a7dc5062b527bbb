// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include "bankeditor/recordeditor.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

using bankeditor::RecordEditor;
using store::QuestionRow;

namespace {
// On failure this logs the store's error text and returns null, so the caller's QVERIFY(editor)
// fails with the cause in the log.
std::unique_ptr<RecordEditor> startEditor(const testsupport::TempDatabase &db)
{
    auto opened = RecordEditor::open(db.settings());
    if (!opened.ok()) {
        qWarning("%s", qPrintable(opened.error().text()));
        return nullptr;
    }
    return std::move(opened).value();
}

// Reads through a new connection each time. A failed read gives an empty list, which then fails
// the comparison instead of dereferencing a bad result.
QList<QuestionRow> stored(const testsupport::TempDatabase &db)
{
    auto rows = db.open()->ListAllRows();
    return rows.ok() ? rows.value() : QList<QuestionRow>();
}
} // namespace

// The editor's rules without a window: the snapshot, the current row, and what each operation
// does to the store and to the grid.
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void loadsEveryRowOnceAsSnapshot();
    void addShowsRowAndMakesItCurrent();
    void textsSurviveIntact_data();
    void textsSurviveIntact();
    void modifyWritesOnlyThreeColumns();
    void currentRowAfterDelete_data();
    void currentRowAfterDelete();
    void withoutCurrentRowNothingIsWritten();
    void rowDeletedElsewhere_data();
    void rowDeletedElsewhere();
    void failedWritesLoseNothing_data();
    void failedWritesLoseNothing();
    void lockedDatabaseLosesNothing();
};

void TestRecords::loadsEveryRowOnceAsSnapshot()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const qint64 first
        = db.add(QStringLiteral("单选题"), QStringLiteral("一"), QStringLiteral("甲"));
    // This row has no bank, no answer and a missing count, so the snapshot must keep missing
    // values apart from empty ones.
    const qint64 second
        = db.add(QString(), QStringLiteral("二"), QString(), QStringLiteral("备注"), std::nullopt);
    auto editor = startEditor(db);
    QVERIFY(editor);
    QCOMPARE(editor->model()->rows(), stored(db));
    // After loading, the first row is current.
    QCOMPARE(editor->currentRow(), 0);
    QCOMPARE(editor->currentRecord()->number, first);

    // Another program's writes do not show until the next start.
    QVERIFY(db.open()->WriteNote(second, QStringLiteral("新备注")).ok());
    db.add(QStringLiteral("多选题"), QStringLiteral("三"));
    QCOMPARE(editor->model()->rowCount(), 2);
    QCOMPARE(editor->model()->rowAt(1).note, store::Text(QStringLiteral("备注")));
    // A new start reads all three rows and the new note.
    auto restarted = startEditor(db);
    QCOMPARE(restarted->model()->rowCount(), 3);
    QCOMPARE(restarted->model()->rowAt(1).note, store::Text(QStringLiteral("新备注")));
}

void TestRecords::addShowsRowAndMakesItCurrent()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("旧"));
    auto editor = startEditor(db);
    QVERIFY(editor);
    // Created after start, so only the change made by add is counted.
    QSignalSpy moved(editor.get(), &RecordEditor::currentRowChanged);

    // The new row is appended after the one already there. It lands at index 1, becomes current
    // with exactly one signal carrying 1, and the indicator follows it.
    QVERIFY(editor->add(QStringLiteral("单选题"), QStringLiteral("问"), QStringLiteral("答")).ok());
    QCOMPARE(editor->model()->rowCount(), 2);
    QCOMPARE(editor->currentRow(), 1);
    QCOMPARE(moved.size(), 1);
    QCOMPARE(moved.first().first().toInt(), 1);
    QCOMPARE(editor->model()->indicatorRow(), 1);

    const QList<QuestionRow> rows = stored(db);
    QCOMPARE(rows.size(), 2);
    const QuestionRow &added = rows.last();
    QCOMPARE(added.bank, store::Text(QStringLiteral("单选题")));
    // A stored new row has count "0" and a missing note, not empty text.
    QCOMPARE(added.count, store::Text(QStringLiteral("0")));
    QCOMPARE(added.note, store::Text());
    // What the grid shows is what is stored, number included.
    QCOMPARE(editor->model()->rowAt(1), added);
}

void TestRecords::textsSurviveIntact_data()
{
    QTest::addColumn<QString>("bank");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("answer");

    // A null QString for bank and answer, with a non-blank question.
    QTest::newRow("empty bank and answer") << QString() << QStringLiteral("问") << QString();
    // Quotes and SQL-looking text must be stored and shown as plain text.
    QTest::newRow("quotes") << QStringLiteral("it's") << QStringLiteral("\"题\"; DROP TABLE 题; --")
                            << QStringLiteral("'');--");
    QTest::newRow("multi-line") << QStringLiteral("简答题") << QStringLiteral("一\n二\n三")
                                << QStringLiteral("甲\r\n乙\n\n丙\n");
    // Characters outside the BMP take two UTF-16 units each, and combining or zero-width
    // characters must not be dropped or split.
    QTest::newRow("emoji and outside the BMP")
        << QStringLiteral("😀题库") << QStringLiteral("𠀀𪚥 and 🀄")
        << QStringLiteral("\u200b\u0301 zero-width 👩‍👩‍👧");
    // 512 × 1024 characters, each two bytes in UTF-16, make exactly 1 MiB of answer text.
    QTest::newRow("1 MB answer") << QStringLiteral("填空题") << QStringLiteral("长")
                                 << QString(512 * 1024, QChar(u'答'));
}

void TestRecords::textsSurviveIntact()
{
    QFETCH(QString, bank);
    QFETCH(QString, question);
    QFETCH(QString, answer);
    testsupport::TempDatabase db;
    auto editor = startEditor(db);
    QVERIFY(editor);

    QVERIFY(editor->add(bank, question, answer).ok());
    // Grid columns 0, 2 and 3 show bank, question and answer exactly as given.
    QCOMPARE(editor->model()->index(0, 0).data().toString(), bank);
    QCOMPARE(editor->model()->index(0, 2).data().toString(), question);
    QCOMPARE(editor->model()->index(0, 3).data().toString(), answer);

    // Modified texts too, read back by a new start (bank and answer swapped: a question is
    // never blank).
    QVERIFY(editor->modify(answer, question, bank).ok());
    auto restarted = startEditor(db);
    const QuestionRow row = restarted->model()->rowAt(0);
    QCOMPARE(store::orEmpty(row.bank), answer);
    QCOMPARE(store::orEmpty(row.question), question);
    QCOMPARE(store::orEmpty(row.answer), bank);
}

void TestRecords::modifyWritesOnlyThreeColumns()
{
    testsupport::TempDatabase db;
    // The note and count are set so the test can see that modify leaves them alone.
    const qint64 number
        = db.add(QStringLiteral("题库1"), QStringLiteral("问"), QStringLiteral("答"),
                 QStringLiteral("旧备注"), QStringLiteral("1"));
    const qint64 other = db.add(QStringLiteral("题库1"), QStringLiteral("别的"));
    auto editor = startEditor(db);
    QVERIFY(editor);

    // The practice program writes while the editor runs on its old copy.
    auto practice = db.open();
    // These run after the editor read its copy, so the editor's row holds the old note and count.
    QVERIFY(practice->WriteNote(number, QStringLiteral("练习时写的备注")).ok());
    QVERIFY(practice->WriteCount(number, QStringLiteral("5")).ok());

    editor->setCurrentRow(0);
    QVERIFY(editor->modify(QStringLiteral("题库2"), QStringLiteral("新问"), QStringLiteral("新答"))
                .ok());
    const auto row = practice->FetchQuestion(number);
    QVERIFY(row.ok() && row.value());
    // Question and answer are replaced, while note and count stay as the practice program wrote
    // them. So modify writes only bank, question and answer.
    QCOMPARE(row.value()->question, store::Text(QStringLiteral("新问")));
    QCOMPARE(row.value()->answer, store::Text(QStringLiteral("新答")));
    QCOMPARE(row.value()->note, store::Text(QStringLiteral("练习时写的备注")));
    QCOMPARE(row.value()->count, store::Text(QStringLiteral("5")));
    QCOMPARE(stored(db).at(0).bank, store::Text(QStringLiteral("题库2")));
    // The other row keeps both its text and its number.
    QCOMPARE(stored(db).at(1).question, store::Text(QStringLiteral("别的")));
    QCOMPARE(stored(db).at(1).number, other);

    // The grid shows the new texts beside the note it read at start-up.
    const QuestionRow shown = editor->model()->rowAt(0);
    QCOMPARE(shown.bank, store::Text(QStringLiteral("题库2")));
    QCOMPARE(shown.answer, store::Text(QStringLiteral("新答")));
    // The grid keeps the note "旧备注" and count "1" it read at start-up; modify does not read them
    // again.
    QCOMPARE(shown.note, store::Text(QStringLiteral("旧备注")));
    QCOMPARE(shown.count, store::Text(QStringLiteral("1")));
    QCOMPARE(editor->currentRow(), 0);
}

void TestRecords::currentRowAfterDelete_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<int>("current"); // afterwards

    // Trace: deleting index 0 of three makes the former row 1, now at 0, current. Deleting the
    // middle keeps index 1, which now holds the old third row. Deleting the last moves to the new
    // last, index 1. Deleting the only row leaves none, -1.
    QTest::newRow("first of three") << 3 << 0 << 0;
    QTest::newRow("middle of three") << 3 << 1 << 1;
    QTest::newRow("last of three") << 3 << 2 << 1;
    QTest::newRow("the only row") << 1 << 0 << -1;
}

void TestRecords::currentRowAfterDelete()
{
    QFETCH(int, rows);
    QFETCH(int, deleted);
    QFETCH(int, current);
    testsupport::TempDatabase db;
    QList<qint64> numbers;
    for (int i = 0; i < rows; ++i)
        numbers.append(db.add(QStringLiteral("题库1"), QString::number(i)));
    auto editor = startEditor(db);
    QVERIFY(editor);
    editor->setCurrentRow(deleted);
    // Created after setCurrentRow, so only remove's change counts. Exactly one signal is expected
    // even when the index itself stays 1.
    QSignalSpy moved(editor.get(), &RecordEditor::currentRowChanged);

    QVERIFY(editor->remove().ok());
    numbers.removeAt(deleted);
    QCOMPARE(editor->currentRow(), current);
    QCOMPARE(moved.size(), 1);
    QCOMPARE(editor->model()->indicatorRow(), current);
    QList<qint64> shown;
    for (const QuestionRow &row : editor->model()->rows())
        shown.append(row.number);
    // The remaining numbers keep their order, and the grid equals the store.
    QCOMPARE(shown, numbers);
    QCOMPARE(stored(db), editor->model()->rows());
}

void TestRecords::withoutCurrentRowNothingIsWritten()
{
    testsupport::TempDatabase db;
    auto editor = startEditor(db);
    QVERIFY(editor);
    // With an empty table there is no current row, and currentRecord() is empty.
    QCOMPARE(editor->currentRow(), -1);
    QVERIFY(!editor->currentRecord());

    const store::Status modified
        = editor->modify(QStringLiteral("a"), QStringLiteral("b"), QString());
    QVERIFY(!modified.ok());
    // The refusal carries a non-empty message.
    QVERIFY(!modified.error().message.isEmpty());
    QVERIFY(!editor->remove().ok());
    QCOMPARE(editor->model()->rowCount(), 0);
    QVERIFY(stored(db).isEmpty());
}

void TestRecords::rowDeletedElsewhere_data()
{
    QTest::addColumn<bool>("modify"); // else delete
    QTest::newRow("modify") << true;
    QTest::newRow("delete") << false;
}

void TestRecords::rowDeletedElsewhere()
{
    QFETCH(bool, modify);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"));
    const qint64 gone = db.add(QStringLiteral("题库1"), QStringLiteral("二"));
    db.add(QStringLiteral("题库1"), QStringLiteral("三"));
    auto editor = startEditor(db);
    QVERIFY(editor);
    // The middle row is deleted behind the editor, which still shows three rows, and then made
    // current.
    QVERIFY(db.open()->DeleteRow(gone).ok());
    editor->setCurrentRow(1);

    const store::Status status = modify
        ? editor->modify(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"))
        : editor->remove();
    QVERIFY(!status.ok());
    // Both operations report NotFound.
    QCOMPARE(status.error().kind, store::Error::Kind::NotFound);
    // Nothing came back to life, and the grid no longer shows what is not stored.
    QCOMPARE(stored(db).size(), 2);
    // Three rows were shown and two are stored. Afterwards the grid shows the two, and current
    // index 1 now holds "三".
    QCOMPARE(editor->model()->rows(), stored(db));
    QCOMPARE(editor->currentRow(), 1);
}

void TestRecords::failedWritesLoseNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::newRow("add") << QStringLiteral("add");
    QTest::newRow("modify") << QStringLiteral("modify");
    QTest::newRow("delete") << QStringLiteral("delete");
}

void TestRecords::failedWritesLoseNothing()
{
    QFETCH(QString, operation);
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    db.add(QStringLiteral("题库2"), QStringLiteral("二"), QStringLiteral("乙"));
    auto editor = startEditor(db);
    QVERIFY(editor);
    editor->setCurrentRow(1);
    const QList<QuestionRow> before = stored(db);
    // Writes fail until failWrites(false). The kind must differ from NotFound, so these failures
    // are not mistaken for a vanished row.
    QVERIFY(db.failWrites());

    store::Status status;
    if (operation == QLatin1String("add"))
        status = editor->add(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"));
    else if (operation == QLatin1String("modify"))
        status = editor->modify(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"));
    else
        status = editor->remove();
    QVERIFY(!status.ok());
    QVERIFY(status.error().kind != store::Error::Kind::NotFound);

    QVERIFY(db.failWrites(false));
    QCOMPARE(stored(db), before);
    QCOMPARE(editor->model()->rows(), before);
    // Store, grid and current row are all as before the failed write.
    QCOMPARE(editor->currentRow(), 1);
}

void TestRecords::lockedDatabaseLosesNothing()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"));
    auto editor = startEditor(db);
    QVERIFY(editor);
    const QList<QuestionRow> before = stored(db);

    // Another program holds the write lock for longer than the store waits.
    {
        // A second, named connection on the same file. The name lets removeDatabase drop it after
        // the block, once the QSqlDatabase and QSqlQuery objects using it are gone.
        QSqlDatabase other
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        other.setDatabaseName(db.path());
        QVERIFY(other.open());
        QSqlQuery lock(other);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, and the UPDATE keeps an uncommitted
        // change under it.
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QVERIFY(lock.exec(QStringLiteral("UPDATE 题 SET 答案 = '锁住时写的'")));

        const store::Status status
            = editor->modify(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z"));
        QVERIFY(!status.ok());
        // A lock held past the store's wait is reported as Busy, not as a general failure.
        QCOMPARE(status.error().kind, store::Error::Kind::Busy);
        // ROLLBACK drops the other connection's change, so the stored rows still equal `before`.
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));

    QCOMPARE(stored(db), before);
    QCOMPARE(editor->model()->rows(), before);
    // Once the lock is gone, the same change goes through.
    QVERIFY(editor->modify(QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")).ok());
    QCOMPARE(stored(db).first().question, store::Text(QStringLiteral("y")));
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_bankeditor_records.moc"
