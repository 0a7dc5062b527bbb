// SPDX-License-Identifier: GPL-3.0-or-later
// quizdrill: the practice program. The learner picks a bank, draws its questions one by one in
// random order, looks at the answers, keeps notes and marks the questions that gave trouble.

#include "tform1.h"

#include "quizdrill/datamodule2.h"
#include "quizdrill/drill.h"

#include "desktop/application.h"
#include "desktop/backups.h"
#include "desktop/datafolder.h"
#include "desktop/firstrun.h"
#include "desktop/messages.h"
#include "desktop/screenfit.h"
#include "desktop/startup.h"
#include "store/settings.h"

namespace {

store::Result<std::unique_ptr<quizdrill::DataModule2>> openDataModule(QString &settingsFile)
{
    const auto settings = store::ConnectionSettings::load();
    if (!settings.ok())
        return settings.error();
    settingsFile = settings.value().source;
    return quizdrill::DataModule2::create(settings.value());
}

} // namespace

int main(int argc, char **argv)
{
    desktop::Application app(argc, argv, QStringLiteral("Tavrin出题系统"));
    QApplication::setStyle(QStringLiteral("Windows"));
    // A start from the desktop menu lands in no folder of the user's choosing.
    desktop::enterUserDataFolder();
    // Without a database there, the user makes one in a dialog instead of a terminal.
    if (const std::optional<int> exitCode = desktop::firstRunExitCode())
        return *exitCode;

    // The window is not shown without its connection. (Child-process tests set
    // QUIZ_STARTUP_ERRORS_TO_STDERR=1 to read this error instead of facing a modal box.)
    QString settingsFile;
    auto dataModule = openDataModule(settingsFile);
    if (!dataModule.ok()) {
        desktop::reportStartupError(desktop::startupErrorText(dataModule.error(), settingsFile));
        return 1;
    }

    desktop::BoxMessages messages;
    desktop::keepBackups(dataModule.value()->store(), messages);
    quizdrill::Drill drill(dataModule.value()->store());
    quizdrill::TForm1 form(drill, messages);
    // On a screen too small for the window, its boxes give up height and the rest scrolls,
    // rather than reach past the edge.
    desktop::ScreenFit fit(&form, desktop::ScreenFit::Shrink::ToMinimum);
    fit.show();
    return app.exec();
}
