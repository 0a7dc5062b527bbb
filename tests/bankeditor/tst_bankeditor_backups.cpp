// SPDX-License-Identifier: GPL-3.0-or-later
// The automatic backup as the editor gets it: before the first write of the run, and before a
// bank operation when the newest backup is an hour old; a folder that cannot be written is told
// once, and the editor goes on.
#include "editorwindow.h"

#include "desktop/backups.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using testsupport::TempDatabase;

// Each test starts from two questions in a fresh file, with backups turned on. A backup counts as
// any *.DLL file in a backups folder beside the database.
class TestEditorBackups : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstAddBacksUpFirst();
    void bankOperationAnHourOnBacksUpFirst();
    void folderInTheWayIsToldOnce();

private:
    QString folder() const
    {
        return QFileInfo(m_db->path()).absoluteDir().filePath(QStringLiteral("backups"));
    }
    // Sorting by name also sorts by time, because each name carries its time as yyyyMMdd-HHmmss.
    QStringList backups() const
    {
        return QDir(folder()).entryList({ QStringLiteral("*.DLL") }, QDir::Files, QDir::Name);
    }
    // Opens a backup as a store of its own, to see which rows it held when it was taken.
    QList<store::QuestionRow> rowsOf(const QString &name) const
    {
        store::ConnectionSettings settings;
        settings.fileName = QDir(folder()).filePath(name);
        return store::QuestionStore::open(settings).value()->ListAllRows().value();
    }
    // The question is always added to bank 语文, with the answer 答.
    void addQuestion(const QString &question)
    {
        EditorWindow::type(m_editor->bankBox(), QStringLiteral("语文"));
        EditorWindow::type(m_editor->questionBox(), question);
        EditorWindow::type(m_editor->answerBox(), QStringLiteral("答"));
        m_editor->add();
    }

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<EditorWindow> m_editor;
};

void TestEditorBackups::init()
{
    m_db = std::make_unique<TempDatabase>();
    m_db->add(QStringLiteral("语文"), QStringLiteral("静夜思的作者"), QStringLiteral("李白"));
    m_db->add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"));
    m_editor = std::make_unique<EditorWindow>();
    QVERIFY(m_editor->start(*m_db));
    // Backups are turned on only once the window is up, over the editor's own store and the
    // recording messages.
    desktop::keepBackups(m_editor->editor->store(), m_editor->messages);
}

void TestEditorBackups::cleanup()
{
    m_editor.reset();
    m_db.reset();
}

void TestEditorBackups::firstAddBacksUpFirst()
{
    QCOMPARE(backups(), QStringList());
    addQuestion(QStringLiteral("春晓的作者"));
    // The row is in the grid at once; the copy comes behind it.
    QCOMPARE(m_editor->rowCount(), 3);
    m_editor->editor->store().waitForBackup();
    QCOMPARE(backups().size(), 1);
    // The copy holds the two rows from init and not the new one, which shows it was taken before
    // the write.
    QCOMPARE(rowsOf(backups().first()).size(), 2);
    // Later writes of the run make none.
    addQuestion(QStringLiteral("登鹳雀楼的作者"));
    m_editor->editor->store().waitForBackup();
    QCOMPARE(backups().size(), 1);
}

void TestEditorBackups::bankOperationAnHourOnBacksUpFirst()
{
    addQuestion(QStringLiteral("春晓的作者"));
    m_editor->editor->store().waitForBackup();
    QCOMPARE(backups().size(), 1);
    // The name carries a time two hours back. The only backup therefore looks more than an hour
    // old, and the rename that follows must make another.
    const QString old = QStringLiteral("db-%1.DLL")
                            .arg(QDateTime::currentDateTime().addSecs(-2 * 3600).toString(
                                QStringLiteral("yyyyMMdd-HHmmss")));
    QVERIFY(
        QFile::rename(QDir(folder()).filePath(backups().first()), QDir(folder()).filePath(old)));

    m_editor->messages.typed = { QStringLiteral("国文") };
    QVERIFY(m_editor->contextMenu(0, QStringLiteral("重命名题库")));
    m_editor->editor->store().waitForBackup();
    QStringList made = backups();
    QCOMPARE(made.size(), 2);
    made.removeOne(old);
    // Taken before the rename: the bank has its old name there.
    const QList<store::QuestionRow> copy = rowsOf(made.first());
    // Three rows: the two from init plus the question added above.
    QCOMPARE(copy.size(), 3);
    QCOMPARE(copy.first().bank, store::Text(QStringLiteral("语文")));
    QCOMPARE(m_db->open()->ListAllRows().value().first().bank, store::Text(QStringLiteral("国文")));
}

void TestEditorBackups::folderInTheWayIsToldOnce()
{
    {
        // A plain file is put where the backups folder belongs, so no backup can be written there.
        // Both the add and the rename then fail to back up, yet the user is told only once.
        QFile blocker(folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    addQuestion(QStringLiteral("春晓的作者"));
    m_editor->messages.typed = { QStringLiteral("国文") };
    QVERIFY(m_editor->contextMenu(0, QStringLiteral("重命名题库")));
    m_editor->editor->store().waitForBackup();
    // Events are run once more, so a message still queued is delivered before the count.
    QCoreApplication::processEvents();
    QStringList told;
    for (const QString &text : std::as_const(m_editor->messages.informed)) {
        if (text.startsWith(QStringLiteral("没有做成自动备份。")))
            told << text;
    }
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(folder()), qPrintable(told.first()));
    // The writes themselves went through.
    QCOMPARE(m_db->open()->ListAllRows().value().size(), 3);
    QCOMPARE(m_editor->rowCount(), 3);
}

QTEST_MAIN(TestEditorBackups)
#include "tst_bankeditor_backups.moc"
