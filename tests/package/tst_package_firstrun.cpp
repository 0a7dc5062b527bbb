// SPDX-License-Identifier: GPL-3.0-or-later
// The first run of a window program from the menu, with no database: the dialog that both
// programs' start-up runs, clicked as a user clicks it, into real data folders.
#include "desktop/datafolder.h"
#include "desktop/firstrun.h"
#include "quizbankrun.h"
#include "recordingmessages.h"

#include "store/questionstore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLockFile>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <functional>
#include <memory>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

store::ConnectionSettings sqliteAt(const QString &file)
{
    store::ConnectionSettings settings;
    settings.fileName = file;
    return settings;
}

// Every row of a database as text, in number order, to compare two databases by.
QStringList rowsOf(const QString &file)
{
    auto opened = store::QuestionStore::open(sqliteAt(file));
    if (!opened.ok())
        return { QStringLiteral("cannot open: ") + opened.error().text() };
    auto rows = opened.value()->ListAllRows();
    if (!rows.ok())
        return { QStringLiteral("cannot read: ") + rows.error().text() };
    QStringList out;
    for (const store::QuestionRow &row : rows.value())
        out << QStringList { QString::number(row.number),  store::orEmpty(row.bank),
                             store::orEmpty(row.question), store::orEmpty(row.answer),
                             store::orEmpty(row.note),     store::orEmpty(row.count) }
                   .join(QLatin1Char('|'));
    return out;
}

const QByteArray kSheet = "所属题库,题目,答案,自我备注,标记次数\n"
                          "历史,秦朝之后是哪个朝代？,汉朝,,0\n"
                          "历史,\"四大发明\n是哪四项？\",造纸术、印刷术、火药、指南针,易忘,2\n"
                          "地理,最长的河流？,长江,,0\n";

} // namespace

// Answers the modal boxes of a first run as they come up: a list of steps, each the name of a
// button of the first-run dialog, or "cancel import" for the progress box. Checks the boxes
// through the event loop of whichever box is up, so it works inside their exec().
class Clicker : public QObject
{
public:
    explicit Clicker(QStringList steps, std::function<void()> afterCancel = {})
        : m_steps(std::move(steps))
        , m_afterCancel(std::move(afterCancel))
    {
        connect(&m_timer, &QTimer::timeout, this, &Clicker::step);
        m_timer.start(10);
    }

    QStringList dialogsSeen; // the button names of each first-run dialog seen
    QStringList remaining() const { return m_steps; }

private:
    void step()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || m_steps.isEmpty())
            return;
        if (auto *progress = qobject_cast<QProgressDialog *>(modal)) {
            if (m_steps.first() != QLatin1String("cancel import") || m_cancelled)
                return;
            m_cancelled = true;
            m_steps.removeFirst();
            auto *cancel = progress->findChild<QPushButton *>();
            QVERIFY(cancel);
            QTest::mouseClick(cancel, Qt::LeftButton);
            if (m_afterCancel)
                m_afterCancel();
            return;
        }
        auto *button = modal->findChild<QPushButton *>(m_steps.first());
        if (!button || m_lastDialog == modal)
            return;
        QStringList names;
        for (auto *b : modal->findChildren<QPushButton *>())
            names << b->text();
        dialogsSeen << names.join(QLatin1Char(','));
        m_lastDialog = modal;
        m_steps.removeFirst();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QTimer m_timer;
    QStringList m_steps;
    std::function<void()> m_afterCancel;
    // Null again once that dialog is gone: the next may be made at the same address.
    QPointer<QWidget> m_lastDialog;
    bool m_cancelled = false;
};

class TestFirstRun : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void choices_data();
    void choices();
    void startsOnTheDemo();
    void importIsTheCommandLinesImport();
    void failedChoiceOffersAgain_data();
    void failedChoiceOffersAgain();
    void cancelledImportLeavesNothing();
    void folderThatCannotBeMade();
    void secondCopyIsTold();
    void leftoverOfAKilledRunGoes();
    void notAFirstRun_data();
    void notAFirstRun();

private:
    QString data(const QString &name = QString()) const
    {
        return name.isEmpty() ? m_data : QDir(m_data).filePath(name);
    }
    // What the data folder holds besides db.DLL: nothing of a first run may stay.
    QStringList leftovers() const
    {
        QStringList names = QDir(m_data).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral("db.DLL"));
        return names;
    }

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_oldCurrent;
    QString m_start;
    QString m_data;
    testsupport::RecordingMessages m_messages;
};

void TestFirstRun::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_oldCurrent = QDir::currentPath();
    const QDir root(m_root->path());
    QVERIFY(root.mkpath(QStringLiteral("home")));
    m_start = root.filePath(QStringLiteral("home"));
    // As the menu starts a program: in the home folder, with the user's own XDG folders.
    qputenv("HOME", m_start.toLocal8Bit());
    qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("home/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("home/.config")).toLocal8Bit());
    m_data = root.filePath(QStringLiteral("home/.local/share/quizbank"));
    QCOMPARE(desktop::userDataFolder(), m_data);
    QVERIFY(QDir::setCurrent(m_start));
    m_messages = testsupport::RecordingMessages();
}

void TestFirstRun::cleanup()
{
    QDir::setCurrent(m_oldCurrent);
    m_root.reset();
}

void TestFirstRun::choices_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("rows"); // in the new db.DLL; -1: there is none

    QTest::newRow("新建空题库") << QStringLiteral("newEmpty") << int(desktop::FirstRunResult::Ready)
                                << 0;
    QTest::newRow("使用示例题库") << QStringLiteral("useDemo")
                                  << int(desktop::FirstRunResult::Ready) << 60;
    QTest::newRow("导入旧题库或表格…")
        << QStringLiteral("importFile") << int(desktop::FirstRunResult::Ready) << 3;
    QTest::newRow("退出") << QStringLiteral("quit") << int(desktop::FirstRunResult::Quit) << -1;
}

void TestFirstRun::choices()
{
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(int, rows);

    const QString sheet = QDir(m_start).filePath(QStringLiteral("题库.csv"));
    QVERIFY(writeFile(sheet, kSheet));
    m_messages.openFiles << sheet;
    QVERIFY(desktop::isFirstRun());

    Clicker clicker({ button });
    QCOMPARE(int(desktop::offerFirstRun(m_messages)), result);
    QCOMPARE(clicker.dialogsSeen,
             QStringList { QStringLiteral("使用示例题库,导入旧题库或表格…,新建空题库,退出") });
    QVERIFY2(m_messages.informed.isEmpty(), qPrintable(m_messages.informed.join('\n')));
    QCOMPARE(leftovers(), QStringList());
    if (rows < 0) {
        QVERIFY(!QFile::exists(data(QStringLiteral("db.DLL"))));
        QVERIFY(desktop::isFirstRun()); // the next start offers the choice again
        return;
    }
    // The program goes on in the data folder, where its settings find the new database.
    QCOMPARE(QDir::current().canonicalPath(), QDir(m_data).canonicalPath());
    QCOMPARE(rowsOf(QStringLiteral("db.DLL")).size(), rows);
    QVERIFY(!desktop::isFirstRun());
    // Made like `quizbank init`: the learner's alone.
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(data(QStringLiteral("db.DLL"))).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
}

// What a learner starting out wants is questions to drill: the demo is the first choice, has the
// focus and is Enter's; where the database goes is said in words, the hidden folder's path only
// in the tip.
void TestFirstRun::startsOnTheDemo()
{
    QString focused;
    QString defaulted;
    QString where;
    QString tip;
    QPointer<QWidget> seen;
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (seen == modal) {
            // Enter chose nothing: leave the dialog rather than wait on it.
            if (auto *quit = modal->findChild<QPushButton *>(QStringLiteral("quit")))
                QTest::mouseClick(quit, Qt::LeftButton);
            return;
        }
        auto *label = modal->findChild<QLabel *>();
        if (!label)
            return;
        seen = modal;
        if (QWidget *focus = modal->focusWidget())
            focused = focus->objectName();
        for (auto *button : modal->findChildren<QPushButton *>()) {
            if (button->isDefault())
                defaulted = button->objectName();
        }
        where = label->text();
        tip = label->toolTip();
        QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Return);
    });
    look.start(10);

    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Ready);
    QCOMPARE(focused, QStringLiteral("useDemo"));
    QCOMPARE(defaulted, QStringLiteral("useDemo"));
    QVERIFY2(!where.contains(QStringLiteral(".local")) && !where.contains(u'/'), qPrintable(where));
    QVERIFY2(where.contains(QStringLiteral("数据文件夹")), qPrintable(where));
    QCOMPARE(tip, QDir::toNativeSeparators(data(QStringLiteral("db.DLL"))));
    QCOMPARE(rowsOf(data(QStringLiteral("db.DLL"))).size(), 60);
}

void TestFirstRun::importIsTheCommandLinesImport()
{
    // An old Access file, with its own numbers and notes: what the first run makes of it is what
    // `quizbank import` makes of it, row for row.
    const QString legacy = QStringLiteral(LEGACY_FIXTURES "/questions-jet4.mdb");
    QVERIFY(QFile::exists(legacy));
    const QString byCommand = QDir(m_root->path()).filePath(QStringLiteral("command.DLL"));
    const auto run = testsupport::runQuizbank(
        { QStringLiteral("import"), legacy, QStringLiteral("--into"), byCommand }, m_root->path());
    QVERIFY2(run.code == 0, qPrintable(run.err));

    m_messages.openFiles << legacy;
    Clicker clicker({ QStringLiteral("importFile") });
    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Ready);
    QVERIFY2(m_messages.informed.isEmpty(), qPrintable(m_messages.informed.join('\n')));
    const QStringList imported = rowsOf(data(QStringLiteral("db.DLL")));
    QVERIFY(imported.size() > 1);
    QCOMPARE(imported, rowsOf(byCommand));
}

void TestFirstRun::failedChoiceOffersAgain_data()
{
    QTest::addColumn<QByteArray>("content"); // of the file chosen; empty: no file is chosen
    QTest::addColumn<QString>("message"); // the first line told; empty: none

    QTest::newRow("not a question file") << QByteArrayLiteral("\x01\x02\x03\x00\xff\xfe binary")
                                         << QStringLiteral("导入失败，没有建立题库。");
    QTest::newRow("sheet without question column")
        << QByteArray("名字,年龄\n张三,12\n") << QStringLiteral("导入失败，没有建立题库。");
    QTest::newRow("file dialog cancelled") << QByteArray() << QString();
}

void TestFirstRun::failedChoiceOffersAgain()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    if (!content.isEmpty()) {
        const QString file = QDir(m_start).filePath(QStringLiteral("chosen.csv"));
        QVERIFY(writeFile(file, content));
        m_messages.openFiles << file;
    }
    // The dialog comes back after the failure, and the user then quits.
    Clicker clicker({ QStringLiteral("importFile"), QStringLiteral("quit") });
    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Quit);
    QCOMPARE(clicker.dialogsSeen.size(), 2);
    QCOMPARE(m_messages.askedOpenFile.size(), 1);
    if (message.isEmpty()) {
        QCOMPARE(m_messages.informed, QStringList());
    } else {
        QCOMPARE(m_messages.informed.size(), 1);
        // The fixed first line, and the importer's reason beneath it.
        const QStringList lines = m_messages.informed.first().split(QLatin1Char('\n'));
        QCOMPARE(lines.first(), message);
        QVERIFY2(lines.size() > 1 && !lines.at(1).isEmpty(),
                 qPrintable(m_messages.informed.first()));
    }
    QVERIFY(!QFile::exists(data(QStringLiteral("db.DLL"))));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(desktop::isFirstRun());
}

void TestFirstRun::cancelledImportLeavesNothing()
{
    // A pipe that stays empty until the cancel is pressed: the import is surely under way
    // when the user cancels it, and then gets rows to read.
    const QString fifo = QDir(m_start).filePath(QStringLiteral("slow.csv"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString sheet = QDir(m_start).filePath(QStringLiteral("sheet.csv"));
    QVERIFY(writeFile(sheet, kSheet));
    m_messages.openFiles << fifo;

    QProcess writer;
    writer.setStandardOutputFile(fifo);
    Clicker clicker(
        { QStringLiteral("importFile"), QStringLiteral("cancel import"), QStringLiteral("quit") },
        [&] { writer.start(QStringLiteral("cat"), { sheet }); });
    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Quit);
    // Read to its end by the import, which then stopped at its first row.
    QVERIFY(writer.state() == QProcess::NotRunning || writer.waitForFinished());
    QCOMPARE(writer.exitCode(), 0);
    QCOMPARE(clicker.remaining(), QStringList());
    QCOMPARE(m_messages.informed, QStringList { QStringLiteral("导入已取消，没有建立题库。") });
    QVERIFY(!QFile::exists(data(QStringLiteral("db.DLL"))));
    QCOMPARE(leftovers(), QStringList());
    QVERIFY(desktop::isFirstRun());
}

void TestFirstRun::folderThatCannotBeMade()
{
    // A file where the data folder's parent should be: even root cannot make the folder.
    QVERIFY(QDir(m_start).mkpath(QStringLiteral(".local")));
    QVERIFY(writeFile(QDir(m_start).filePath(QStringLiteral(".local/share")), "not a folder"));
    Clicker clicker({ QStringLiteral("newEmpty") });
    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Failed);
    QCOMPARE(clicker.dialogsSeen, QStringList()); // said before anything is offered
    QCOMPARE(m_messages.informed.size(), 1);
    QVERIFY2(m_messages.informed.first().startsWith(
                 QStringLiteral("无法建立数据文件夹“%1”。\n").arg(m_data)),
             qPrintable(m_messages.informed.first()));
    QVERIFY(!QFile::exists(data(QStringLiteral("db.DLL"))));
}

void TestFirstRun::secondCopyIsTold()
{
    // The other copy of a program, in its first run: it holds the lock.
    QVERIFY(QDir().mkpath(m_data));
    QLockFile other(data(QStringLiteral("db.DLL.firstrun.lock")));
    QVERIFY(other.tryLock(0));

    {
        Clicker clicker({ QStringLiteral("newEmpty") });
        QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Failed);
        QCOMPARE(clicker.dialogsSeen, QStringList());
    }
    QCOMPARE(
        m_messages.informed,
        QStringList { QStringLiteral("另一个题库程序正在建立题库。\n请等它建好后再启动本程序。") });
    QVERIFY(!QFile::exists(data(QStringLiteral("db.DLL"))));

    // Once the other copy is gone without a database, the next start offers the choice again.
    other.unlock();
    QVERIFY(desktop::isFirstRun());
    Clicker again({ QStringLiteral("quit") });
    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Quit);
    QCOMPARE(again.dialogsSeen.size(), 1);
}

void TestFirstRun::leftoverOfAKilledRunGoes()
{
    // A first run killed while it filled its database: the partial file, its log and a lock of a
    // process that is gone.
    QVERIFY(QDir().mkpath(m_data));
    QVERIFY(store::QuestionStore::create(sqliteAt(data(QStringLiteral("db.DLL.new")))).ok());
    {
        auto db = store::QuestionStore::open(sqliteAt(data(QStringLiteral("db.DLL.new"))));
        QVERIFY(db.ok());
        QVERIFY(db.value()
                    ->AddRow(QStringLiteral("半"), QStringLiteral("题"), QStringLiteral("答"))
                    .ok());
    }
    QVERIFY(writeFile(data(QStringLiteral("db.DLL.new-journal")), "half"));
    // A process number no process has (above the kernel's largest), on this machine.
    QVERIFY(writeFile(data(QStringLiteral("db.DLL.firstrun.lock")),
                      "99999999\nquizdrill\n" + QSysInfo::machineHostName().toUtf8() + "\n"));
    QVERIFY(desktop::isFirstRun());

    Clicker clicker({ QStringLiteral("newEmpty") });
    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::Ready);
    QVERIFY2(m_messages.informed.isEmpty(), qPrintable(m_messages.informed.join('\n')));
    QCOMPARE(rowsOf(data(QStringLiteral("db.DLL"))), QStringList());
    QCOMPARE(leftovers(), QStringList());
}

void TestFirstRun::notAFirstRun_data()
{
    QTest::addColumn<QString>("file"); // made before the start, relative to the home folder
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("database in the start folder") << QStringLiteral("db.DLL") << QByteArray();
    QTest::newRow("settings in the start folder")
        << QStringLiteral("quizbank.ini") << QByteArray("[database]\nfile=mine.DLL\n");
    QTest::newRow("settings in the configuration folder")
        << QStringLiteral(".config/quizbank/quizbank.ini")
        << QByteArray("[database]\nfile=x.DLL\n");
    QTest::newRow("settings in the data folder")
        << QStringLiteral(".local/share/quizbank/quizbank.ini")
        << QByteArray("[database]\nfile=missing.DLL\n");
}

void TestFirstRun::notAFirstRun()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);

    const QString path = QDir(m_start).filePath(file);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(writeFile(path, content));
    desktop::enterUserDataFolder();

    Clicker clicker({ QStringLiteral("newEmpty") });
    QCOMPARE(desktop::offerFirstRun(m_messages), desktop::FirstRunResult::NotNeeded);
    QCOMPARE(clicker.dialogsSeen, QStringList());
    QVERIFY(!QFile::exists(data(QStringLiteral("db.DLL"))));
}

QTEST_MAIN(TestFirstRun)
#include "tst_package_firstrun.moc"
