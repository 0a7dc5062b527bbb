// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"
#include "learnerrole.h"

#include <QAction>

using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

// Q_DECLARE_METATYPE(Backend) lets QTest::addColumn<Backend> and QFETCH carry the backend through
// notOffered's data rows.
Q_DECLARE_METATYPE(Backend)

// 错题人数 in the editor's grid: offered in the header's right-click menu to the table's owner on
// a server, off until checked, and then how many learners' own counts mark each question.
class TestClassMarks : public QObject
{
    Q_OBJECT
private slots:
    void columnShowsTheClassMarks();
    void notOffered_data();
    void notOffered();
};

namespace {

// One row per learner and question, keyed by (学员, 编号). 学员 defaults to CURRENT_USER, so each server
// login's rows carry its own name. Deleting a question removes its rows. 标记次数 is TEXT, so a count
// such as "x" can be stored, and the test below relies on that.
const QString kOwnRecords = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS 学员题记录 (学员 TEXT NOT NULL DEFAULT CURRENT_USER, 编号 BIGINT "
    "NOT NULL REFERENCES 题 (编号) ON DELETE CASCADE, 自我备注 TEXT, 标记次数 TEXT, PRIMARY KEY "
    "(学员, 编号))");

// A right-click on the middle of the header's first column, picking `entry` when offered.
bool headerMenu(const EditorWindow &editor, const QString &entry)
{
    // The point is taken in the header's viewport coordinates: the first section's left edge plus
    // half its width, at half the header's height.
    QHeaderView *header = editor.grid()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(0) + header->sectionSize(0) / 2,
                    header->height() / 2);
    // The test treats the result as whether the entry was offered and picked: true when the menu
    // had `entry`, false when it did not.
    return editor.contextMenu(header->viewport(), at, entry);
}

} // namespace

void TestClassMarks::columnShowsTheClassMarks()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    // Only a server database is set up here, since the other case is covered by notOffered.
    TempDatabase db(Backend::Postgres);
    QVERIFY(db.isValid());
    // The owner's own count of the second question is nobody's mark in the class.
    const QList<qint64> numbers { db.add(QStringLiteral("数学"), QStringLiteral("一")),
                                  db.add(QStringLiteral("数学"), QStringLiteral("二"), QString(),
                                         std::nullopt, QStringLiteral("4")),
                                  db.add(QStringLiteral("语文"), QStringLiteral("三")) };
    QVERIFY(db.execute(kOwnRecords));
    const QString insert
        = QStringLiteral("INSERT INTO 学员题记录 (学员, 编号, 标记次数) VALUES (?, ?, ?)");
    // Worked counts for the expected column. Question 一 has zhang "1" and li "3", so it gets 2.
    // Question 二 has only zhang "0" plus the owner's own "4" from db.add, so it gets 0. Question 三
    // has li "x", so it gets 1.
    for (const auto &[learner, at, count] :
         { std::tuple { "zhang", 0, "1" }, std::tuple { "zhang", 1, "0" },
           std::tuple { "li", 0, "3" }, std::tuple { "li", 2, "x" } })
        QVERIFY(db.execute(
            insert, { QString::fromLatin1(learner), numbers[at], QString::fromLatin1(count) }));

    EditorWindow editor;
    QVERIFY(editor.start(db));
    // Three questions were added, so the grid shows three rows before any column is added.
    QCOMPARE(editor.rowCount(), 3);
    const int columns = editor.grid()->model()->columnCount();
    // The grid starts with exactly the model's fixed columns, so index `columns` is the first one
    // after them.
    QCOMPARE(columns, int(bankeditor::QuestionTableModel::ColumnCount));

    QVERIFY(headerMenu(editor, QStringLiteral("错题人数")));
    // The new column is not there at once, so QTRY_COMPARE polls until the count grows by one or
    // its timeout runs out.
    QTRY_COMPARE(editor.grid()->model()->columnCount(), columns + 1);
    QCOMPARE(editor.grid()->model()->headerData(columns, Qt::Horizontal).toString(),
             QStringLiteral("错题人数"));
    // The new column must be both present in the model and shown in the grid.
    QVERIFY(!editor.grid()->isColumnHidden(columns));
    const QStringList expected { QStringLiteral("2"), QStringLiteral("0"), QStringLiteral("1") };
    for (int i = 0; i < numbers.size(); ++i) {
        // Rows are found by question number rather than by insertion order, because the grid's row
        // order is not assumed to match the order of db.add.
        const int row = editor.editor->model()->rowOfNumber(numbers[i]);
        QVERIFY(row >= 0);
        QCOMPARE(editor.cell(row, columns), expected[i]);
    }
    // Turning the column on must not raise any information message.
    QVERIFY(editor.messages.informed.isEmpty());

    // Checked again: the column goes, and the grid is as it was.
    QVERIFY(headerMenu(editor, QStringLiteral("错题人数")));
    // Unchecking removes the column again, which is polled the same way as the adding.
    QTRY_COMPARE(editor.grid()->model()->columnCount(), columns);
}

void TestClassMarks::notOffered_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<bool>("asLearner");
    // The column is not offered for a file database, which is opened as its owner.
    QTest::newRow("file") << Backend::Sqlite << false;
    // The column is not offered for a server database opened under a learner login.
    QTest::newRow("a learner on a server") << Backend::Postgres << true;
}

void TestClassMarks::notOffered()
{
    QFETCH(Backend, backend);
    QFETCH(bool, asLearner);
    if (backend == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    TempDatabase db(backend);
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), QStringLiteral("一"), QString(), std::nullopt,
           QStringLiteral("2"));
    // The role is declared before `editor` so that it is destroyed after the editor, which was
    // started with its settings.
    std::unique_ptr<testsupport::LearnerRole> learner;
    EditorWindow editor;
    if (asLearner) {
        // The records table is created by the owner before the learner role connects.
        QVERIFY(db.execute(kOwnRecords));
        learner = std::make_unique<testsupport::LearnerRole>(db);
        QVERIFY(learner->isValid());
        QVERIFY(editor.start(learner->settings()));
    } else {
        QVERIFY(editor.start(db));
    }
    // The header menu must lack the entry.
    QVERIFY(!headerMenu(editor, QStringLiteral("错题人数")));
    // No action with this object name exists anywhere in the window.
    QVERIFY(!editor.window->findChild<QAction *>(QStringLiteral("classMarksAction")));
    // The grid keeps only the model's fixed columns.
    QCOMPARE(editor.grid()->model()->columnCount(),
             int(bankeditor::QuestionTableModel::ColumnCount));
}

QTEST_MAIN(TestClassMarks)
#include "tst_bankeditor_classmarks.moc"
