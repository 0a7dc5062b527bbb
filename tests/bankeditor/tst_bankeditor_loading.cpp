// SPDX-License-Identifier: GPL-3.0-or-later
// The editor as the program starts it: the window on screen first, the rows read behind it.
#include "editorwindow.h"

#include <QFile>
#include <QSignalSpy>

using bankeditor::QuestionTableModel;
using testsupport::Backend;
using testsupport::TempDatabase;
using testsupport::TestServer;

class TestLoading : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase_data();
    void init();
    void rowsArriveBehindTheWindow();
    void addWhileReadingShowsOnce();
    void orderChosenWhileReadingCoversEveryRow();
    void failedReadEndsTheEditor();

private:
    static Backend backend()
    {
        QFETCH_GLOBAL(Backend, backend);
        return backend;
    }
    // `count` rows in four banks, written in one transaction.
    static bool fill(const TempDatabase &db, int count);
};

void TestLoading::initTestCase_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::newRow("sqlite") << Backend::Sqlite;
    QTest::newRow("postgresql") << Backend::Postgres;
}

void TestLoading::init()
{
    if (backend() == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
}

bool TestLoading::fill(const TempDatabase &db, int count)
{
    auto store = db.open();
    return store
        && store
               ->inTransaction([&] {
                   for (int i = 0; i < count; ++i) {
                       auto added = store->AddRow(QStringLiteral("题库%1").arg(i % 4),
                                                  QStringLiteral("第%1题").arg(i + 1),
                                                  QStringLiteral("答案"));
                       if (!added.ok())
                           return store::Status(added.error());
                   }
                   return store::Status();
               })
               .ok();
}

void TestLoading::rowsArriveBehindTheWindow()
{
    TempDatabase db(backend());
    QVERIFY(fill(db, 40000));
    EditorWindow e;
    QVERIFY(e.startLoading(db));
    QSignalSpy progress(e.editor.get(), &bankeditor::RecordEditor::loadProgress);
    QSignalSpy loaded(e.editor.get(), &bankeditor::RecordEditor::loaded);
    // The window is up before the rows: none, or only the first few, are there yet.
    QVERIFY(e.rowCount() < 40000);
    QVERIFY(e.waitForRows());
    QCOMPARE(loaded.size(), 1);
    QVERIFY(loaded.at(0).at(0).value<store::Status>().ok());
    // A small first chunk fills the first screens at once, the rest follows in larger ones.
    QVERIFY(progress.size() >= 2);
    QCOMPARE(progress.last().at(0).value<qsizetype>(), 40000);
    QCOMPARE(e.rowCount(), 40000);
    QCOMPARE(e.statusLine()->text(), QStringLiteral("共 40,000 题"));
    QCOMPARE(e.editor->model()->rows(), db.open()->ListAllRows().value());
    // The first row became current as it came, and a click works as ever.
    QCOMPARE(e.editor->currentRow(), 0);
    e.clickCell(3, 2);
    QCOMPARE(e.questionBox()->toPlainText(), QStringLiteral("第4题"));
    QCOMPARE(e.bankFilter()->count(), 5);
}

void TestLoading::addWhileReadingShowsOnce()
{
    TempDatabase db(backend());
    QVERIFY(fill(db, 20000));
    EditorWindow e;
    QVERIFY(e.startLoading(db));
    // Added before the reader may have taken its snapshot, or after: shown once either way.
    EditorWindow::type(e.bankBox(), QStringLiteral("新题库"));
    EditorWindow::type(e.questionBox(), QStringLiteral("读取时添加的题"));
    e.add();
    QVERIFY(e.messages.informed.isEmpty());
    QVERIFY(e.waitForRows());
    QCOMPARE(e.rowCount(), 20001);
    int found = 0;
    for (const store::QuestionRow &row : e.editor->model()->rows())
        found += row.question == store::Text(QStringLiteral("读取时添加的题"));
    QCOMPARE(found, 1);
    QVERIFY(e.bankFilter()->findText(QStringLiteral("新题库（1）")) > 0);
}

void TestLoading::orderChosenWhileReadingCoversEveryRow()
{
    TempDatabase db(backend());
    QVERIFY(fill(db, 30000));
    EditorWindow e;
    QVERIFY(e.startLoading(db));
    e.clickHeader(QuestionTableModel::Number);
    e.clickHeader(QuestionTableModel::Number);
    QVERIFY(e.waitForRows());
    e.settle();
    QCOMPARE(e.rowCount(), 30000);
    // Descending over every row, those read after the click included.
    const qint64 highest = db.open()->ListAllRows().value().last().number;
    QCOMPARE(e.editor->model()->numberAt(0), highest);
    for (int r = 1; r < e.rowCount(); r += 997)
        QVERIFY(e.editor->model()->numberAt(r) < e.editor->model()->numberAt(r - 1));
}

void TestLoading::failedReadEndsTheEditor()
{
    if (backend() != Backend::Sqlite)
        QSKIP("a case of the file backend");
    TempDatabase db(backend());
    QVERIFY(fill(db, 100));
    auto opened = bankeditor::RecordEditor::openForLoading(db.settings());
    QVERIFY(opened.ok());
    EditorWindow e;
    e.editor = std::move(opened).value();
    e.window = std::make_unique<bankeditor::TForm1>(*e.editor, e.messages);
    e.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(e.window.get()));
    // The file goes between the start and the read: the editor says so and ends, as it does
    // when it cannot read the rows at start-up.
    QVERIFY(QFile::remove(db.settings().fileName));
    e.editor->startLoading();
    QVERIFY(e.waitForRows());
    QCoreApplication::processEvents();
    QCOMPARE(e.messages.informed.size(), 1);
    QVERIFY2(e.messages.informed.first().contains(db.settings().fileName),
             qPrintable(e.messages.informed.first()));
    QVERIFY(!e.window->isVisible());
}

QTEST_MAIN(TestLoading)
#include "tst_bankeditor_loading.moc"
