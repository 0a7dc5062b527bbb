// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/firstrun.h"

#include "desktop/application.h"
#include "desktop/datafolder.h"
#include "desktop/messages.h"
#include "desktop/startup.h"

#include "bankimport/demobank.h"
#include "bankimport/filekind.h"
#include "bankimport/importer.h"
#include "bankimport/importsource.h"

#include "store/questionstore.h"
#include "store/settings.h"

#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace desktop {

namespace {

const QString kDatabaseName = QStringLiteral("db.DLL");
// The name the database is built under: a file of this name is never opened as the database,
// so one left by a killed first run is only a leftover to take away.
const QString kPartialName = QStringLiteral("db.DLL.new");
const QString kLockName = QStringLiteral("db.DLL.firstrun.lock");

enum class Choice { Empty, Demo, Import, Quit };

class FirstRunDialog : public QDialog
{
public:
    FirstRunDialog(const QString &folder, QWidget *parent)
        : QDialog(parent)
    {
        setWindowTitle(applicationTitle());
        auto *layout = new QVBoxLayout(this);
        // Where, in words: the folder is a hidden one that a learner never needs to open, and
        // its path would read as a riddle. The path itself is at hand for whoever looks for it.
        auto *text = new QLabel(QStringLiteral("还没有题库。请选择怎样开始：\n"
                                               "题库将保存在您个人文件夹中本程序的数据文件夹里，\n"
                                               "练习程序和题库制作程序都会自动找到它。"),
                                this);
        text->setObjectName(QStringLiteral("where"));
        text->setWordWrap(true);
        text->setToolTip(QDir::toNativeSeparators(QDir(folder).filePath(kDatabaseName)));
        layout->addWidget(text);
        // What a learner starting out wants first: questions to drill, the demo's or their own.
        QPushButton *demo = addChoice(layout, QStringLiteral("useDemo"),
                                      QStringLiteral("使用示例题库"), Choice::Demo);
        addChoice(layout, QStringLiteral("importFile"), QStringLiteral("导入旧题库或表格…"),
                  Choice::Import);
        addChoice(layout, QStringLiteral("newEmpty"), QStringLiteral("新建空题库"), Choice::Empty);
        addChoice(layout, QStringLiteral("quit"), QStringLiteral("退出"), Choice::Quit);
        // The focus starts there, so that Enter takes the demo, which touches nothing of the
        // user's; as everywhere in the programs, Enter presses the focused choice.
        demo->setDefault(true);
        demo->setFocus();
    }

    // Closing the dialog any other way (its frame, Escape) is 退出.
    Choice choice() const { return m_choice; }

private:
    QPushButton *addChoice(QVBoxLayout *layout, const QString &name, const QString &caption,
                           Choice choice)
    {
        auto *button = new QPushButton(caption, this);
        button->setObjectName(name);
        layout->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, choice] {
            m_choice = choice;
            choice == Choice::Quit ? reject() : accept();
        });
        return button;
    }

    Choice m_choice = Choice::Quit;
};

bool holdsDatabaseOrSettings(const QDir &dir)
{
    return QFileInfo::exists(dir.filePath(QStringLiteral("quizbank.ini")))
        || QFileInfo::exists(dir.filePath(kDatabaseName));
}

store::ConnectionSettings sqliteAt(const QString &file)
{
    store::ConnectionSettings settings;
    settings.fileName = file;
    return settings;
}

// The folder must take new files: a first run that cannot write there says so before the user
// chooses anything.
store::Status makeWritableFolder(const QString &folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QDir().mkpath(folder))
        return store::Error::failed(
            QStringLiteral("无法建立数据文件夹“%1”。\n请检查它的上级文件夹是否可以写入，"
                           "以及路径中是否有同名的文件。")
                .arg(shown));
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral("write-test-XXXXXX")));
    if (!probe.open())
        return store::Error::failed(
            QStringLiteral("无法在数据文件夹“%1”中写入文件。\n%2").arg(shown, probe.errorString()));
    return store::Status();
}

class ImportRun
{
public:
    ImportRun(const QString &file, const QString &target)
        : m_file(file)
        , m_target(target)
    {
    }

    // On the worker thread: its own connection to the partial database, closed before it ends.
    void work()
    {
        auto input = InputFile::open(m_file);
        if (!input.ok()) {
            m_status = input.error();
            return;
        }
        auto source = rowSourceFor(*input.value());
        if (!source.ok()) {
            m_status = source.error();
            return;
        }
        auto opened = store::QuestionStore::open(sqliteAt(m_target));
        if (!opened.ok()) {
            m_status = opened.error();
            return;
        }
        Importer importer(*opened.value());
        importer.setCancelFlag(&m_cancel);
        auto counts = importer.run(*source.value(), [this](qint64 done, qint64 total, qint64 rows) {
            m_done = done;
            m_total = total;
            m_rows = rows;
        });
        m_status = counts.status();
    }

    std::atomic_bool m_cancel = false;
    std::atomic<qint64> m_done = 0;
    std::atomic<qint64> m_total = 0;
    std::atomic<qint64> m_rows = 0;
    store::Status m_status;

private:
    QString m_file;
    QString m_target;
};

// Runs the import beside the event loop, with a progress box that can cancel it. The import is
// one transaction, so a cancel or a failure writes nothing; the caller takes the partial
// database away. The error's text is the one to show.
store::Status importWithProgress(const QString &file, const QString &target, QWidget *parent)
{
    ImportRun run(file, target);
    QProgressDialog progress(QStringLiteral("正在导入“%1”……").arg(QFileInfo(file).fileName()),
                             QStringLiteral("取消"), 0, 0, parent);
    progress.setWindowTitle(applicationTitle());
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&run, &progress] {
        run.m_cancel = true;
        progress.setLabelText(QStringLiteral("正在取消导入……"));
    });

    // The figures come from the worker as plain numbers; the box reads them a few times a
    // second, so that a million rows do not queue a million updates.
    QTimer update;
    QObject::connect(&update, &QTimer::timeout, &progress, [&run, &progress] {
        if (run.m_cancel)
            return;
        const qint64 total = run.m_total;
        if (total > 0) {
            progress.setMaximum(1000);
            progress.setValue(int(run.m_done * 1000 / total));
        }
        if (run.m_rows > 0)
            progress.setLabelText(QStringLiteral("正在导入……已读 %1 题").arg(run.m_rows.load()));
    });

    std::unique_ptr<QThread> worker(QThread::create([&run] { run.work(); }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    progress.show();
    update.start(200);
    worker->start();
    loop.exec();
    worker->wait();
    if (run.m_cancel)
        return store::Error::failed(QStringLiteral("导入已取消，没有建立题库。"));
    if (!run.m_status.ok())
        return store::Error::failed(
            QStringLiteral("导入失败，没有建立题库。\n%1").arg(run.m_status.error().text()));
    return store::Status();
}

class FirstRun
{
public:
    FirstRun(const QString &folder, Messages &messages, QWidget *parent)
        : m_folder(folder)
        , m_partial(QDir(folder).filePath(kPartialName))
        , m_final(QDir(folder).filePath(kDatabaseName))
        , m_messages(messages)
        , m_parent(parent)
    {
    }

    FirstRunResult run();

private:
    std::optional<QString> askImportFile();
    store::Status build(Choice choice, const QString &file);
    store::Status takeAwayPartial();

    QString m_folder;
    QString m_partial;
    QString m_final;
    Messages &m_messages;
    QWidget *m_parent;
};

FirstRunResult FirstRun::run()
{
    if (store::Status writable = makeWritableFolder(m_folder); !writable.ok()) {
        m_messages.inform(writable.error().text());
        return FirstRunResult::Failed;
    }
    QLockFile lock(QDir(m_folder).filePath(kLockName));
    // A lock left by a copy that was killed names a process that is gone, and is taken over.
    if (!lock.tryLock(0)) {
        m_messages.inform(
            lock.error() == QLockFile::LockFailedError
                ? QStringLiteral("另一个题库程序正在建立题库。\n请等它建好后再启动本程序。")
                : QStringLiteral("无法在数据文件夹“%1”中写入文件。")
                      .arg(QDir::toNativeSeparators(m_folder)));
        return FirstRunResult::Failed;
    }
    QDir::setCurrent(m_folder);
    for (;;) {
        // The other copy may have finished while this one waited for its lock or its user.
        if (QFileInfo::exists(m_final))
            return FirstRunResult::Ready;
        // Whatever a killed first run left is no database of the user's.
        if (store::Status gone = takeAwayPartial(); !gone.ok()) {
            m_messages.inform(gone.error().text());
            return FirstRunResult::Failed;
        }
        FirstRunDialog dialog(m_folder, m_parent);
        dialog.exec();
        if (dialog.choice() == Choice::Quit)
            return FirstRunResult::Quit;
        QString file;
        if (dialog.choice() == Choice::Import) {
            const auto chosen = askImportFile();
            if (!chosen)
                continue; // no file chosen: back to the choice
            file = *chosen;
        }
        const store::Status built = build(dialog.choice(), file);
        if (built.ok())
            return FirstRunResult::Ready;
        m_messages.inform(built.error().text());
    }
}

std::optional<QString> FirstRun::askImportFile()
{
    return m_messages.askOpenFile(
        QStringLiteral("导入旧题库或表格"), QDir::homePath(),
        QStringLiteral("题库和表格 (*.mdb *.DLL *.dll *.csv *.tsv *.txt *.xlsx *.ods *.xls);;"
                       "所有文件 (*)"));
}

store::Status FirstRun::build(Choice choice, const QString &file)
{
    if (store::Status created = store::QuestionStore::create(sqliteAt(m_partial)); !created.ok())
        return store::Error::failed(
            QStringLiteral("无法建立题库。\n%1").arg(created.error().text()));
    if (choice == Choice::Demo) {
        auto opened = store::QuestionStore::open(sqliteAt(m_partial));
        const store::Status filled = opened.ok() ? fillDemoBanks(*opened.value()) : opened.status();
        if (!filled.ok())
            return store::Error::failed(
                QStringLiteral("无法建立示例题库。\n%1").arg(filled.error().text()));
    } else if (choice == Choice::Import) {
        if (store::Status imported = importWithProgress(file, m_partial, m_parent); !imported.ok())
            return imported;
    }
    // Every store on the partial file is closed by now, its log folded into the file itself:
    // the one file is the whole database, and moving it is the moment it comes into being.
    if (!QFile::rename(m_partial, m_final))
        return store::Error::failed(
            QStringLiteral("无法建立题库“%1”。\n%2")
                .arg(QDir::toNativeSeparators(m_final), QFile(m_partial).errorString()));
    return store::Status();
}

store::Status FirstRun::takeAwayPartial()
{
    const auto files = store::QuestionStore::filesOf(sqliteAt(m_partial));
    if (std::none_of(files.begin(), files.end(),
                     [](const QString &f) { return QFileInfo::exists(f); }))
        return store::Status();
    return store::QuestionStore::destroy(sqliteAt(m_partial));
}

} // namespace

bool isFirstRun()
{
    if (holdsDatabaseOrSettings(QDir::current()))
        return false;
    if (!store::ConnectionSettings::locate().isEmpty())
        return false;
    const QString folder = userDataFolder();
    return !folder.isEmpty() && !QFileInfo::exists(QDir(folder).filePath(kDatabaseName));
}

FirstRunResult offerFirstRun(Messages &messages, QWidget *parent)
{
    if (!isFirstRun())
        return FirstRunResult::NotNeeded;
    return FirstRun(userDataFolder(), messages, parent).run();
}

std::optional<int> firstRunExitCode()
{
    StartupMessages messages;
    switch (offerFirstRun(messages)) {
    case FirstRunResult::Quit:
        return 0;
    case FirstRunResult::Failed:
        return 1;
    case FirstRunResult::NotNeeded:
    case FirstRunResult::Ready:
        break;
    }
    return std::nullopt;
}

QString startupErrorText(const store::Error &error, const QString &settingsFile)
{
    if (error.kind != store::Error::Kind::NotFound)
        return error.text();
    return settingsFile.isEmpty() ? withDataFolderHint(error.text())
                                  : withSettingsHint(error.text(), settingsFile);
}

QString withSettingsHint(const QString &text, const QString &settingsFile)
{
    if (settingsFile.isEmpty())
        return text;
    return text
        + QStringLiteral("\n\n题库由设置文件“%1”指定。请把题库文件放回那里，"
                         "或在设置文件中改正 file= 一行。")
              .arg(QDir::toNativeSeparators(QFileInfo(settingsFile).absoluteFilePath()));
}

} // namespace desktop
