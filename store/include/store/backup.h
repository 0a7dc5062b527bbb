// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/settings.h"
#include "store/status.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QRegularExpression;

namespace store {

class QuestionStore;

// The [backup] section of quizbank.ini:
//
//     [backup]
//     folder=backups     ; beside the database file (for a server: in the working directory)
//     keep=10            ; the newest ten stay, and the newest of each of the last 30 days
//     automatic=yes      ; no: the windows, import and bank operations make none of their own
struct BackupSettings
{
    QString folder = QStringLiteral("backups");
    int keep = 10;
    bool automatic = true;

    // Reads the section from the settings file the connection settings came from; the defaults
    // when there is none. BadSettings for an unknown key or a value that is no such setting.
    static Result<BackupSettings> load(const ConnectionSettings &database);
    // The same from a given file, for ConnectionSettings::loadFile(), which refuses what this
    // refuses.
    static Result<BackupSettings> loadFile(const QString &path);
};

// Reports how far a copy is: `done` of `total` pages (or rows). Returns false to stop it.
using BackupProgress = std::function<bool(qint64 done, qint64 total)>;

// A consistent copy of a SQLite question database, taken while other programs go on writing.
//
// begin() fixes what the copy holds: it opens the source and starts a read transaction there, so
// the copy is the database as it was at that moment, whatever is written afterwards. In the
// write-ahead-log mode every database of ours is in, that read keeps no writer waiting. run()
// then copies the pages a few at a time through SQLite's online backup API, may do so on another
// thread than begin() (the object belongs to one thread at a time), and writes a file of its own
// under a temporary name beside the target, renamed into place once it is complete and on disk:
// the target is there whole or not at all, even after a kill. A copy given up (an error, a stop,
// the object destroyed before run() ended) leaves nothing behind.
class DatabaseCopy
{
public:
    ~DatabaseCopy();
    DatabaseCopy(const DatabaseCopy &) = delete;
    DatabaseCopy &operator=(const DatabaseCopy &) = delete;

    // Fails when the source cannot be read as a database or the target already exists; never
    // writes the source.
    static Result<std::unique_ptr<DatabaseCopy>> begin(const QString &source,
                                                       const QString &target);

    // Copies everything and puts the file in place. `stop`, when set, is checked between steps.
    Status run(const BackupProgress &progress = {}, const std::atomic<bool> *stop = nullptr);

    QString target() const { return m_target; }

private:
    DatabaseCopy() = default;
    void discard();

    struct Handles;
    std::unique_ptr<Handles> m_handles;
    QString m_source;
    QString m_target;
    QString m_partial;
};

// Copies every row of `source` (a server's table, say) into a new SQLite question database at
// `target`, numbers and missing values kept, from one snapshot of the source: a bank carried
// home. Written under a temporary name and renamed into place when complete; never replaces a
// file. `progress` gets the rows copied, with a total of 0. Returns how many rows.
Result<qint64> copyRowsToFile(QuestionStore &source, const QString &target,
                              const BackupProgress &progress = {});

// The backups of one database in its backup folder: their names, the rule of which stay, and the
// check that a new one leaves room on the disk.
//
// A backup is named after the database and the local time it was taken:
// db-20261217-071900.DLL, with -2, -3, ... for more in the same second.
class BackupFolder
{
public:
    BackupFolder(const ConnectionSettings &database, const BackupSettings &settings);

    QString path() const { return m_path; }

    struct Entry
    {
        QString path;
        QDateTime taken;
    };
    // The backups of this database in the folder, newest first; other files are none of ours.
    QList<Entry> list() const;
    // A free name for a backup taken at `now`.
    QString nameFor(const QDateTime &now) const;
    // Whether the newest backup named before `now` is younger than an hour.
    bool recent(const QDateTime &now) const;
    // Removes the backups the rule no longer keeps: the `keep` newest, and the newest of each of
    // the last 30 days, counted among those named before `now`. A backup named later than `now`
    // (by a clock that ran ahead) stays and counts for none of them; `justMade`, the backup this
    // prune follows, always stays. Besides, removes what a copy killed midway left under a
    // backup's name a day ago or more; no other file. Failed, naming the files, when one could
    // not be removed.
    Status prune(const QDateTime &now, const QString &justMade = QString()) const;
    // Makes the folder if it is missing; Failed when it cannot be made or written.
    Status prepare() const;
    // Failed with a one-line notice when a copy of `bytes` would leave less than the reserve
    // free on the folder's disk.
    Status roomFor(qint64 bytes) const;
    // Bytes that a backup leaves free at least; 64 MiB unless set.
    void setReserve(qint64 bytes) { m_reserve = bytes; }

    // Starts a backup of the SQLite file `databaseFile` taken at `now`: makes the folder,
    // checks the room, and fixes the copy's content (DatabaseCopy::begin()). Run it, then
    // prune() with its target().
    Result<std::unique_ptr<DatabaseCopy>> start(const QString &databaseFile,
                                                const QDateTime &now) const;

    // The size of a SQLite database with its log, the most its copy can take.
    static qint64 sizeOf(const QString &databaseFile);

private:
    // The names of this database's backups, followed by `tail`.
    QRegularExpression namePattern(const QString &tail) const;

    QString m_path;
    QString m_base;
    QString m_suffix;
    int m_keep = 10;
    qint64 m_reserve = 64 * 1024 * 1024;
};

} // namespace store
