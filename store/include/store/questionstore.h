// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/backup.h"
#include "store/classfigures.h"
#include "store/learning.h"
#include "store/questionrow.h"
#include "store/settings.h"
#include "store/status.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace store {

namespace detail {
class AutoBackup;
class Backend;
} // namespace detail

// One row as a change found it and as it left it: no `before` for a row the change added, no
// `after` for one it deleted. What undo and redo need (QuestionStore::restoreRows()).
struct RowChange
{
    qint64 number = 0;
    std::optional<QuestionRow> before;
    std::optional<QuestionRow> after;
};

// What QuestionStore::renameBank() did. Numbers in ascending order.
struct BankRename
{
    qint64 moved = 0; // rows whose bank changed
    QList<qint64> removed; // rows of `from` merged into an identical row of `to` and deleted
    QList<qint64> changed; // rows of `to` whose note or count the merge changed
    QList<RowChange> rows; // every row the rename moved, removed or changed
};

// How many questions one bank holds (QuestionStore::countQuestions()).
struct BankCount
{
    QString bank; // a missing name counts as the empty one
    qint64 questions = 0;

    friend bool operator==(const BankCount &, const BankCount &) = default;
};

// What QuestionStore::setUpLearnerRole() did.
struct LearnerRoleSetUp
{
    bool tableCreated = false; // table 题 was not there and was made
    bool roleCreated = false; // the role was not there and was made, without a password
    QString quotedRole; // the name as psql and GRANT take it, as are the names below
    QString quotedDatabase;
    // Schemas of concern (the table's, and public) where every role could make functions and
    // tables: those where that right was taken back, and those where the user logged in may not
    // take it back (only the schema's owner may).
    QStringList schemasClosed;
    QStringList schemasOpenToAll;
    // The same for temporary tables in the database (only its owner may take the right back).
    bool temporaryClosed = false;
    bool temporaryOpenToAll = false;
};

// What QuestionStore::importRows() did.
struct ImportCounts
{
    qint64 imported = 0;
    qint64 skipped = 0; // already there before the import
    bool keptNumbers = false; // rows kept the numbers they carried
};

// The receiving end of one import (QuestionStore::importRows()), for as long as it runs.
class RowImport
{
public:
    virtual ~RowImport();
    // Whether rows keep the numbers they carry: known before the first row, so that a number
    // the store could not go on from is refused before it is sent.
    virtual bool keepsNumbers() const = 0;
    // Takes one row. An error ends the import, and nothing of it is written.
    virtual Status add(const QuestionRow &row) = 0;
};

// The question database: table 题 and the operations both programs perform on it.
//
// Every bank name, number and text is bound as a parameter. Every write of a question is one
// statement on one row, committed at once, and changes only the columns it names; the writes of
// a whole bank are one transaction. Reads return snapshots: nothing
// stays open between calls, so other programs' writes show at the next call.
//
// Several processes may have the same file open and write at once: writers wait for each other
// (busy timeout of some seconds) instead of failing.
//
// Not thread-safe: use one object from one thread. The object owns its connection and closes it
// when destroyed.
class QuestionStore
{
public:
    ~QuestionStore();
    QuestionStore(const QuestionStore &) = delete;
    QuestionStore &operator=(const QuestionStore &) = delete;

    enum class OpenMode {
        // For the windows and the command line: reads and writes.
        Normal,
        // For a file of unknown origin that is only read, such as the source of an import: always
        // read-only, and the file is left exactly as it was found (see open()).
        UntrustedSource,
    };

    // Opens an existing database and checks that it holds table 题 with its six columns.
    // Never creates a file. Errors: NotFound (no such file), NotADatabase (not a database, or
    // the table or a column is missing), BadSettings, Failed.
    //
    // A SQLite file opens read-only (isReadOnly(), every write fails saying so) when the user may
    // not write it or its folder, and always for OpenMode::UntrustedSource. A read-only open never
    // creates, changes or removes a file beside the database: a -wal or -shm file made by a
    // reader would belong to that reader, and the owner's writes would fail on it afterwards.
    // SQLite can read a write-ahead log only through its -shm index, so:
    //  - with a non-empty -wal and its -shm present, both are read through SQLite's read-only
    //    shared-memory support, and the owner's writes meanwhile show as usual;
    //  - with no log (or an empty one), the file is opened "immutable": the main file alone holds
    //    everything, and no side file is looked for or made;
    //  - with a non-empty -wal but no -shm, or a rollback journal left by a broken write, the log
    //    cannot be read without writing, and the open is refused with a message.
    static Result<std::unique_ptr<QuestionStore>> open(const ConnectionSettings &settings,
                                                       OpenMode mode = OpenMode::Normal);

    // Creates a new, empty database with table 题, readable and writable by its owner only.
    // Refuses to touch a file that already exists. On error nothing is left behind.
    static Status create(const ConnectionSettings &settings);

    // Takes away a database that create() made, for a create whose filling failed: a SQLite file
    // together with the files SQLite keeps beside it (-wal, -shm, -journal), which would
    // otherwise be taken for part of the next file of that name. Close every store open on it
    // first. A server's database belongs to its administrator and stays as it is. Failed, with
    // the files left over in the detail, when one could not be removed.
    static Status destroy(const ConnectionSettings &settings);

    // On a PostgreSQL server: makes table 题 when it is not there yet, and gives the role `role`
    // (made when missing, able to log in, without a password) exactly the rights of a learner:
    // to read every row and to write only 自我备注 and 标记次数, so that a learner cannot add,
    // change or delete a teacher's questions. Whatever else the role could do on the table is
    // taken away. Running it again changes nothing. In one transaction: on error the role is as
    // it was. Nor may the role make anything of its own in the database; and where the user
    // logged in may, the right of every role (PUBLIC) to create in the table's schema and in
    // public, and to make temporary tables, is taken back too, the table's owner keeping its
    // temporary tables. Failed for a SQLite file (it has no roles; its file permissions decide),
    // for an empty, overlong or reserved name (PUBLIC, NONE, pg_…), for the owner of the table or
    // the user logged in (who would lose their own rights), for a superuser (whom no privilege
    // restrains), and for a role that could still change the questions some other way: as a
    // member of the table's owner, of a superuser or of pg_write_all_data, by a right granted to
    // a role it may act as or to PUBLIC, and so on. The message names each way.
    static Result<LearnerRoleSetUp> setUpLearnerRole(const ConnectionSettings &settings,
                                                     const QString &role);

    // The files a SQLite database is made of: the file itself and those SQLite keeps beside it
    // (-wal, -shm, -journal). Empty for a server.
    static QStringList filesOf(const ConnectionSettings &settings);

    // The distinct bank names over all rows; a missing name reads as empty text.
    Result<QStringList> ListBankNames();

    // The numbers of the rows whose bank equals `bank` exactly (no trimming; an empty name also
    // selects rows whose bank is missing) and, for Scope::Marked, whose count is present and
    // differs from "0". Ascending.
    Result<QList<qint64>> ListQuestionNumbers(const QString &bank, Scope scope);

    // The row with that number, or std::nullopt when there is none (deleted meanwhile).
    Result<std::optional<QuestionRow>> FetchQuestion(qint64 number);

    // How many questions each bank holds: every bank, or only `bank` (matched as in
    // ListQuestionNumbers()), which is left out when it has none. In no particular order.
    Result<QList<BankCount>> countQuestions(const std::optional<QString> &bank = std::nullopt);

    // The rows of the marked scope (count present and not "0") with all six columns: of every
    // bank, or only of `bank` (matched as in ListQuestionNumbers()). Ascending by number.
    Result<QList<QuestionRow>> listMarkedRows(const std::optional<QString> &bank = std::nullopt);

    // Set 自我备注 / 标记次数 of one row. NotFound when the row is not there.
    Status WriteNote(qint64 number, const QString &text);
    Status WriteCount(qint64 number, const QString &text);

    // Puts 标记次数 of one row back to `previous` (missing stays missing), but only while it still
    // holds `expected`, in one statement: true when it was put back, false when it holds
    // something else (another program wrote it meanwhile) and was left alone. NotFound when the
    // row is not there.
    Result<bool> restoreCount(qint64 number, const QString &expected, const Text &previous);

    // Every row with all six columns, ascending by number.
    Result<QList<QuestionRow>> ListAllRows();

    // Every row with all six columns, ascending by number, handed to `row` one at a time as it is
    // read, without holding the table in memory: for a reader that keeps the texts in a form of
    // its own. The read is one snapshot of the table. `row` returns false to stop early, which
    // is no error; it may not call this store, whose connection is busy with the read. On error
    // the rows handed over so far stay handed over.
    Status readAllRows(const std::function<bool(const RowBytes &)> &row);

    // Adds a row with count "0" and no note; returns the number the store gave it. Numbers are
    // never handed out twice, not even after the row with the highest number was deleted.
    Result<qint64> AddRow(const QString &bank, const QString &question, const QString &answer);

    // Replaces bank, question and answer of one row, leaving its note and count alone.
    // NotFound when the row is not there.
    Status ModifyRow(qint64 number, const QString &bank, const QString &question,
                     const QString &answer);

    // Removes one row. NotFound when the row is not there.
    Status DeleteRow(qint64 number);

    // Gives every row of bank `from` the bank `to`, in one transaction. `from` is matched as in
    // ListQuestionNumbers() (exactly; an empty name also matches a missing one). When `to`
    // already has rows the banks merge: a row of `from` whose question and answer equal those
    // of a row of `to` (a missing value equals only a missing one) is not moved but deleted,
    // its note and count carried into the lowest-numbered such row of `to`. Its note is taken
    // when that row has none, and added on a line of its own when both differ; the count
    // becomes the larger of two numbers, and a count of `to` that is no number stays unless it
    // is missing or empty. Whatever the counts, a row marked on either side (in the marked scope
    // of ListQuestionNumbers()) is marked afterwards: the marked count wins over an unmarked
    // one that the rules above would keep.
    //
    // Failed, before anything is written, when `to` is empty or only blanks or equals `from`;
    // NotFound when `from` has no rows (another program may have emptied it). Any other error
    // (read-only database, file moved away, full disk, server gone) takes back what the call
    // had written: on error no row has changed. Every message names the bank.
    Result<BankRename> renameBank(const QString &from, const QString &to);

    // Removes every row of bank `name` (matched as in ListQuestionNumbers()), in one
    // transaction, and returns how many; `removed`, when given, gets the rows as they were.
    // NotFound when the bank has no rows; on any error no row is removed.
    Result<qint64> deleteBank(const QString &name, QList<QuestionRow> *removed = nullptr);

    // Takes changes back, or makes them again, for undo and redo: every row of `changes` that
    // holds exactly its `from` state (all six columns; no state: the row is not there) is put
    // into its `to` state: written, deleted, or inserted again with its number. In one
    // transaction, all rows or none: false, with nothing written, when any row holds something
    // else (another program wrote or deleted it meanwhile).
    enum class Direction { Back, Forward }; // Back: from after to before; Forward: the reverse
    Result<bool> restoreRows(const QList<RowChange> &changes, Direction direction);

    // Inserts a whole row as it is, missing values kept missing: for carrying rows over from
    // another database. With keepNumber the row keeps row.number (an error if that number is
    // taken); otherwise the store gives it a new one. Returns the row's number. Meant to be
    // called inside inTransaction() for bulk copies, where it costs one statement per row.
    Result<qint64> insertRow(const QuestionRow &row, bool keepNumber);

    // Carries rows into the database, all of them or none, in one transaction: `rows` hands them
    // over one at a time through the RowImport it gets, and any error, its own or the
    // database's, leaves the database as it was. Into an empty database, unless `renumber`, a
    // row whose number is above 0 keeps it and any other gets the next number after all numbers
    // given before it; otherwise every row gets a new number, in the order handed over. A row
    // whose bank, question and answer (a missing one read as empty) equal those of a row that
    // was there before the import is skipped; the same question twice within the import comes
    // twice. On a server the rows travel in one COPY and the check is the server's; on SQLite
    // each is one insert.
    Result<ImportCounts> importRows(bool renumber, const std::function<Status(RowImport &)> &rows);

    // The record of a learner's drills, in tables beside 题 (练习轮次, 练习记录), which is never
    // touched by them. On a server each row is the logged-in user's, and a learner reads only
    // their own; on a file there is one learner, whose name is empty. A file that has no such
    // tables yet gets them at the first startRound(); the reads find nothing on one without.

    // Begins a round of a drill over `bank` in `scope`, now, in one insert; returns its 轮次.
    // ReadOnly, with nothing made or written, when the database can only be read.
    Result<qint64> startRound(const QString &bank, Scope scope);

    // Writes one showing of a round, in one insert committed at once.
    Status recordShowing(const Showing &showing);

    // The logged-in learner's newest round of `bank` in `scope` (by 轮次, whatever the clock
    // said) with what is left of it now; std::nullopt when there is none, it has no showing yet,
    // or nothing is left.
    Result<std::optional<UnfinishedRound>> findUnfinishedRound(const QString &bank, Scope scope);

    // Every showing the logged-in user may read (a server's learner their own, the table's owner
    // all), in the order of 序, handed to `showing` one at a time as it is read, without holding
    // them in memory; `showing` returns false to stop early. It may not call this store.
    Status readShowings(const std::function<bool(const ShowingRecord &)> &showing);

    // Replaces the record of drills here by that of `source`, numbers, learners and times kept,
    // when `source` has one; leaves it alone when `source` was made before there was one. For
    // carrying the record with the rows (replaceAllRows(), copyRowsToFile()): call it inside
    // inTransaction(), so that an error takes back the rows too.
    Status copyRecordsFrom(QuestionStore &source);

    // The teacher's figures (store/classfigures.h), each in one read, for the table's owner: on a
    // server a learner, whose own rows are all the server lets them read, is refused (Failed), as
    // the class's figures would silently be theirs alone.
    //
    // Every learner of the class (members of the learners' groups that init --learner-role
    // noted) and anyone else with a showing or a count of their own, by name; on a file its one
    // learner. daysPractised counts the local days from `since` on.
    Result<QList<LearnerFigures>> learnerFigures(const QDate &since);
    // Every question of every bank, or only of `bank` (matched as in ListQuestionNumbers()), that
    // a learner saw or marked: most learners marking it first, then most learners who saw it,
    // then by number.
    Result<QList<QuestionFigures>> questionFigures(const std::optional<QString> &bank
                                                   = std::nullopt);

    // Whether countClassMarks() can tell anything: on a server, for the table's owner, once the
    // learners' own counts (学员题记录) are there. False on a file, whose one learner's marks are
    // 题's own count, and for a learner.
    Result<bool> keepsClassMarks();
    // Every question that at least one learner's own count marks, with how many, ascending by
    // number, in one read; empty where keepsClassMarks() is false.
    Result<QList<ClassMarks>> countClassMarks();

    // Checks the file's integrity (SQLite's integrity check). Failed with the findings otherwise.
    Status checkIntegrity();

    // Where the data lives, for messages: the database file's path.
    QString location() const;

    // Whether the database can only be read (a file the user may not write, or in a folder the
    // user may not write): every write then fails, and the windows say so once, at start-up.
    bool isReadOnly() const;

    // Runs `body` in one transaction: all of its writes are kept, or none when it fails.
    // The write operations above may be called from inside `body`.
    Status inTransaction(const std::function<Status()> &body);

    // Replaces every row by the rows of `source`, numbers and missing values kept, in one
    // transaction: other programs see the old rows or the new ones, never a mix. The record of
    // drills comes over in the same transaction when `source` has one (copyRecordsFrom()), and
    // stays as it is when `source` has none. Returns how many
    // rows came over. Failed for a row numbered below 1 or above kLargestNumber, numbers no
    // import keeps either. On error no row has changed.
    Result<qint64> replaceAllRows(QuestionStore &source);

    // Automatic backups of a SQLite file, for the windows: from now on the first write through
    // this object, and every bank operation, first start a backup into the backup folder when
    // the newest there is older than an hour (see BackupFolder). The copy holds the database as
    // it was before that write and is made on a thread of its own, so no write waits for it.
    // When a backup cannot be made (a folder that cannot be written, a disk short of room),
    // `notice` gets one text, once; it is called on the thread of the application's event loop.
    // Does nothing for a server, for a read-only database, or when settings.automatic is off.
    void keepBackups(const BackupSettings &settings, std::function<void(const QString &)> notice);
    // Waits for an automatic backup still being made; the destructor stops one instead.
    void waitForBackup();

private:
    explicit QuestionStore(std::unique_ptr<detail::Backend> backend);
    void beforeWrite(bool bankOperation = false);
    std::unique_ptr<detail::Backend> m_backend;
    std::unique_ptr<detail::AutoBackup> m_backups;
};

} // namespace store
