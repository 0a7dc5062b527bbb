// SPDX-License-Identifier: GPL-3.0-or-later
#include "sqlitebackend.h"

#include "sqliteerror.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QUrl>

#include <sqlite3.h>
#include <unistd.h>

namespace store::detail {

namespace {

// How long a writer waits for another program's write to finish before giving up. Both windows
// write on every keystroke; ten seconds cover any sane burst from the others.
constexpr int kBusyTimeoutMs = 10000;

bool looksLikeAccessFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.read(19).mid(4) == "Standard Jet DB";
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
Result<QString> readOnlyUri(const QString &given, const QString &context)
{
    // SQLite follows a symbolic link and keeps the log beside the file it leads to: that is where
    // another program's writes not yet folded in are, and a file read "immutable" for want of a
    // log beside the link would silently lack them.
    const QString canonical = QFileInfo(given).canonicalFilePath();
    const QString path = canonical.isEmpty() ? given : canonical;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // SQLite decodes %XX in a URI's path, so '?', '#' and '%' in a file name stay part of it.
    QString uri = QStringLiteral("file:")
        + QString::fromLatin1(QUrl::toPercentEncoding(absolute, QByteArrayLiteral("/")));
    if (nonEmptyFile(path + QStringLiteral("-wal"))) {
        if (!QFileInfo::exists(path + QStringLiteral("-shm")))
            return Error::failed(context
                                 + QStringLiteral("它的日志文件“%1-wal”中有尚未并入的内容，而只读"
                                                  "打开无法在不写入文件的情况下读取它。请先用有写入"
                                                  "权限的账户打开一次题库，再试。")
                                       .arg(path));
        return uri + QStringLiteral("?mode=ro");
    }
    if (nonEmptyFile(path + QStringLiteral("-journal")))
        return Error::failed(
            context
            + QStringLiteral("它有一次没有完成的写入（文件“%1-journal”），只读打开"
                             "无法恢复它。请先用有写入权限的账户打开一次题库，再试。")
                  .arg(path));
    return uri + QStringLiteral("?mode=ro&immutable=1");
}

} // namespace

SqliteBackend::SqliteBackend(const ConnectionSettings &settings)
    : Backend(settings)
{
}

SqliteBackend::~SqliteBackend()
{
    disconnect();
}

Error SqliteBackend::passwordGiven()
{
    return Error::badSettings(
        QStringLiteral("SQLite 题库文件没有密码，但设置中给了密码。请删除设置中的 "
                       "password 一项。"));
}

QString SqliteBackend::driverName() const
{
    return QStringLiteral("QSQLITE");
}

QString SqliteBackend::driverLabel() const
{
    return QStringLiteral(" SQLite ");
}

QString SqliteBackend::driverPackage() const
{
    return QStringLiteral("libqt6sql6-sqlite");
}

void SqliteBackend::configure(QSqlDatabase &db)
{
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
    if (m_readOnly) {
        db.setDatabaseName(m_uri);
        options += QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    } else {
        db.setDatabaseName(m_settings.fileName);
    }
    db.setConnectOptions(options);
}

void SqliteBackend::connected()
{
    // Nothing to fold in from here, and a reader must never rewrite the owner's file.
    if (m_readOnly)
        leaveFileAlone();
    if (m_untrusted)
        distrust();
}

void SqliteBackend::disconnect()
{
    // Another program may keep the file open, and SQLite folds the log in only when the last
    // connection closes.
    m_checkpointTimer.reset();
    checkpoint();
    for (sqlite3_stmt *stmt : std::as_const(m_native))
        sqlite3_finalize(stmt);
    m_native.clear();
    Backend::disconnect();
}

sqlite3 *SqliteBackend::handle() const
{
    if (!m_db.isValid())
        return nullptr;
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// The driver would create a missing file; the windows must never do that.
Status SqliteBackend::checkFile() const
{
    const QString path = m_settings.fileName;
    const QFileInfo info(path);
    if (!info.exists())
        return Error::notFound(QStringLiteral("找不到题库文件“%1”。可以用“quizbank init”新建一个空"
                                              "题库，或用“quizbank demo”建一个示例题库。")
                                   .arg(path));
    if (!info.isFile())
        return Error::notADatabase(QStringLiteral("“%1”不是文件。").arg(path));
    if (!info.isReadable())
        return Error::failed(QStringLiteral("没有读取题库文件“%1”的权限。").arg(path));
    return Status();
}

Status SqliteBackend::open(QuestionStore::OpenMode mode)
{
    const QString context = QStringLiteral("无法打开题库“%1”：").arg(m_settings.describe());
    const QString path = m_settings.fileName;
    if (!m_settings.password.isEmpty())
        return passwordGiven();
    if (Status s = checkFile(); !s.ok())
        return s;
    m_untrusted = mode == QuestionStore::OpenMode::UntrustedSource;
    // Writing needs the folder too, for the log and its index.
    m_readOnly
        = m_untrusted || !userMayWrite(path) || !userMayWrite(QFileInfo(path).absolutePath());
    if (m_readOnly) {
        auto uri = readOnlyUri(path, context);
        if (!uri.ok())
            return uri.error();
        m_uri = uri.value();
    }
    if (Status s = connect(); !s.ok())
        return s;
    // The first read of the file: where a file that is no database fails.
    if (Status s = verifySchema(context); !s.ok()) {
        leaveFileAlone();
        return s;
    }
    if (!m_readOnly)
        repairJournalMode();
    return Status();
}

void SqliteBackend::repairJournalMode()
{
    // Readers never block the writer and the writer never blocks readers in write-ahead-log mode.
    // The mode is stored in the file, so this only repairs files made elsewhere.
    QSqlQuery query(m_db);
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

// Table 题 must be a plain table of stored columns: a view, a virtual table or a computed column
// runs code of the file's maker at every read (a view over an endless recursive query never ends).
Status SqliteBackend::verifySchema(const QString &context)
{
    QSqlQuery query(m_db);
    QStringList found;
    ReadBounds bounds(*this);
    if (!query.exec(QStringLiteral("SELECT type, sql FROM sqlite_master WHERE name = '题' "
                                   "AND type IN ('table', 'view')"))) {
        if (looksLikeAccessFile(m_settings.fileName))
            return Error::notADatabase(context
                                           + QStringLiteral("这是旧版的 Access 题库文件，请先用"
                                                            "“quizbank import”把它导入新题库。"),
                                       query.lastError().text());
        return translate(query.lastError(), context);
    }
    const bool any = query.next();
    const QString type = query.value(0).toString();
    const QString sql = query.value(1).toString().simplified();
    query.finish();
    if (any && type != QStringLiteral("table"))
        return Error::notADatabase(context
                                   + QStringLiteral("其中的“题”是视图，不是存放题目的表。"));
    if (any && sql.startsWith(QStringLiteral("CREATE VIRTUAL"), Qt::CaseInsensitive))
        return Error::notADatabase(context
                                   + QStringLiteral("其中的“题”是虚拟表，不是存放题目的表。"));
    if (!query.exec(QStringLiteral("PRAGMA table_xinfo(\"题\")")))
        return translate(query.lastError(), context);
    while (query.next()) {
        // 2 and 3: a computed column, whose value comes from an expression of the file.
        if (query.value(6).toInt() != 0)
            return Error::notADatabase(
                context
                + QStringLiteral("表“题”的列“%1”是计算出来的，不是存放的数据。")
                      .arg(query.value(1).toString()));
        found.append(query.value(1).toString());
    }
    query.finish();
    if (found.isEmpty())
        return Error::notADatabase(context + QStringLiteral("其中没有表“题”。"));
    for (const QString &column : columnNames()) {
        if (!found.contains(column))
            return Error::notADatabase(context + QStringLiteral("表“题”缺少列“%1”。").arg(column));
    }
    return Status();
}

Status SqliteBackend::create()
{
    const QString path = m_settings.fileName;
    if (!m_settings.password.isEmpty())
        return passwordGiven();
    if (QFileInfo::exists(path))
        return Error::failed(QStringLiteral("文件“%1”已经存在，不会改动它。").arg(path));

    // Create the file ourselves, so that it is the owner's alone from the first byte on and so
    // that a file created meanwhile by someone else is never taken over.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Error::failed(QStringLiteral("无法创建文件“%1”：%2").arg(path, file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();

    Status status = connect();
    if (status.ok()) {
        status = execute(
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
    disconnect();
    if (!status.ok())
        static_cast<void>(destroy());
    return status;
}

// The side files go too: a log or journal left behind would be taken for part of the next file
// made under the same name.
Status SqliteBackend::destroy()
{
    disconnect();
    const QString path = m_settings.fileName;
    QStringList left;
    for (const QString &name : QuestionStore::filesOf(m_settings)) {
        QFile file(name);
        if (!file.remove() && QFileInfo(name).exists())
            left.append(QStringLiteral("“%1”：%2").arg(name, file.errorString()));
    }
    if (!left.isEmpty())
        return Error::failed(QStringLiteral("无法删除题库文件“%1”。").arg(path),
                             left.join(QLatin1Char('\n')));
    return Status();
}

Status SqliteBackend::checkIntegrity(const QString &context)
{
    QSqlQuery query(m_db);
    ReadBounds bounds(*this);
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
        return translate(query.lastError(), context);
    QStringList findings;
    while (query.next())
        findings.append(query.value(0).toString());
    if (findings == QStringList { QStringLiteral("ok") })
        return Status();
    leaveFileAlone();
    return Error::notADatabase(context + QStringLiteral("文件已损坏。"),
                               findings.join(QLatin1Char('\n')));
}

bool SqliteBackend::isReadOnly() const
{
    sqlite3 *connection = handle();
    return connection && sqlite3_db_readonly(connection, "main") == 1;
}

Error SqliteBackend::translate(const QSqlError &error, const QString &what)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric);
    Error result = sqliteError(numeric ? code : SQLITE_ERROR, what, error.text());
    if (result.kind == Error::Kind::NotADatabase)
        leaveFileAlone();
    return result;
}

// A file found damaged stays exactly as it is on disk, its write-ahead log included. The last
// connection to close would otherwise fold the log into the file, and make for good whatever the
// log holds: a stray log of another database would overwrite the file's own pages.
void SqliteBackend::leaveFileAlone()
{
    m_keepFile = true;
    if (sqlite3 *connection = handle())
        sqlite3_db_config(connection, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// BEGIN IMMEDIATE takes the write lock up front, so the busy timeout applies to it; a deferred
// transaction that upgrades later could fail at once instead of waiting.
QString SqliteBackend::beginStatement() const
{
    return QStringLiteral("BEGIN IMMEDIATE");
}

} // namespace store::detail
