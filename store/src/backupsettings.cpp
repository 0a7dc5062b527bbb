// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/backup.h"

#include "settingtext.h"

#include <QFileInfo>
#include <QSettings>

namespace store {

namespace {

// Reads the [backup] group of an INI file into BackupSettings, checking each value before any is
// returned. load gives the defaults when the connection has no settings source, and otherwise
// reads that file through loadFile. Any key outside this list, a blank folder, a keep outside 1 to
// 1000 or an unrecognised switch word fails the whole load with a badSettings error naming the
// file.
const QStringList kBackupKeys {
    QStringLiteral("folder"),
    QStringLiteral("keep"),
    QStringLiteral("automatic"),
};

// Case and surrounding spaces are ignored; for any other word it returns false and leaves out as
// it was.
bool parseSwitch(const QString &value, bool &out)
{
    const QString v = value.trimmed().toLower();
    if (v == QStringLiteral("yes") || v == QStringLiteral("true") || v == QStringLiteral("on")
        || v == QStringLiteral("1")) {
        out = true;
        return true;
    }
    if (v == QStringLiteral("no") || v == QStringLiteral("false") || v == QStringLiteral("off")
        || v == QStringLiteral("0")) {
        out = false;
        return true;
    }
    return false;
}

} // namespace

Result<BackupSettings> BackupSettings::load(const ConnectionSettings &database)
{
    if (database.source.isEmpty())
        return BackupSettings();
    return loadFile(database.source);
}

Result<BackupSettings> BackupSettings::loadFile(const QString &path)
{
    QSettings ini(path, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        return Error::badSettings(QStringLiteral("设置文件“%1”格式有误，无法读取。").arg(path));
    BackupSettings settings;
    ini.beginGroup(QStringLiteral("backup"));
    QStringList unknown;
    // Inside beginGroup, allKeys yields keys relative to [backup], so a nested key such as "sub/x"
    // is reported as unknown too.
    for (const QString &key : ini.allKeys()) {
        if (!kBackupKeys.contains(key))
            unknown << QStringLiteral("[backup] %1").arg(key);
    }
    if (!unknown.isEmpty())
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中有不认识的设置：%2。[backup] 一节可用的设置为 %3。")
                .arg(path, unknown.join(QStringLiteral("、")),
                     kBackupKeys.join(QStringLiteral("、"))));
    // Only folder falls back to a default, taken from a freshly built BackupSettings.
    const QString folder = detail::settingText(ini, QStringLiteral("folder"), settings.folder);
    const QString keep = detail::settingText(ini, QStringLiteral("keep"));
    const QString automatic = detail::settingText(ini, QStringLiteral("automatic"));
    ini.endGroup();

    // A folder of only spaces is refused, but a valid one is stored untrimmed.
    if (folder.trimmed().isEmpty())
        return Error::badSettings(
            QStringLiteral("设置文件“%1”中的备份文件夹（[backup] folder）为空。").arg(path));
    settings.folder = folder;
    // An absent keep leaves the default. " 7 " passes as 7, while "7x", "0" and "1001" fail.
    if (!keep.isEmpty()) {
        bool ok = false;
        settings.keep = keep.trimmed().toInt(&ok);
        if (!ok || settings.keep < 1 || settings.keep > 1000)
            return Error::badSettings(QStringLiteral("设置文件“%1”中的备份份数（[backup] keep）"
                                                     "“%2”无效：应为 1 到 1000 的整数。")
                                          .arg(path, keep));
    }
    if (!automatic.isEmpty() && !parseSwitch(automatic, settings.automatic))
        return Error::badSettings(QStringLiteral("设置文件“%1”中的自动备份（[backup] automatic）"
                                                 "“%2”无效：应为 yes 或 no。")
                                      .arg(path, automatic));
    return settings;
}

} // namespace store
