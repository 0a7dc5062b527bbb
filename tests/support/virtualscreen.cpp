// SPDX-License-Identifier: GPL-3.0-or-later
#include "virtualscreen.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace testsupport {

VirtualScreen::VirtualScreen(QSize size)
{
    // Started without Qt's help: a test may need the server before its QApplication exists, to
    // give the application the display.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_failure = QStringLiteral("Xvfb is not installed (scripts/install-deps installs xvfb)");
        return;
    }
    // Displays from :70 up, clear of the low numbers people and desktops use by hand; one that
    // is taken makes the server end at once, and the next is tried.
    for (int display = 70; display < 100 && m_display.isEmpty(); ++display)
        start(xvfb, display, size);
    if (m_display.isEmpty())
        m_failure = QStringLiteral("Xvfb found no free display from :70 to :99");
}

void VirtualScreen::start(const QString &xvfb, int display, QSize size)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // -displayfd: the server writes its display's number to the pipe once it accepts
    // connections, which is also the moment it is ready; it closes the pipe unwritten when it
    // cannot take the display.
    const QByteArray program = QFile::encodeName(xvfb);
    const QByteArray name = ':' + QByteArray::number(display);
    const QByteArray fd = QByteArray::number(fds[1]);
    const QByteArray screen
        = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + "x24";
    QList<QByteArray> args { program, name,   "-displayfd", fd,    "-screen",
                             "0",     screen, "-nolisten",  "tcp", "-noreset" };
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned
        = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return;
    }
    QByteArray number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    if (number.isEmpty()) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return;
    }
    m_pid = pid;
    m_display = QLatin1Char(':') + QString::fromLatin1(number);
}

VirtualScreen::~VirtualScreen()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool VirtualScreen::screenshot(const QString &file) const
{
    if (!isValid())
        return false;
    QProcess import;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    import.setProcessEnvironment(env);
    import.start(QStringLiteral("import"),
                 { QStringLiteral("-window"), QStringLiteral("root"), file });
    return import.waitForFinished(60000) && import.exitStatus() == QProcess::NormalExit
        && import.exitCode() == 0;
}

bool xdotool(const QProcessEnvironment &env, const QStringList &args, QString *output)
{
    // A search walks every window on the screen; one that closes meanwhile (a dialog giving way
    // to the main window) ends it with an X error. The search is then simply made again.
    const bool search = args.value(0) == QLatin1String("search");
    for (int attempt = 1;; ++attempt) {
        QProcess x;
        x.setProcessEnvironment(env);
        x.start(QStringLiteral("xdotool"), args);
        const bool done = x.waitForFinished(30000) && x.exitStatus() == QProcess::NormalExit
            && x.exitCode() == 0;
        if (done) {
            if (output)
                *output
                    = QString::fromUtf8(x.readAllStandardOutput()).trimmed().section(u'\n', 0, 0);
            return true;
        }
        const QByteArray error = x.readAllStandardError();
        if (search && attempt < 5 && error.contains("BadWindow"))
            continue;
        qWarning("xdotool %s: %s", qPrintable(args.join(u' ')), error.constData());
        return false;
    }
}

} // namespace testsupport
