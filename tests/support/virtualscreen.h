// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class QProcessEnvironment;

namespace testsupport {

// A virtual X server (Xvfb) of the test's own, on the first free display from :70 up, so that
// tests running beside it and other servers on the machine do not meet. Stopped with the object.
class VirtualScreen
{
public:
    explicit VirtualScreen(QSize size);
    ~VirtualScreen();
    VirtualScreen(const VirtualScreen &) = delete;
    VirtualScreen &operator=(const VirtualScreen &) = delete;

    // False when Xvfb is not installed or did not start; failure() says why.
    bool isValid() const { return !m_display.isEmpty(); }
    QString failure() const { return m_failure; }
    // ":n", for DISPLAY.
    QString display() const { return m_display; }

    // The whole screen as a PNG, as a user sees it (ImageMagick's import).
    bool screenshot(const QString &file) const;

private:
    void start(const QString &xvfb, int display, QSize size);

    pid_t m_pid = -1;
    QString m_display;
    QString m_failure;
};

// Runs xdotool with `args` in `env` (whose DISPLAY names the screen) to its end; false, with a
// warning, when it fails or takes longer than 30 s. `output` gets the first line it printed
// (the first window a search found). A search that meets a window closing is made again.
bool xdotool(const QProcessEnvironment &env, const QStringList &args, QString *output = nullptr);

} // namespace testsupport
