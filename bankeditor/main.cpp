// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordeditor.h"
#include "tform1.h"

#include "desktop/application.h"
#include "desktop/backups.h"
#include "desktop/datafolder.h"
#include "desktop/messages.h"
#include "desktop/startup.h"

#include <QSettings>

int main(int argc, char *argv[])
{
    desktop::Application app(argc, argv, QStringLiteral("Tavrin题库制作"));
    // A start from the desktop menu lands in no folder of the user's choosing.
    desktop::enterUserDataFolder();

    // The connection and the query on all rows open before the window exists; without them
    // there is nothing to edit, so the program ends with the error and no window.
    auto settings = store::ConnectionSettings::load();
    if (!settings.ok()) {
        desktop::reportStartupError(settings.error().text());
        return 1;
    }
    // The rows are read once the window is up, so that a large table does not keep it away.
    auto editor = bankeditor::RecordEditor::openForLoading(settings.value());
    if (!editor.ok()) {
        desktop::reportStartupError(editor.error().kind == store::Error::Kind::NotFound
                                        ? desktop::withDataFolderHint(editor.error().text())
                                        : editor.error().text());
        return 1;
    }

    desktop::BoxMessages messages;
    desktop::keepBackups(editor.value()->store(), messages);
    bankeditor::TForm1 window(*editor.value(), messages);
    // Where the user left the window, kept apart from the database's settings.
    QSettings layout(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("quizbank"),
                     QStringLiteral("bankeditor"));
    window.restoreLayout(layout);
    window.show();
    editor.value()->startLoading();
    const int status = app.exec();
    window.saveLayout(layout);
    return status;
}
