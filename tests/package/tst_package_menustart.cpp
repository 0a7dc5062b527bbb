// SPDX-License-Identifier: GPL-3.0-or-later
// The real programs started as their menu entries start them, in a fresh home folder, on a
// virtual X server: the first-start dialog answered with the keyboard, as a user can.
#include "virtualscreen.h"

#include "store/questionstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

int rowsIn(const QString &file)
{
    store::ConnectionSettings settings;
    settings.fileName = file;
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return -1;
    auto rows = opened.value()->ListAllRows();
    return rows.ok() ? int(rows.value().size()) : -1;
}

} // namespace

class TestMenuStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStart_data();
    void firstStart();

private:
    std::unique_ptr<testsupport::VirtualScreen> m_screen;
    QString m_skip;
};

void TestMenuStart::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        m_skip = QStringLiteral("xdotool is not installed (scripts/install-deps installs it)");
        return;
    }
    m_screen = std::make_unique<testsupport::VirtualScreen>(QSize(1280, 800));
    if (!m_screen->isValid())
        m_skip = m_screen->failure();
}

void TestMenuStart::firstStart_data()
{
    QTest::addColumn<QString>("entry"); // the menu entry, as installed
    QTest::addColumn<QString>("program"); // the built program its Exec names
    QTest::addColumn<QString>("appTitle"); // the dialog's caption
    QTest::addColumn<QString>("windowTitle"); // the main window's caption
    QTest::addColumn<QString>("keys"); // that answer the dialog
    QTest::addColumn<int>("rows"); // in the new database; -1: none is made

    const struct
    {
        const char *name;
        const char *entry;
        const char *program;
        const char *appTitle;
        const char *windowTitle;
    } programs[] = {
        { "quizdrill", "io.github.quizbank.quizdrill.desktop", QUIZDRILL_PROGRAM, "Tavrin出题系统",
          "Tavrin自动出题软件" },
        { "bankeditor", "io.github.quizbank.bankeditor.desktop", BANKEDITOR_PROGRAM,
          "Tavrin题库制作", "Tavrin题库制作修改软件" },
    };
    // The dialog's buttons in their order; the focus starts on the first, Tab moves on, Space
    // presses, and Enter takes the first.
    for (const auto &p : programs) {
        const auto row = [&](const char *choice, const char *keys, int rows) {
            QTest::addRow("%s, %s", p.name, choice)
                << QStringLiteral(QUIZ_PACKAGING_DIR "/") + QLatin1String(p.entry)
                << QString::fromUtf8(p.program) << QString::fromUtf8(p.appTitle)
                << QString::fromUtf8(p.windowTitle) << QString::fromLatin1(keys) << rows;
        };
        row("使用示例题库", "space", 60);
        row("使用示例题库, Enter", "Return", 60);
        row("导入旧题库或表格…", "Tab space", 3);
        row("新建空题库", "Tab Tab space", 0);
        row("退出", "Tab Tab Tab space", -1);
    }
}

void TestMenuStart::firstStart()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    QFETCH(QString, entry);
    QFETCH(QString, program);
    QFETCH(QString, appTitle);
    QFETCH(QString, windowTitle);
    QFETCH(QString, keys);
    QFETCH(int, rows);

    // The menu runs the entry's Exec with no arguments, in the home folder.
    QSettings desktopEntry(entry, QSettings::IniFormat);
    const QString exec = desktopEntry.value(QStringLiteral("Desktop Entry/Exec")).toString();
    QCOMPARE(exec, QFileInfo(program).fileName());
    QCOMPARE(desktopEntry.value(QStringLiteral("Desktop Entry/Terminal")).toString(),
             QStringLiteral("false"));

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A Latin name: xdotool types other characters by remapping a key for each, and a program
    // slow to read its keys (under the sanitizers) can see the next mapping instead.
    const QString sheet = QDir(home.path()).filePath(QStringLiteral("sheet.csv"));
    QVERIFY(writeFile(sheet,
                      "所属题库,题目,答案\n历史,秦朝之后？,汉朝\n历史,四大发明？,造纸术等\n地理,"
                      "最长的河？,长江\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "QT_SCALE_FACTOR", "QT_IM_MODULE" })
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("DISPLAY"), m_screen->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString data = QDir(home.path()).filePath(QStringLiteral(".local/share/quizbank"));

    QProcess started;
    started.setProcessEnvironment(env);
    started.setWorkingDirectory(home.path());
    started.setProcessChannelMode(QProcess::ForwardedChannels);
    started.start(program, {});
    QVERIFY(started.waitForStarted());
    const auto stop = qScopeGuard([&] {
        if (started.state() != QProcess::NotRunning) {
            started.terminate();
            if (!started.waitForFinished(10000))
                started.kill();
            started.waitForFinished();
        }
    });

    QString dialog;
    QVERIFY(testsupport::xdotool(env,
                                 { QStringLiteral("search"), QStringLiteral("--sync"),
                                   QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   QStringLiteral("^%1$").arg(appTitle) },
                                 &dialog));
    QVERIFY(testsupport::xdotool(
        env, { QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialog }));
    if (m_screen->isValid() && keys == QLatin1String("space"))
        m_screen->screenshot(
            QDir(QStringLiteral(QUIZ_TEST_OUTPUT_DIR))
                .filePath(QFileInfo(program).fileName() + QStringLiteral("-firstrun.png")));
    QVERIFY(testsupport::xdotool(
        env,
        QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100") }
            + keys.split(QLatin1Char(' '))));
    if (keys == QLatin1String("Tab space")) {
        // The file dialog: its name box has the focus.
        QString files;
        QVERIFY(testsupport::xdotool(env,
                                     { QStringLiteral("search"), QStringLiteral("--sync"),
                                       QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                       QStringLiteral("导入旧题库或表格") },
                                     &files));
        QVERIFY(testsupport::xdotool(
            env, { QStringLiteral("windowfocus"), QStringLiteral("--sync"), files }));
        QVERIFY(testsupport::xdotool(
            env,
            { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), sheet }));
        QVERIFY(testsupport::xdotool(env, { QStringLiteral("key"), QStringLiteral("Return") }));
    }

    if (rows < 0) {
        QVERIFY(started.waitForFinished(30000));
        QCOMPARE(started.exitStatus(), QProcess::NormalExit);
        QCOMPARE(started.exitCode(), 0);
        QVERIFY(!QFile::exists(QDir(data).filePath(QStringLiteral("db.DLL"))));
        return;
    }
    // The window comes up on the database just made.
    QString window;
    QVERIFY(testsupport::xdotool(env,
                                 { QStringLiteral("search"), QStringLiteral("--sync"),
                                   QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                   windowTitle },
                                 &window));
    QCOMPARE(started.state(), QProcess::Running);
    QCOMPARE(rowsIn(QDir(data).filePath(QStringLiteral("db.DLL"))), rows);
    // Nothing of the building is left: neither the partial database nor the lock.
    QCOMPARE(QDir(data).entryList({ QStringLiteral("db.DLL.*") }, QDir::Files | QDir::Hidden),
             QStringList());
}

QTEST_GUILESS_MAIN(TestMenuStart)
#include "tst_package_menustart.moc"
