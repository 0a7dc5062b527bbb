// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QFont>
#include <QString>

#include <memory>

namespace desktop {

class Messages;

// The application's title: the caption of every message box. Kept apart from Qt's display name,
// which Qt would append to every window caption.
QString applicationTitle();
void setApplicationTitle(const QString &title);

// Loads Qt's own Chinese translations, so that standard buttons read 确定 / 取消 / 是 / 否.
// Safe to call more than once.
void installChineseTranslations(QCoreApplication *app);

// The interface font (the "MS Sans Serif" of the layouts) and the text-box font (the "宋体" of the
// layouts) at a pixel size. They use the Noto CJK families, which Debian ships; SimSun and
// Microsoft's sans serif come first for machines that have them, the Hanazono Mincho faces
// (fonts-hanazono) last for the characters outside the BMP that Noto CJK lacks.
QFont interfaceFont(int pixelSize);
QFont songFont(int pixelSize);

// The application object of both windows: sets the title, the translations and the interface
// font, and shows any exception that escapes an event handler in a message box instead of ending
// the program.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv, const QString &title);
    ~Application() override;

    bool notify(QObject *receiver, QEvent *event) override;

    // Where uncaught errors are reported; by default real message boxes. Not owned; may be null
    // to restore the default.
    void setMessages(Messages *messages);

private:
    std::unique_ptr<Messages> m_defaultMessages;
    Messages *m_messages = nullptr;
};

} // namespace desktop
