// SPDX-License-Identifier: GPL-3.0-or-later
#include "autobackup.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>

namespace store::detail {

AutoBackup::AutoBackup(const ConnectionSettings &database, const BackupSettings &settings,
                       Notice notice)
    : m_file(database.fileName)
    , m_folder(database, settings)
    , m_notice(std::move(notice))
{
}

AutoBackup::~AutoBackup()
{
    m_stop = true;
    wait();
}

void AutoBackup::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void AutoBackup::beforeWrite(bool bankOperation)
{
    if (m_firstWriteSeen && !bankOperation)
        return;
    m_firstWriteSeen = true;
    if (m_running)
        return;
    wait();
    const QDateTime now = QDateTime::currentDateTime();
    if (m_folder.recent(now))
        return;
    auto copy = m_folder.start(m_file, now);
    if (!copy.ok()) {
        tell(copy.error());
        return;
    }
    m_running = true;
    m_thread = std::thread([this, copy = std::move(copy).value(), now]() mutable {
        Status status = copy->run({}, &m_stop);
        if (status.ok())
            status = m_folder.prune(now, copy->target());
        copy.reset();
        if (!status.ok() && !m_stop)
            tell(status.error());
        m_running = false;
    });
}

// Said once a run: a learner who cannot do anything about the folder should not hear of it at
// every write.
void AutoBackup::tell(const Error &error)
{
    if (!m_notice || m_told.exchange(true))
        return;
    const QString text = QStringLiteral("没有做成自动备份。") + QLatin1Char('\n') + error.message;
    Notice notice = m_notice;
    // The notice belongs to the thread of the event loop, where the windows live.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [notice, text] { notice(text); }, Qt::QueuedConnection);
    else
        notice(text);
}

} // namespace store::detail
