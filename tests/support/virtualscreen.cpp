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
    int fds[2];
    if (::pipe(fds) != 0) {
        m_failure = QStringLiteral("no pipe for Xvfb");
        return;
    }
    // -displayfd: the server takes the first free display and writes its number to the pipe
    // once it accepts connections, which is also the moment it is ready.
    const QByteArray program = QFile::encodeName(xvfb);
    const QByteArray fd = QByteArray::number(fds[1]);
    const QByteArray screen
        = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height()) + "x24";
    QList<QByteArray> args { program, "-displayfd", fd,    "-screen", "0",
                             screen,  "-nolisten",  "tcp", "-noreset" };
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned
        = posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        m_pid = -1;
        m_failure = QStringLiteral("Xvfb did not start");
        return;
    }
    QByteArray number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(fds[0]);
    if (number.isEmpty()) {
        m_failure = QStringLiteral("Xvfb gave no display");
        return;
    }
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

} // namespace testsupport
