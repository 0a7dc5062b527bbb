// SPDX-License-Identifier: GPL-3.0-or-later
// Chinese typed as a learner types it: pinyin through a real Fcitx 5, into the real programs on a
// virtual X server, and what the store holds afterwards.
#include "virtualscreen.h"

#include "store/questionstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Pinyin as the second input method of the one group, so that activating the input method
// (fcitx5-remote -o, or the trigger key) switches from the keyboard to pinyin.
const QByteArray kProfile = "[Groups/0]\n"
                            "Name=Default\n"
                            "Default Layout=us\n"
                            "DefaultIM=pinyin\n"
                            "\n"
                            "[Groups/0/Items/0]\n"
                            "Name=keyboard-us\n"
                            "Layout=\n"
                            "\n"
                            "[Groups/0/Items/1]\n"
                            "Name=pinyin\n"
                            "Layout=\n"
                            "\n"
                            "[GroupOrder]\n"
                            "0=Default\n";

// Every note, bank, question and answer of the database, row by row.
QList<QStringList> rowsOf(const QString &file)
{
    store::ConnectionSettings settings;
    settings.fileName = file;
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return {};
    auto rows = opened.value()->ListAllRows();
    if (!rows.ok())
        return {};
    QList<QStringList> out;
    for (const store::QuestionRow &row : rows.value())
        out << QStringList { store::orEmpty(row.bank), store::orEmpty(row.question),
                             store::orEmpty(row.answer), store::orEmpty(row.note) };
    return out;
}

QString noteOf(const QString &file, const QString &question)
{
    for (const QStringList &row : rowsOf(file)) {
        if (row.at(1) == question)
            return row.at(3);
    }
    return QStringLiteral("(no such question)");
}

} // namespace

class TestInputMethod : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void practiceProgramTakesPinyin();
    void editorTakesPinyin();
    void missingInputMethodLeavesLatin();

private:
    bool startInputMethod();
    bool startProgram(const QString &program, const QString &title);
    // xdotool with these arguments, to its end.
    bool xdotool(const QStringList &args, QString *output = nullptr)
    {
        return testsupport::xdotool(m_env, args, output);
    }
    // Presses the keys named, one after the other, as xdotool names them.
    bool keys(const QString &names)
    {
        return xdotool(
            QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50") }
            + names.split(QLatin1Char(' ')));
    }
    // Switches the focused box to pinyin, and waits until Fcitx says it is active there.
    bool activatePinyin();
    void photograph(const QString &name);
    QString database() const { return m_work->filePath(QStringLiteral("db.DLL")); }

    std::unique_ptr<testsupport::VirtualScreen> m_screen;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_work;
    QProcessEnvironment m_env;
    QProcess m_bus;
    QProcess m_fcitx;
    QProcess m_program;
    QString m_skip;
};

void TestInputMethod::initTestCase()
{
    for (const char *tool :
         { "Xvfb", "xdotool", "dbus-daemon", "dbus-send", "fcitx5", "fcitx5-remote" }) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            m_skip += QStringLiteral(" %1").arg(QLatin1String(tool));
    }
    if (!m_skip.isEmpty()) {
        m_skip = QStringLiteral("not installed (scripts/install-deps installs them):") + m_skip;
        return;
    }
    m_screen = std::make_unique<testsupport::VirtualScreen>(QSize(1280, 800));
    if (!m_screen->isValid())
        m_skip = m_screen->failure();
}

void TestInputMethod::cleanupTestCase()
{
    m_screen.reset();
}

void TestInputMethod::init()
{
    if (!m_skip.isEmpty())
        QSKIP(qPrintable(m_skip));
    m_home = std::make_unique<QTemporaryDir>();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid() && m_work->isValid());
    const QDir home(m_home->path());
    QVERIFY(home.mkpath(QStringLiteral("runtime")));
    QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(writeFile(home.filePath(QStringLiteral(".config/fcitx5/profile")), kProfile));

    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("HOME"), home.path());
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    m_env.insert(QStringLiteral("DISPLAY"), m_screen->display());
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("QT_IM_MODULE"), QStringLiteral("fcitx"));
    m_env.insert(QStringLiteral("XMODIFIERS"), QStringLiteral("@im=fcitx"));
    m_env.insert(QStringLiteral("QUIZ_STARTUP_ERRORS_TO_STDERR"), QStringLiteral("1"));
    m_env.remove(QStringLiteral("QT_SCALE_FACTOR"));

    // A session bus of the test's own: Fcitx and the Qt frontend meet there.
    m_bus.setProcessEnvironment(m_env);
    m_bus.start(QStringLiteral("dbus-daemon"),
                { QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1") });
    QVERIFY(m_bus.waitForStarted());
    QVERIFY(QTest::qWaitFor([this] { return m_bus.canReadLine(); }, 20000));
    const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!address.isEmpty());
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    // Two banks; the one the box shows first is not the one typed.
    QVERIFY(QDir::setCurrent(m_work->path()));
    store::ConnectionSettings settings;
    settings.fileName = database();
    QVERIFY(store::QuestionStore::create(settings).ok());
    auto db = store::QuestionStore::open(settings);
    QVERIFY(db.ok());
    QVERIFY(db.value()
                ->AddRow(QStringLiteral("中国历史"), QStringLiteral("第一题"), QStringLiteral("甲"))
                .ok());
    QVERIFY(db.value()
                ->AddRow(QStringLiteral("你好"), QStringLiteral("问候"), QStringLiteral("乙"))
                .ok());
}

void TestInputMethod::cleanup()
{
    for (QProcess *p : { &m_program, &m_fcitx, &m_bus }) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(10000)) {
                p->kill();
                p->waitForFinished();
            }
        }
    }
    m_work.reset();
    m_home.reset();
}

bool TestInputMethod::startInputMethod()
{
    m_fcitx.setProcessEnvironment(m_env);
    m_fcitx.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_fcitx.setStandardOutputFile(QProcess::nullDevice());
    m_fcitx.start(QStringLiteral("fcitx5"), { QStringLiteral("--replace") });
    if (!m_fcitx.waitForStarted())
        return false;
    // Ready once it owns its name on the bus. Asked of the bus itself, which never starts a
    // second Fcitx to answer, as a call to Fcitx would.
    return QTest::qWaitFor(
        [this] {
            QProcess ask;
            ask.setProcessEnvironment(m_env);
            ask.start(QStringLiteral("dbus-send"),
                      { QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                        QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                        QStringLiteral("string:org.fcitx.Fcitx5") });
            return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("true");
        },
        30000);
}

bool TestInputMethod::startProgram(const QString &program, const QString &title)
{
    m_program.setProcessEnvironment(m_env);
    m_program.setWorkingDirectory(m_work->path());
    m_program.setProcessChannelMode(QProcess::ForwardedChannels);
    m_program.start(program, {});
    if (!m_program.waitForStarted())
        return false;
    QString window;
    if (!xdotool({ QStringLiteral("search"), QStringLiteral("--sync"),
                   QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title },
                 &window))
        return false;
    window = window.section(QLatin1Char('\n'), 0, 0);
    // No window manager gives the focus: the test does, as a click on the window would.
    return xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window });
}

bool TestInputMethod::activatePinyin()
{
    QProcess remote;
    remote.setProcessEnvironment(m_env);
    return QTest::qWaitFor(
        [&] {
            remote.start(QStringLiteral("fcitx5-remote"), { QStringLiteral("-o") });
            remote.waitForFinished(5000);
            remote.start(QStringLiteral("fcitx5-remote"), {});
            remote.waitForFinished(5000);
            // 2: active in the focused box.
            return remote.readAllStandardOutput().trimmed() == "2";
        },
        20000);
}

void TestInputMethod::photograph(const QString &name)
{
    m_screen->screenshot(QDir(QStringLiteral(QUIZ_TEST_OUTPUT_DIR)).filePath(name));
}

void TestInputMethod::practiceProgramTakesPinyin()
{
    QVERIFY(startInputMethod());
    QVERIFY(startProgram(QStringLiteral(QUIZDRILL_PROGRAM), QStringLiteral("Tavrin自动出题软件")));

    // The bank box has the focus and shows the first bank, 中国历史: type 你好 over it.
    QVERIFY(keys(QStringLiteral("ctrl+a")));
    QVERIFY(activatePinyin());
    QVERIFY(keys(QStringLiteral("n i h a o space")));
    // Enter: 确定 loads the bank typed; Enter: 出问题; Enter: 看答案. The one question's answer
    // ends the drill and the focus waits on 确定: Tab goes over the question and the answer box
    // into the note.
    QVERIFY(keys(QStringLiteral("Return")));
    QVERIFY(keys(QStringLiteral("Return")));
    QVERIFY(keys(QStringLiteral("Return")));
    QVERIFY(keys(QStringLiteral("Tab Tab Tab")));
    // The note of the one question of bank 你好, typed in pinyin.
    QVERIFY(activatePinyin());
    QVERIFY(keys(QStringLiteral("n i h a o")));
    photograph(QStringLiteral("inputmethod-preedit.png"));
    // The pre-edit is on screen, not in the note: nothing is stored while it is composed.
    const QString composing = noteOf(database(), QStringLiteral("问候"));
    QVERIFY2(!composing.contains(QLatin1String("nihao"))
                 && !composing.contains(QLatin1String("ni hao"))
                 && !composing.contains(QLatin1String("ni'hao")),
             qPrintable(composing));
    QVERIFY(keys(QStringLiteral("space")));
    QVERIFY2(
        QTest::qWaitFor(
            [this] { return noteOf(database(), QStringLiteral("问候")) == QStringLiteral("你好"); },
            20000),
        qPrintable(noteOf(database(), QStringLiteral("问候"))));
    // The other bank's question was never drawn: the bank typed was 你好 itself.
    QCOMPARE(noteOf(database(), QStringLiteral("第一题")), QString());
}

void TestInputMethod::editorTakesPinyin()
{
    // Without the bank 你好, whose name the bank box would offer in a list as soon as 你好 is
    // typed: the list would take the Tab meant for the next box.
    {
        store::ConnectionSettings settings;
        settings.fileName = database();
        auto db = store::QuestionStore::open(settings);
        QVERIFY(db.ok());
        QVERIFY(db.value()->renameBank(QStringLiteral("你好"), QStringLiteral("问候语")).ok());
    }
    QVERIFY(startInputMethod());
    QVERIFY(
        startProgram(QStringLiteral(BANKEDITOR_PROGRAM), QStringLiteral("Tavrin题库制作修改软件")));

    // Bank, question and answer, each 你好 through pinyin, Tab from one to the next. The boxes
    // show the first row, the current one: its texts are selected and typed over.
    for (int box = 0; box < 3; ++box) {
        QVERIFY(keys(QStringLiteral("ctrl+a")));
        QVERIFY(activatePinyin());
        QVERIFY(keys(QStringLiteral("n i h a o space Tab")));
    }
    photograph(QStringLiteral("inputmethod-editor.png"));
    // 添加添加: after the search box and the bank filter in the tab order.
    QVERIFY(keys(QStringLiteral("ctrl+f Tab Tab Return")));
    const QStringList added { QStringLiteral("你好"), QStringLiteral("你好"),
                              QStringLiteral("你好"), QString() };
    QVERIFY2(QTest::qWaitFor([&] { return rowsOf(database()).contains(added); }, 20000),
             qPrintable(rowsOf(database()).last().join(QLatin1Char('|'))));
    QCOMPARE(rowsOf(database()).size(), 3);
}

void TestInputMethod::missingInputMethodLeavesLatin()
{
    // The frontend is asked for, but no Fcitx runs: the boxes still take what the keyboard
    // types. The box shows the first bank, 中国历史: Enter loads it, draws, reveals; its one
    // question's answer ends the drill, and Tab goes from 确定 over the boxes into the note.
    QVERIFY(startProgram(QStringLiteral(QUIZDRILL_PROGRAM), QStringLiteral("Tavrin自动出题软件")));
    QVERIFY(keys(QStringLiteral("Return Return Return Tab Tab Tab")));
    QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"),
                      QStringLiteral("Latin note") }));
    QVERIFY2(QTest::qWaitFor(
                 [this] {
                     return noteOf(database(), QStringLiteral("第一题"))
                         == QStringLiteral("Latin note");
                 },
                 20000),
             qPrintable(noteOf(database(), QStringLiteral("第一题"))));
}

QTEST_GUILESS_MAIN(TestInputMethod)
#include "tst_package_inputmethod.moc"
