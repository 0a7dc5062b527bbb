// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/backup.h"
#include "store/settings.h"

#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace store::detail {

// The automatic backup of a SQLite file before the first write of a run and before every bank
// operation, when the newest backup is older than an hour (QuestionStore::keepBackups()).
//
// The copy's content is fixed on the caller's thread, before the write that asked for it (a few
// milliseconds: an open and a read of the schema); the copying itself runs on a thread of its
// own, so the caller never waits for it. One copy at a time; destroying the object stops a copy
// still running, which leaves nothing behind.
class AutoBackup
{
public:
    using Notice = std::function<void(const QString &)>;
    AutoBackup(const ConnectionSettings &database, const BackupSettings &settings, Notice notice);
    ~AutoBackup();
    AutoBackup(const AutoBackup &) = delete;
    AutoBackup &operator=(const AutoBackup &) = delete;

    void beforeWrite(bool bankOperation);
    // Waits for the copy in progress, if any.
    void wait();

private:
    void tell(const Error &error);

    QString m_file;
    BackupFolder m_folder;
    Notice m_notice;
    bool m_firstWriteSeen = false;
    std::atomic<bool> m_running { false };
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_told { false };
    std::thread m_thread;
};

} // namespace store::detail
