// SPDX-License-Identifier: GPL-3.0-or-later
#include "tform1.h"

#include "bankeditor/recordeditor.h"

#include "desktop/application.h"
#include "desktop/backups.h"
#include "desktop/datafolder.h"
#include "desktop/firstrun.h"
#include "desktop/messages.h"
#include "desktop/screenfit.h"
#include "desktop/startup.h"

#include <QSettings>

int main(int argc, char *argv[])
{
    desktop::Application app(argc, argv, QStringLiteral("Tavrin题库制作"));
    // A start from the desktop menu lands in no folder of the user's choosing.
    desktop::enterUserDataFolder();
    // Without a database there, the user makes one in a dialog instead of a terminal.
    if (const std::optional<int> exitCode = desktop::firstRunExitCode())
        return *exitCode;

    // The connection opens before the window exists; without it there is nothing to edit, so
    // the program ends with the error and no window.
    auto settings = store::ConnectionSettings::load();
    if (!settings.ok()) {
        desktop::reportStartupError(settings.error().text());
        return 1;
    }
    // The rows are read once the window is up, so that a large table does not keep it away.
    auto editor = bankeditor::RecordEditor::openForLoading(settings.value());
    if (!editor.ok()) {
        desktop::reportStartupError(
            desktop::startupErrorText(editor.error(), settings.value().source));
        return 1;
    }

    desktop::BoxMessages messages;
    desktop::keepBackups(editor.value()->store(), messages);
    bankeditor::TForm1 window(*editor.value(), messages);
    // Where the user left the window, kept apart from the database's settings.
    QSettings layout(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quizbank"),
                     QStringLiteral("bankeditor"));
    window.restoreLayout(layout);
    // On a screen too small for the window, it scrolls rather than reach past the edge.
    desktop::ScreenFit fit(&window);
    fit.show();
    editor.value()->startLoading();
    const int status = app.exec();
    // Inside the scroll area the window's geometry is a child's, no place on the screen.
    if (!fit.scrolled())
        window.saveLayout(layout);
    return status;
}
