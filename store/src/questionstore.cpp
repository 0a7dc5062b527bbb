#include "store/questionstore.h"

#include <QAbstractEventDispatcher>
#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace store {

namespace {

using Backend = ConnectionSettings::Backend;

const QStringList kColumns
    = { QStringLiteral("编号"), QStringLiteral("所属题库"), QStringLiteral("题目"),
        QStringLiteral("答案"), QStringLiteral("自我备注"), QStringLiteral("标记次数") };

// How long a writer waits for another program's write to finish before giving up. Both windows
// write on every keystroke; ten seconds cover any sane burst from the others.
constexpr int kBusyTimeoutMs = 10000;
// How long a connection to the server may take before it counts as failed.
constexpr int kConnectTimeoutSeconds = 10;
// How long writes must pause before the log is folded into the database file. Someone who copies
// the file alone (to hand out a bank) must find every question added more than two seconds ago;
// while a learner types, the fold waits, and costs no keystroke anything.
constexpr int kCheckpointDelayMs = 1000;
// How many virtual-machine steps SQLite runs between two looks at the clock of a bounded read.
constexpr int kProgressSteps = 10000;

QString newConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("questionstore-%1").arg(counter.fetchAndAddRelaxed(1));
}

// Qt binds a null QString as SQL NULL; texts the user typed, even empty ones, are text.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QVariant nullableText(const Text &text)
{
    return text ? textValue(*text) : QVariant(QMetaType::fromType<QString>());
}

Text textOf(const QVariant &value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

QuestionRow rowOf(const QSqlQuery &query)
{
    return QuestionRow { query.value(0).toLongLong(), textOf(query.value(1)),
                         textOf(query.value(2)),      textOf(query.value(3)),
                         textOf(query.value(4)),      textOf(query.value(5)) };
}

bool looksLikeAccessFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(19).mid(4) == "Standard Jet DB";
}

// The user-facing reason for a SQLite error, by its result code.
Error translateSqlite(const QSqlError &error, const QString &what)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    Error result;
    result.detail = error.text();
    QString reason;
    switch (numeric ? (code & 0xff) : -1) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        result.kind = Error::Kind::Busy;
        reason = QStringLiteral("题库文件正被其他程序占用，请稍后再试。");
        break;
    case 8: // SQLITE_READONLY
        reason = QStringLiteral("题库文件是只读的。");
        break;
    case 7: // SQLITE_NOMEM
        reason = QStringLiteral("读取题库文件所需的内存超过了限度，已停止。");
        break;
    case 9: // SQLITE_INTERRUPT
        reason = QStringLiteral("读取题库文件的时间超过了限度，已停止。");
        break;
    case 13: // SQLITE_FULL
        reason = QStringLiteral("磁盘已满。");
        break;
    case 10: // SQLITE_IOERR
        reason = QStringLiteral("读写题库文件时出错。");
        break;
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        result.kind = Error::Kind::NotADatabase;
        reason = QStringLiteral("题库文件已损坏或不是题库文件。");
        break;
    case 14: // SQLITE_CANTOPEN
        reason = QStringLiteral("无法打开题库文件。");
        break;
    default:
        reason = QStringLiteral("数据库出错。");
        break;
    }
    result.message = what + reason;
    return result;
}

// Whether a PostgreSQL error means the connection is gone: SQLSTATE class 08 (connection
// exception), or the server shutting down or restarting (57P01..57P03). The driver gives no
// state when the socket simply broke.
bool connectionLost(const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    return state.isEmpty() || state.startsWith(QStringLiteral("08"))
        || state.startsWith(QStringLiteral("57P"));
}

// The user-facing reason for a PostgreSQL error, by its SQLSTATE.
Error translatePostgres(const QSqlError &error, const QString &what)
{
    QString state = error.nativeErrorCode();
    Error result;
    result.detail = error.text();
    if (state.isEmpty()) {
        // libpq reports a refused connection with its text only.
        const QString text = error.databaseText();
        if (text.contains(QStringLiteral("authentication failed"))
            || text.contains(QStringLiteral("no password supplied")))
            state = QStringLiteral("28P01");
        else if (text.contains(QStringLiteral("database \""))
                 && text.contains(QStringLiteral("does not exist")))
            state = QStringLiteral("3D000");
    }
    QString reason;
    if (state == QStringLiteral("28P01") || state == QStringLiteral("28000")) {
        result.kind = Error::Kind::BadSettings;
        reason = QStringLiteral("数据库服务器拒绝登录：用户名或密码不对。");
    } else if (state == QStringLiteral("3D000")) {
        result.kind = Error::Kind::NotFound;
        reason = QStringLiteral("数据库服务器上没有这个数据库。");
    } else if (state == QStringLiteral("42P01")) {
        result.kind = Error::Kind::NotADatabase;
        reason = QStringLiteral("数据库中没有表“题”。");
    } else if (state == QStringLiteral("40P01") || state == QStringLiteral("55P03")
               || state == QStringLiteral("40001")) {
        result.kind = Error::Kind::Busy;
        reason = QStringLiteral("数据正被其他程序占用，请稍后再试。");
    } else if (state == QStringLiteral("53100")) {
        reason = QStringLiteral("数据库服务器的磁盘已满。");
    } else if (state == QStringLiteral("25006")) {
        reason = QStringLiteral("数据库是只读的。");
    } else if (connectionLost(error)) {
        reason = QStringLiteral("无法连接数据库服务器，或与它的连接已断开。");
    } else {
        reason = QStringLiteral("数据库出错。");
    }
    result.message = what + reason;
    return result;
}

Error notFoundRow(const QString &what)
{
    return Error { Error::Kind::NotFound,
                   what + QStringLiteral("这道题已不存在（可能已被另一个程序删除）。"), QString() };
}

// Whether the user may write `path`: access() asks for the real user's rights, as the kernel
// will check them at the write.
bool userMayWrite(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

bool nonEmptyFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.size() > 0;
}

// The URI under which SQLite reads `path` without writing anything beside it, or why it cannot.
Result<QString> readOnlyUri(const QString &path, const QString &context)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // SQLite decodes %XX in a URI's path, so '?', '#' and '%' in a file name stay part of it.
    QString uri = QStringLiteral("file:")
        + QString::fromLatin1(QUrl::toPercentEncoding(absolute, QByteArrayLiteral("/")));
    if (nonEmptyFile(path + QStringLiteral("-wal"))) {
        if (!QFileInfo::exists(path + QStringLiteral("-shm")))
            return Error { Error::Kind::Failed,
                           context
                               + QStringLiteral("它的日志文件“%1-wal”中有尚未并入的内容，而只读"
                                                "打开无法在不写入文件的情况下读取它。请先用有写入"
                                                "权限的账户打开一次题库，再试。")
                                     .arg(path),
                           QString() };
        return uri + QStringLiteral("?mode=ro");
    }
    if (nonEmptyFile(path + QStringLiteral("-journal")))
        return Error { Error::Kind::Failed,
                       context
                           + QStringLiteral(
                                 "它有一次没有完成的写入（文件“%1-journal”），只读打开"
                                 "无法恢复它。请先用有写入权限的账户打开一次题库，再试。")
                                 .arg(path),
                       QString() };
    return uri + QStringLiteral("?mode=ro&immutable=1");
}

Error noPasswordForSqlite()
{
    return Error { Error::Kind::BadSettings,
                   QStringLiteral("SQLite 题库文件没有密码，但设置中给了密码。请删除设置中的 "
                                  "password 一项。"),
                   QString() };
}

enum StatementId {
    ListBanks,
    ListAllOfBank,
    ListAllOfEmptyBank,
    ListMarkedOfBank,
    ListMarkedOfEmptyBank,
    Fetch,
    UpdateNote,
    UpdateCount,
    SelectAll,
    Insert,
    InsertWhole,
    InsertWholeNumbered,
    Update,
    Delete,
};

} // namespace

struct QuestionStore::Private
{
    ConnectionSettings settings;
    bool readOnly = false; // SQLite only: opened read-only, through readOnlyUri
    bool untrusted = false; // SQLite only: a file of unknown origin, see OpenMode
    QString uri;
    // An untrusted file is read under a clock and a memory limit: a file that passes every check
    // could still make a read run, or grow, far beyond what its size calls for.
    QDeadlineTimer deadline;
    qint64 readBudgetMs = 0;
    qint64 heapBudgetBytes = 0;
    bool keepFile = false; // leaveFileAlone() was called: never fold the log in
    bool unfolded = false; // writes were committed since the last checkpoint
    std::unique_ptr<QTimer> checkpointTimer;
    QString connectionName;
    QSqlDatabase db;
    std::map<int, QSqlQuery> prepared;
    std::map<int, sqlite3_stmt *> native; // statements run straight through SQLite
    bool broken = false; // the server connection was lost; reconnect before the next call
    int transactionDepth = 0;
    // The highest number given to a row on the server in the open transaction; the identity
    // column is moved past it once, at the commit (moveIdentity).
    qint64 carriedNumber = 0;

    ~Private() { disconnect(); }

    bool postgres() const { return settings.backend == Backend::Postgres; }

    Error translate(const QSqlError &error, const QString &what)
    {
        if (!postgres()) {
            Error result = translateSqlite(error, what);
            if (result.kind == Error::Kind::NotADatabase)
                leaveFileAlone();
            return result;
        }
        if (connectionLost(error))
            broken = true;
        return translatePostgres(error, what);
    }

    // A file found damaged stays exactly as it is on disk, its write-ahead log included. The last
    // connection to close would otherwise fold the log into the file, and make for good whatever
    // the log holds: a stray log of another database would overwrite the file's own pages.
    void leaveFileAlone()
    {
        keepFile = true;
        if (sqlite3 *connection = sqliteHandle())
            sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }

    // The SQLite connection under Qt's, or null for the server backend or a closed connection.
    sqlite3 *sqliteHandle() const
    {
        if (postgres() || !db.isValid())
            return nullptr;
        const QVariant handle = db.driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return nullptr;
        return *static_cast<sqlite3 *const *>(handle.constData());
    }

    // Reads one column of numbers straight through SQLite, with `text` bound to the one
    // parameter. Loading a large bank is the one read where Qt SQL's cost per row (a QVariant for
    // every value) doubled the time of the statement itself. Falls back to Qt SQL where there is
    // no SQLite connection underneath.
    Status readNumbers(int id, const QString &sql, const QString &text, const QString &context,
                       QList<qint64> &numbers)
    {
        sqlite3 *handle = sqliteHandle();
        if (!handle)
            return read(id, sql, { textValue(text) }, context,
                        [&](const QSqlQuery &q) { numbers.append(q.value(0).toLongLong()); });
        sqlite3_stmt *&stmt = native[id];
        if (!stmt
            && sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &stmt, nullptr)
                != SQLITE_OK)
            return translate(sqliteError(handle), context);
        sqlite3_bind_text16(stmt, 1, text.utf16(), int(text.size() * sizeof(char16_t)),
                            SQLITE_TRANSIENT);
        Bounded bounds(*this);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            numbers.append(sqlite3_column_int64(stmt, 0));
        const QSqlError error = rc == SQLITE_DONE ? QSqlError() : sqliteError(handle);
        // Reset at once, so that no read transaction stays open between calls.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (error.isValid())
            return translate(error, context);
        return Status();
    }

    // Writes one row of an import straight through SQLite: an import of a million rows spent more
    // time in Qt SQL's binding (a QVariant for every value, copied twice) than in SQLite. The
    // texts are bound where they lie, as UTF-16; `number` first, when given.
    Result<qint64> insertNative(sqlite3 *handle, int id, const QString &sql,
                                std::optional<qint64> number,
                                std::initializer_list<const Text *> texts, const QString &context)
    {
        if (transactionDepth == 0) {
            if (Status s = stillInPlace(context); !s.ok())
                return s.error();
        }
        sqlite3_stmt *&stmt = native[id];
        if (!stmt
            && sqlite3_prepare_v2(handle, sql.toUtf8().constData(), -1, &stmt, nullptr)
                != SQLITE_OK)
            return translate(sqliteError(handle, QStringLiteral("Unable to prepare statement")),
                             context);
        int column = 1;
        if (number)
            sqlite3_bind_int64(stmt, column++, *number);
        for (const Text *text : texts) {
            if (!*text) {
                sqlite3_bind_null(stmt, column++);
                continue;
            }
            // A present empty text stays text, never NULL.
            const void *data
                = (*text)->isNull() ? static_cast<const void *>(u"") : (*text)->utf16();
            sqlite3_bind_text16(stmt, column++, data, int((*text)->size() * sizeof(char16_t)),
                                SQLITE_STATIC);
        }
        const int rc = sqlite3_step(stmt);
        const QSqlError error = rc == SQLITE_DONE
            ? QSqlError()
            : sqliteError(handle, QStringLiteral("Unable to execute statement"));
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (error.isValid())
            return translateInsert(error, context);
        committed();
        return qint64(sqlite3_last_insert_rowid(handle));
    }

    // SQLite reports a table whose AUTOINCREMENT has reached the largest number as full, with the
    // same code as a full disk: a row numbered 9223372036854775807 (or one that was, as numbers
    // are never handed out twice) blocks every later add.
    bool numbersExhausted()
    {
        sqlite3 *handle = sqliteHandle();
        if (!handle)
            return false;
        bool exhausted = false;
        for (const char *sql :
             { "SELECT seq FROM sqlite_sequence WHERE name = '题'", "SELECT max(编号) FROM 题" }) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW
                && sqlite3_column_int64(stmt, 0) == std::numeric_limits<qint64>::max())
                exhausted = true;
            sqlite3_finalize(stmt);
        }
        return exhausted;
    }

    // An insert's error, telling the two kinds of "full" apart.
    Error translateInsert(const QSqlError &error, const QString &context)
    {
        bool numeric = false;
        const int code = error.nativeErrorCode().toInt(&numeric);
        if (!postgres() && numeric && (code & 0xff) == SQLITE_FULL && numbersExhausted())
            return Error { Error::Kind::Failed,
                           context
                               + QStringLiteral("题目的编号已经用到了最大值 %1，无法再给新题编号。")
                                     .arg(std::numeric_limits<qint64>::max()),
                           error.text() };
        return translate(error, context);
    }

    static QSqlError sqliteError(sqlite3 *handle,
                                 const QString &what = QStringLiteral("Unable to fetch row"))
    {
        return QSqlError(what, QString::fromUtf8(sqlite3_errmsg(handle)), QSqlError::StatementError,
                         QString::number(sqlite3_extended_errcode(handle)));
    }

    // Folds the committed log into the database file, as far as no reader holds it back. Passive:
    // it never waits for, nor blocks, another program; what it could not fold waits for the next.
    void checkpoint()
    {
        sqlite3 *handle = sqliteHandle();
        if (!handle || !unfolded || readOnly || keepFile || transactionDepth > 0)
            return;
        int logFrames = 0;
        int folded = 0;
        const int rc = sqlite3_wal_checkpoint_v2(handle, "main", SQLITE_CHECKPOINT_PASSIVE,
                                                 &logFrames, &folded);
        unfolded = rc != SQLITE_OK || folded < logFrames;
    }

    // After each committed write: the checkpoint follows once writes pause. Without an event loop
    // (the command line), it comes when the store is closed.
    void committed()
    {
        if (postgres() || readOnly)
            return;
        unfolded = true;
        if (transactionDepth > 0 || !QCoreApplication::instance()
            || !QAbstractEventDispatcher::instance(QThread::currentThread()))
            return;
        if (!checkpointTimer) {
            checkpointTimer = std::make_unique<QTimer>();
            checkpointTimer->setSingleShot(true);
            checkpointTimer->setInterval(kCheckpointDelayMs);
            checkpointTimer->callOnTimeout([this] {
                checkpoint();
                if (unfolded) // held back by a reader: try again after the next pause
                    checkpointTimer->start();
            });
        }
        checkpointTimer->start();
    }

    void disconnect()
    {
        // Another program may keep the file open, and SQLite folds the log in only when the last
        // connection closes.
        checkpointTimer.reset();
        checkpoint();
        // Statements first: Qt warns, and leaks the connection, if any outlives it.
        for (auto &[id, stmt] : native)
            sqlite3_finalize(stmt);
        native.clear();
        prepared.clear();
        if (!connectionName.isEmpty()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName);
            connectionName.clear();
        }
    }

    Status connect()
    {
        disconnect();
        connectionName = newConnectionName();
        const QString context = QStringLiteral("无法打开题库“%1”：").arg(settings.describe());
        db = QSqlDatabase::addDatabase(
            postgres() ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), connectionName);
        if (!db.isValid())
            return Error { Error::Kind::Failed,
                           context
                               + QStringLiteral("找不到 Qt 的%1数据库驱动（请安装 %2）。")
                                     .arg(postgres() ? QStringLiteral(" PostgreSQL ")
                                                     : QStringLiteral(" SQLite "),
                                          postgres() ? QStringLiteral("libqt6sql6-psql")
                                                     : QStringLiteral("libqt6sql6-sqlite")),
                           QString() };
        if (postgres()) {
            db.setHostName(settings.host);
            if (settings.port)
                db.setPort(settings.port);
            db.setDatabaseName(settings.databaseName);
            db.setUserName(settings.user);
            db.setPassword(settings.password);
            QStringList options { QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds),
                                  QStringLiteral("application_name=quizbank") };
            if (!settings.service.isEmpty()) {
                // Values go through libpq's keyword=value syntax: quote so that none can add a
                // keyword of its own.
                QString quoted = settings.service;
                quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                    .replace(QLatin1Char('\''), QStringLiteral("\\'"));
                options.append(QStringLiteral("service='%1'").arg(quoted));
            }
            db.setConnectOptions(options.join(QLatin1Char(';')));
        } else {
            QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
            if (readOnly) {
                db.setDatabaseName(uri);
                options += QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
            } else {
                db.setDatabaseName(settings.fileName);
            }
            db.setConnectOptions(options);
        }
        if (!db.open())
            return translate(db.lastError(), context);
        if (readOnly) {
            // Nothing to fold in from here, and a reader must never rewrite the owner's file.
            leaveFileAlone();
        }
        if (untrusted)
            distrust();
        broken = false;
        return Status();
    }

    // Set before the file's schema is first read: nothing in it may run functions with side
    // effects or write to the file's internals, and every statement stops at the deadline.
    void distrust()
    {
        sqlite3 *handle = sqliteHandle();
        if (!handle)
            return;
        sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
        sqlite3_progress_handler(
            handle, kProgressSteps,
            [](void *self) { return static_cast<Private *>(self)->deadline.hasExpired() ? 1 : 0; },
            this);
        // Sorts and temporary tables stay in memory, under the heap limit, and never grow a file.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
        // As for the old files: some seconds, and one more for every MiB the file holds; memory for
        // a few of its largest values at a time, and the cache.
        const qint64 size = QFileInfo(settings.fileName).size()
            + QFileInfo(settings.fileName + QStringLiteral("-wal")).size();
        readBudgetMs = (20 + (size >> 20)) * 1000;
        heapBudgetBytes = (qint64(256) << 20) + 2 * size;
    }

    // Holds the bounds of an untrusted file for one statement. SQLite's heap limit is the
    // process's; it is restored at once, so the target of an import, read and written
    // afterwards, never runs under it.
    class Bounded
    {
    public:
        explicit Bounded(Private &d)
            : m_d(d)
        {
            if (!m_d.untrusted)
                return;
            m_d.deadline = QDeadlineTimer(m_d.readBudgetMs);
            m_previousHeap = sqlite3_hard_heap_limit64(sqlite3_memory_used() + m_d.heapBudgetBytes);
        }
        ~Bounded()
        {
            if (!m_d.untrusted)
                return;
            sqlite3_hard_heap_limit64(m_previousHeap);
            m_d.deadline = QDeadlineTimer(QDeadlineTimer::Forever);
        }
        Bounded(const Bounded &) = delete;
        Bounded &operator=(const Bounded &) = delete;

    private:
        Private &m_d;
        sqlite3_int64 m_previousHeap = 0;
    };

    // Whether the file at the settings' path is still the one open. A file deleted or moved away
    // stays open and takes every write without complaint, and all of it is gone at the next
    // start: a learner tidying a folder, or a sync tool putting another copy in its place.
    Status stillInPlace(const QString &context)
    {
        sqlite3 *handle = sqliteHandle();
        int moved = 0;
        if (!handle || readOnly
            || sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK
            || !moved)
            return Status();
        return Error { Error::Kind::Failed,
                       context
                           + QStringLiteral("题库文件“%1”已被删除或移到别处，写入的内容无法保存。")
                                 .arg(settings.fileName),
                       QString() };
    }

    // Called before each operation: a connection to the server that broke is made afresh, so
    // that the program works again once the server is back. The write that met the break was
    // reported as failed; it is not repeated behind the user's back.
    Status ready()
    {
        if (broken && transactionDepth == 0)
            return connect();
        return Status();
    }

    // A prepared statement, kept for the life of the connection (the same few statements run on
    // every keystroke, and preparing them again each time would cost more than running them),
    // with `values` bound; or why there is none.
    Result<QSqlQuery *> bound(int id, const QString &sql, const QVariantList &values,
                              const QString &context)
    {
        if (Status s = ready(); !s.ok())
            return Error { s.error().kind, context + s.error().message, s.error().detail };
        auto it = prepared.find(id);
        if (it == prepared.end()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.prepare(sql))
                return translate(query.lastError(), context);
            it = prepared.emplace(id, std::move(query)).first;
        }
        for (const QVariant &value : values)
            it->second.addBindValue(value);
        return &it->second;
    }

    // Runs a prepared read and hands each row to `row`. The statement is reset afterwards, so
    // that no read transaction stays open between calls.
    template<typename RowFn>
    Status read(int id, const QString &sql, const QVariantList &values, const QString &context,
                RowFn row)
    {
        auto statement = bound(id, sql, values, context);
        if (!statement.ok())
            return statement.error();
        QSqlQuery *query = statement.value();
        Bounded bounds(*this);
        if (!query->exec()) {
            const QSqlError error = query->lastError();
            query->finish();
            return translate(error, context);
        }
        while (query->next())
            row(*query);
        const QSqlError error = query->lastError();
        query->finish();
        if (error.isValid())
            return translate(error, context);
        return Status();
    }

    // Runs one prepared write that must change exactly one row.
    Status writeOne(int id, const QString &sql, const QVariantList &values, const QString &context)
    {
        if (transactionDepth == 0) {
            if (Status s = stillInPlace(context); !s.ok())
                return s;
        }
        auto statement = bound(id, sql, values, context);
        if (!statement.ok())
            return statement.error();
        QSqlQuery *query = statement.value();
        if (!query->exec()) {
            const Error error = translate(query->lastError(), context);
            query->finish();
            return error;
        }
        const int changed = query->numRowsAffected();
        query->finish();
        if (changed != 1)
            return notFoundRow(context);
        committed();
        return Status();
    }

    // Runs one prepared insert and returns the new row's number. The server hands it back with
    // RETURNING. SQLite gives it as the connection's last row id: SQLite runs RETURNING as a
    // trigger, and a statement with a trigger keeps a statement journal, which in a long import
    // grows past memory and is then written to a temporary file for every row.
    Result<qint64> insert(int id, const QString &sql, const QVariantList &values,
                          const QString &context)
    {
        if (!postgres()) {
            if (transactionDepth == 0) {
                if (Status s = stillInPlace(context); !s.ok())
                    return s.error();
            }
            auto statement = bound(id, sql, values, context);
            if (!statement.ok())
                return statement.error();
            QSqlQuery *query = statement.value();
            const bool done = query->exec();
            const QSqlError error = query->lastError();
            const qint64 number = done ? query->lastInsertId().toLongLong() : -1;
            query->finish();
            if (!done)
                return translateInsert(error, context);
            committed();
            return number;
        }
        qint64 number = -1;
        const Status status
            = read(id, sql + QStringLiteral(" RETURNING 编号"), values, context,
                   [&number](const QSqlQuery &q) { number = q.value(0).toLongLong(); });
        if (!status.ok())
            return status.error();
        if (number < 0)
            return Error { Error::Kind::Failed,
                           context + QStringLiteral("数据库没有返回新题的编号。"), QString() };
        return number;
    }

    // Runs plain statements one after the other, stopping at the first that fails.
    Status execute(const QStringList &statements, const QString &context)
    {
        QSqlQuery query(db);
        for (const QString &sql : statements) {
            if (!query.exec(sql))
                return translate(query.lastError(), context);
            query.finish();
        }
        return Status();
    }

    // An identity column does not move past numbers given to it: move it, so that rows added
    // later never collide with, or reuse, a carried-over number.
    Status moveIdentity(const QString &context)
    {
        const qint64 atLeast = std::exchange(carriedNumber, 0);
        if (atLeast <= 0)
            return Status();
        // pg_get_serial_sequence names the sequence quoted (its name is not plain ASCII), so it
        // is found in pg_sequences by what the name stands for, not by its text.
        return read(-1,
                    QStringLiteral("SELECT setval(pg_get_serial_sequence('题', '编号'), "
                                   "GREATEST(?, (SELECT last_value FROM pg_sequences WHERE "
                                   "format('%I.%I', schemaname, sequencename)::regclass "
                                   "= pg_get_serial_sequence('题', '编号')::regclass)))"),
                    { atLeast }, context, [](const QSqlQuery &) {});
    }

    Status createOnServer();
    Status createFile();

    // Checks that table 题 is there with its six columns. In a file it must be a plain table of
    // stored columns: a view, a virtual table or a computed column runs code of the file's maker
    // at every read (a view over an endless recursive query never ends).
    Status verifySchema(const QString &context)
    {
        QSqlQuery query(db);
        QStringList found;
        Bounded bounds(*this);
        const bool ok = postgres()
            ? query.prepare(QStringLiteral("SELECT column_name FROM information_schema.columns "
                                           "WHERE table_schema = current_schema() AND "
                                           "table_name = ?"))
                && (query.addBindValue(QStringLiteral("题")), query.exec())
            : query.exec(QStringLiteral("SELECT type, sql FROM sqlite_master WHERE name = '题' "
                                        "AND type IN ('table', 'view')"));
        if (ok && !postgres()) {
            const bool any = query.next();
            const QString type = query.value(0).toString();
            const QString sql = query.value(1).toString().simplified();
            query.finish();
            if (any && type != QStringLiteral("table"))
                return Error { Error::Kind::NotADatabase,
                               context + QStringLiteral("其中的“题”是视图，不是存放题目的表。"),
                               QString() };
            if (any && sql.startsWith(QStringLiteral("CREATE VIRTUAL"), Qt::CaseInsensitive))
                return Error { Error::Kind::NotADatabase,
                               context + QStringLiteral("其中的“题”是虚拟表，不是存放题目的表。"),
                               QString() };
            if (!query.exec(QStringLiteral("PRAGMA table_xinfo(\"题\")")))
                return translate(query.lastError(), context);
            while (query.next()) {
                // 2 and 3: a computed column, whose value comes from an expression of the file.
                if (query.value(6).toInt() != 0)
                    return Error { Error::Kind::NotADatabase,
                                   context
                                       + QStringLiteral("表“题”的列“%1”是计算出来的，不是存放的"
                                                        "数据。")
                                             .arg(query.value(1).toString()),
                                   QString() };
                found.append(query.value(1).toString());
            }
            query.finish();
        }
        if (!ok) {
            if (!postgres() && looksLikeAccessFile(settings.fileName))
                return Error { Error::Kind::NotADatabase,
                               context
                                   + QStringLiteral("这是旧版的 Access 题库文件，请先用"
                                                    "“quizbank import”把它导入新题库。"),
                               query.lastError().text() };
            return translate(query.lastError(), context);
        }
        while (postgres() && query.next())
            found.append(query.value(0).toString());
        query.finish();
        if (found.isEmpty())
            return Error { Error::Kind::NotADatabase, context + QStringLiteral("其中没有表“题”。"),
                           QString() };
        for (const QString &column : kColumns) {
            if (!found.contains(column))
                return Error { Error::Kind::NotADatabase,
                               context + QStringLiteral("表“题”缺少列“%1”。").arg(column),
                               QString() };
        }
        return Status();
    }
};

QuestionStore::QuestionStore(std::unique_ptr<Private> d)
    : d(std::move(d))
{
}

QuestionStore::~QuestionStore() = default;

Result<std::unique_ptr<QuestionStore>> QuestionStore::open(const ConnectionSettings &settings,
                                                           OpenMode mode)
{
    const QString context = QStringLiteral("无法打开题库“%1”：").arg(settings.describe());
    if (settings.backend == Backend::Sqlite) {
        const QString path = settings.fileName;
        if (!settings.password.isEmpty())
            return noPasswordForSqlite();
        // The driver would create a missing file; the windows must never do that.
        const QFileInfo info(path);
        if (!info.exists())
            return Error { Error::Kind::NotFound,
                           QStringLiteral("找不到题库文件“%1”。可以用“quizbank init”新建一个空"
                                          "题库，或用“quizbank demo”建一个示例题库。")
                               .arg(path),
                           QString() };
        if (!info.isFile())
            return Error { Error::Kind::NotADatabase, QStringLiteral("“%1”不是文件。").arg(path),
                           QString() };
        if (!info.isReadable())
            return Error { Error::Kind::Failed,
                           QStringLiteral("没有读取题库文件“%1”的权限。").arg(path), QString() };
    }

    auto d = std::make_unique<Private>();
    d->settings = settings;
    if (settings.backend == Backend::Sqlite) {
        const QString path = settings.fileName;
        d->untrusted = mode == OpenMode::UntrustedSource;
        // Writing needs the folder too, for the log and its index.
        d->readOnly
            = d->untrusted || !userMayWrite(path) || !userMayWrite(QFileInfo(path).absolutePath());
        if (d->readOnly) {
            auto uri = readOnlyUri(path, context);
            if (!uri.ok())
                return uri.error();
            d->uri = uri.value();
        }
    }
    if (Status s = d->connect(); !s.ok())
        return s.error();
    // For SQLite this is the first read of the file: where a file that is no database fails.
    if (Status s = d->verifySchema(context); !s.ok()) {
        d->leaveFileAlone();
        return s.error();
    }

    if (!d->postgres() && !d->readOnly) {
        // Readers never block the writer and the writer never blocks readers in write-ahead-log
        // mode. The mode is stored in the file, so this only repairs files made elsewhere.
        QSqlQuery query(d->db);
        if (query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next()
            && query.value(0).toString() != QStringLiteral("wal")) {
            query.finish();
            query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        }
        query.finish();
        // A commit the program reported as saved must survive a power cut too.
        query.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        query.finish();
    }
    return std::unique_ptr<QuestionStore>(new QuestionStore(std::move(d)));
}

Status QuestionStore::Private::createOnServer()
{
    Private &d = *this;
    const QString context = QStringLiteral("无法在“%1”建立题库：").arg(d.settings.describe());
    if (Status s = d.connect(); !s.ok())
        return s;
    QSqlQuery query(d.db);
    query.prepare(QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE "
                                 "table_schema = current_schema() AND table_name = ?"));
    query.addBindValue(QStringLiteral("题"));
    if (!query.exec() || !query.next())
        return d.translate(query.lastError(), context);
    if (query.value(0).toInt() > 0)
        return Error {
            Error::Kind::Failed,
            QStringLiteral("“%1”中已经有表“题”，不会改动它。").arg(d.settings.describe()), QString()
        };
    query.finish();
    return d.execute(
        { QStringLiteral("BEGIN"),
          QStringLiteral("CREATE TABLE 题 ("
                         "编号 BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                         "所属题库 TEXT, 题目 TEXT, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT)"),
          // Hash indexes: banks are only ever looked up by equality, and a b-tree entry could
          // not hold a bank name longer than a third of a page.
          QStringLiteral("CREATE INDEX 题_所属题库 ON 题 USING hash (所属题库)"),
          QStringLiteral(
              "CREATE INDEX 题_常错题 ON 题 USING hash (所属题库) WHERE 标记次数 <> '0'"),
          QStringLiteral("COMMIT") },
        context);
}

Status QuestionStore::Private::createFile()
{
    Private &d = *this;
    const QString path = d.settings.fileName;
    if (QFileInfo::exists(path))
        return Error { Error::Kind::Failed,
                       QStringLiteral("文件“%1”已经存在，不会改动它。").arg(path), QString() };

    // Create the file ourselves, so that it is the owner's alone from the first byte on and so
    // that a file created meanwhile by someone else is never taken over.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Error { Error::Kind::Failed,
                       QStringLiteral("无法创建文件“%1”：%2").arg(path, file.errorString()),
                       QString() };
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();

    Status status = d.connect();
    if (status.ok()) {
        status = d.execute(
            { QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("BEGIN"),
              QStringLiteral("CREATE TABLE 题 ("
                             "编号 INTEGER PRIMARY KEY AUTOINCREMENT, "
                             "所属题库 TEXT, 题目 TEXT, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT)"),
              QStringLiteral("CREATE INDEX 题_所属题库 ON 题 (所属题库)"),
              // The marked scope reads only this small index, never the long rows.
              QStringLiteral("CREATE INDEX 题_常错题 ON 题 (所属题库) WHERE 标记次数 <> '0'"),
              QStringLiteral("COMMIT") },
            QStringLiteral("无法在“%1”建立题库：").arg(path));
    }
    d.disconnect();
    if (!status.ok()) {
        for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                       QStringLiteral("-journal") })
            QFile::remove(path + suffix);
    }
    return status;
}

Status QuestionStore::create(const ConnectionSettings &settings)
{
    if (settings.backend == Backend::Sqlite && !settings.password.isEmpty())
        return noPasswordForSqlite();
    Private d;
    d.settings = settings;
    return d.postgres() ? d.createOnServer() : d.createFile();
}

Result<QStringList> QuestionStore::ListBankNames()
{
    QStringList names;
    bool seenEmpty = false;
    const Status status
        = d->read(ListBanks, QStringLiteral("SELECT DISTINCT 所属题库 FROM 题 ORDER BY 所属题库"),
                  {}, QStringLiteral("无法读取题库列表："), [&](const QSqlQuery &query) {
                      const QString name = query.value(0).toString();
                      // A missing name and an empty one both read as the empty bank.
                      if (name.isEmpty()) {
                          if (seenEmpty)
                              return;
                          seenEmpty = true;
                      }
                      names.append(name);
                  });
    if (!status.ok())
        return status.error();
    return names;
}

Result<QList<qint64>> QuestionStore::ListQuestionNumbers(const QString &bank, Scope scope)
{
    // An empty name also selects rows whose bank is missing, as both read as the empty bank.
    const bool empty = bank.isEmpty();
    const bool marked = scope == Scope::Marked;
    const QString where = empty ? QStringLiteral("(所属题库 = ? OR 所属题库 IS NULL)")
                                : QStringLiteral("所属题库 = ?");
    // A missing count is NULL, and NULL <> '0' is not true: such rows stay out of the marked scope.
    const QString sql = QStringLiteral("SELECT 编号 FROM 题 WHERE ") + where
        + (marked ? QStringLiteral(" AND 标记次数 <> '0'") : QString())
        + QStringLiteral(" ORDER BY 编号");
    const int id = marked ? (empty ? ListMarkedOfEmptyBank : ListMarkedOfBank)
                          : (empty ? ListAllOfEmptyBank : ListAllOfBank);
    QList<qint64> numbers;
    const Status status = d->readNumbers(
        id, sql, bank, QStringLiteral("无法读取题库“%1”的题目：").arg(bank), numbers);
    if (!status.ok())
        return status.error();
    return numbers;
}

Result<std::optional<QuestionRow>> QuestionStore::FetchQuestion(qint64 number)
{
    std::optional<QuestionRow> row;
    const Status status = d->read(Fetch,
                                  QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, "
                                                 "标记次数 FROM 题 WHERE 编号 = ?"),
                                  { number }, QStringLiteral("无法读取题目："),
                                  [&](const QSqlQuery &q) { row = rowOf(q); });
    if (!status.ok())
        return status.error();
    return row;
}

Status QuestionStore::WriteNote(qint64 number, const QString &text)
{
    return d->writeOne(UpdateNote, QStringLiteral("UPDATE 题 SET 自我备注 = ? WHERE 编号 = ?"),
                       { textValue(text), number }, QStringLiteral("备注没有保存："));
}

Status QuestionStore::WriteCount(qint64 number, const QString &text)
{
    return d->writeOne(UpdateCount, QStringLiteral("UPDATE 题 SET 标记次数 = ? WHERE 编号 = ?"),
                       { textValue(text), number }, QStringLiteral("错题标注没有保存："));
}

Result<QList<QuestionRow>> QuestionStore::ListAllRows()
{
    QList<QuestionRow> rows;
    // A file of unknown origin is read in one pass over the table: its 编号 need not be the
    // table's key, and sorting by it could then take a temporary sort as large as the file.
    const QString order = d->untrusted ? QString() : QStringLiteral(" ORDER BY 编号");
    const Status status = d->read(SelectAll,
                                  QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, "
                                                 "标记次数 FROM 题")
                                      + order,
                                  {}, QStringLiteral("无法读取题目："),
                                  [&](const QSqlQuery &q) { rows.append(rowOf(q)); });
    if (!status.ok())
        return status.error();
    if (d->untrusted)
        std::stable_sort(rows.begin(), rows.end(), [](const QuestionRow &a, const QuestionRow &b) {
            return a.number < b.number;
        });
    return rows;
}

Result<qint64> QuestionStore::AddRow(const QString &bank, const QString &question,
                                     const QString &answer)
{
    if (Status moved = d->moveIdentity(QStringLiteral("题目没有添加：")); !moved.ok())
        return moved.error();
    return d->insert(Insert,
                     QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
                                    "VALUES (?, ?, ?, '0')"),
                     { textValue(bank), textValue(question), textValue(answer) },
                     QStringLiteral("题目没有添加："));
}

Result<qint64> QuestionStore::insertRow(const QuestionRow &row, bool keepNumber)
{
    const QString context = QStringLiteral("题目没有导入：");
    const QString sql = keepNumber
        ? QStringLiteral("INSERT INTO 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "VALUES (?, ?, ?, ?, ?, ?)")
        : QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "VALUES (?, ?, ?, ?, ?)");
    const int id = keepNumber ? InsertWholeNumbered : InsertWhole;
    if (sqlite3 *handle = d->sqliteHandle())
        return d->insertNative(
            handle, id, sql, keepNumber ? std::optional<qint64>(row.number) : std::nullopt,
            { &row.bank, &row.question, &row.answer, &row.note, &row.count }, context);
    QVariantList values { nullableText(row.bank), nullableText(row.question),
                          nullableText(row.answer), nullableText(row.note),
                          nullableText(row.count) };
    if (!keepNumber) {
        // A row numbered by the server must come after every number carried over before it.
        if (Status moved = d->moveIdentity(context); !moved.ok())
            return moved.error();
        return d->insert(id, sql, values, context);
    }
    auto number = d->insert(id, sql, QVariantList { row.number } + values, context);
    if (!number.ok() || !d->postgres())
        return number;
    d->carriedNumber = std::max(d->carriedNumber, row.number);
    // An import moves the identity once, when it commits, not once a row.
    if (d->transactionDepth == 0) {
        if (Status moved = d->moveIdentity(context); !moved.ok())
            return moved.error();
    }
    return number;
}

Status QuestionStore::ModifyRow(qint64 number, const QString &bank, const QString &question,
                                const QString &answer)
{
    return d->writeOne(
        Update, QStringLiteral("UPDATE 题 SET 所属题库 = ?, 题目 = ?, 答案 = ? WHERE 编号 = ?"),
        { textValue(bank), textValue(question), textValue(answer), number },
        QStringLiteral("修改没有保存："));
}

Status QuestionStore::DeleteRow(qint64 number)
{
    return d->writeOne(Delete, QStringLiteral("DELETE FROM 题 WHERE 编号 = ?"), { number },
                       QStringLiteral("题目没有删除："));
}

Status QuestionStore::checkIntegrity()
{
    const QString context = QStringLiteral("题库“%1”检查失败：").arg(d->settings.describe());
    if (d->postgres()) // the server keeps its own files whole; reaching the table is the check
        return d->read(-2, QStringLiteral("SELECT count(*) FROM 题"), {}, context,
                       [](const QSqlQuery &) {});
    QSqlQuery query(d->db);
    Private::Bounded bounds(*d);
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
        return d->translate(query.lastError(), context);
    QStringList findings;
    while (query.next())
        findings.append(query.value(0).toString());
    if (findings == QStringList { QStringLiteral("ok") })
        return Status();
    d->leaveFileAlone();
    return Error { Error::Kind::NotADatabase, context + QStringLiteral("文件已损坏。"),
                   findings.join(QLatin1Char('\n')) };
}

QString QuestionStore::location() const
{
    return d->settings.describe();
}

bool QuestionStore::isReadOnly() const
{
    sqlite3 *handle = d->sqliteHandle();
    return handle && sqlite3_db_readonly(handle, "main") == 1;
}

Status QuestionStore::inTransaction(const std::function<Status()> &body)
{
    const QString context = QStringLiteral("无法开始写入：");
    if (Status s = d->ready(); !s.ok())
        return s;
    if (Status s = d->stillInPlace(context); !s.ok())
        return s;
    // BEGIN IMMEDIATE takes SQLite's write lock up front, so the busy timeout applies to it; a
    // deferred transaction that upgrades later could fail at once instead of waiting.
    if (Status s = d->execute(
            { d->postgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE") },
            context);
        !s.ok())
        return s;
    ++d->transactionDepth;
    Status status = body();
    --d->transactionDepth;
    if (status.ok())
        status = d->moveIdentity(QStringLiteral("写入没有完成："));
    d->carriedNumber = 0;
    // The file may have gone while the body ran: roll back rather than commit into it.
    if (status.ok())
        status = d->stillInPlace(QStringLiteral("写入没有完成："));
    if (status.ok()) {
        status = d->execute({ QStringLiteral("COMMIT") }, QStringLiteral("写入没有完成："));
        if (status.ok()) {
            d->committed();
            return status;
        }
    }
    QSqlQuery rollback(d->db);
    rollback.exec(QStringLiteral("ROLLBACK"));
    return status;
}

} // namespace store
