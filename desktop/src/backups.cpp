// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/backups.h"

#include "desktop/messages.h"
#include "store/backup.h"
#include "store/questionstore.h"
#include "store/settings.h"

namespace desktop {

void keepBackups(store::QuestionStore &store, Messages &messages)
{
    // The settings file was read whole when the database was opened, [backup] included, so a
    // mistake in it has stopped the program already; what is read here is what was checked.
    const QString file = store::ConnectionSettings::locate();
    auto settings = file.isEmpty() ? store::Result<store::BackupSettings>(store::BackupSettings())
                                   : store::BackupSettings::loadFile(file);
    if (!settings.ok()) {
        messages.inform(settings.error().text());
        return;
    }
    store.keepBackups(settings.value(),
                      [&messages](const QString &text) { messages.inform(text); });
}

} // namespace desktop
