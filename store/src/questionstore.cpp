#include "store/questionstore.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <map>

namespace store {

namespace {

    const QStringList kColumns
        = { QStringLiteral("编号"), QStringLiteral("所属题库"), QStringLiteral("题目"),
            QStringLiteral("答案"), QStringLiteral("自我备注"), QStringLiteral("标记次数") };

    // Seconds a writer waits for another program's write to finish before giving up. Both windows
    // write on every keystroke; a few seconds cover any sane burst from the others.
    constexpr int kBusyTimeoutMs = 10000;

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

    Text textOf(const QVariant &value)
    {
        if (value.isNull())
            return std::nullopt;
        return value.toString();
    }

    bool looksLikeAccessFile(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        return file.read(19).mid(4) == "Standard Jet DB";
    }

    // The user-facing reason for a driver error, by SQLite's result code.
    Error translate(const QSqlError &error, const QString &what)
    {
        bool numeric = false;
        const int code = error.nativeErrorCode().toInt(&numeric);
        const int primary = numeric ? (code & 0xff) : -1;
        Error result;
        result.detail = error.text();
        QString reason;
        switch (primary) {
        case 5: // SQLITE_BUSY
        case 6: // SQLITE_LOCKED
            result.kind = Error::Kind::Busy;
            reason = QStringLiteral("题库文件正被其他程序占用，请稍后再试。");
            break;
        case 8: // SQLITE_READONLY
            reason = QStringLiteral("题库文件是只读的。");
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

    Error notFoundRow(const QString &what)
    {
        return Error { Error::Kind::NotFound,
                       what + QStringLiteral("这道题已不存在（可能已被另一个程序删除）。"),
                       QString() };
    }

} // namespace

struct QuestionStore::Private
{
    QString connectionName;
    QString path;
    QSqlDatabase db;

    ~Private()
    {
        // Statements first: Qt warns, and leaks the connection, if any outlives it.
        prepared.clear();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }

    // A prepared statement, kept for the life of the connection: the same few statements run on
    // every keystroke, and preparing them again each time would cost more than running them.
    // Null when the statement cannot be prepared; `failed` then says why.
    QSqlQuery *statement(int id, const QString &sql)
    {
        auto it = prepared.find(id);
        if (it == prepared.end()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.prepare(sql)) {
                failed = query.lastError();
                return nullptr;
            }
            it = prepared.emplace(id, std::move(query)).first;
        }
        return &it->second;
    }

    static Result<std::unique_ptr<Private>> connect(const QString &path);
    // Runs one prepared write that must change exactly one row.
    Status writeOne(int id, const QString &sql, const QVariantList &values, const QString &context);

    std::map<int, QSqlQuery> prepared;
    QSqlError failed;
};

namespace {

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

QuestionStore::QuestionStore(std::unique_ptr<Private> d)
    : d(std::move(d))
{
}

QuestionStore::~QuestionStore() = default;

Result<std::unique_ptr<QuestionStore::Private>> QuestionStore::Private::connect(const QString &path)
{
    auto d = std::make_unique<Private>();
    d->connectionName = newConnectionName();
    d->path = path;
    d->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connectionName);
    if (!d->db.isValid())
        return Error { Error::Kind::Failed,
                       QStringLiteral(
                           "找不到 Qt 的 SQLite 数据库驱动（请安装 libqt6sql6-sqlite）。"),
                       QString() };
    d->db.setDatabaseName(path);
    d->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!d->db.open())
        return translate(d->db.lastError(), QStringLiteral("无法打开题库文件“%1”：").arg(path));
    return d;
}

Result<std::unique_ptr<QuestionStore>> QuestionStore::open(const ConnectionSettings &settings)
{
    const QString path = settings.fileName;
    if (!settings.password.isEmpty())
        return Error { Error::Kind::BadSettings,
                       QStringLiteral("SQLite 题库文件没有密码，但设置中给了密码。请删除设置中的 "
                                      "password 一项。"),
                       QString() };
    const QFileInfo info(path);
    if (!info.exists())
        return Error { Error::Kind::NotFound,
                       QStringLiteral("找不到题库文件“%1”。可以用“quizbank init”新建一个空题库，"
                                      "或用“quizbank demo”建一个示例题库。")
                           .arg(path),
                       QString() };
    if (!info.isFile())
        return Error { Error::Kind::NotADatabase, QStringLiteral("“%1”不是文件。").arg(path),
                       QString() };
    if (!info.isReadable())
        return Error { Error::Kind::Failed,
                       QStringLiteral("没有读取题库文件“%1”的权限。").arg(path), QString() };

    auto connected = Private::connect(path);
    if (!connected.ok())
        return connected.error();
    std::unique_ptr<Private> d = std::move(connected).value();

    const QString context = QStringLiteral("无法打开题库文件“%1”：").arg(path);
    QSqlQuery query(d->db);
    // The first statement reads the header: this is where a file that is no database fails.
    if (!query.exec(QStringLiteral("PRAGMA table_info(\"题\")"))) {
        if (looksLikeAccessFile(path))
            return Error { Error::Kind::NotADatabase,
                           context
                               + QStringLiteral("这是旧版的 Access 题库文件，请先用“quizbank "
                                                "import”把它导入新题库。"),
                           query.lastError().text() };
        return translate(query.lastError(), context);
    }
    QStringList found;
    while (query.next())
        found.append(query.value(1).toString());
    query.finish();
    if (found.isEmpty())
        return Error { Error::Kind::NotADatabase, context + QStringLiteral("其中没有表“题”。"),
                       QString() };
    for (const QString &column : kColumns) {
        if (!found.contains(column))
            return Error { Error::Kind::NotADatabase,
                           context + QStringLiteral("表“题”缺少列“%1”。").arg(column), QString() };
    }

    // Readers never block the writer and the writer never blocks readers in write-ahead-log
    // mode. The mode is stored in the file, so this only repairs files made elsewhere; on a
    // read-only file it cannot be changed, and reads still work.
    if (query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next()
        && query.value(0).toString() != QStringLiteral("wal")) {
        query.finish();
        query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    }
    query.finish();
    // A commit the program reported as saved must survive a power cut too.
    query.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    query.finish();

    return std::unique_ptr<QuestionStore>(new QuestionStore(std::move(d)));
}

Status QuestionStore::create(const ConnectionSettings &settings)
{
    const QString path = settings.fileName;
    if (!settings.password.isEmpty())
        return Error { Error::Kind::BadSettings,
                       QStringLiteral("SQLite 题库文件没有密码，但设置中给了密码。请删除设置中的 "
                                      "password 一项。"),
                       QString() };
    if (QFileInfo::exists(path))
        return Error { Error::Kind::Failed,
                       QStringLiteral("文件“%1”已经存在，不会改动它。").arg(path), QString() };

    // Create the file ourselves, so that it is the owner's alone from the first byte on and so
    // that a file created meanwhile by someone else is never taken over.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return Error { Error::Kind::Failed,
                       QStringLiteral("无法创建文件“%1”：%2").arg(path, file.errorString()),
                       QString() };
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.close();

    auto removeAll = [&path] {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        QFile::remove(path + QStringLiteral("-journal"));
    };

    Status status;
    {
        auto connected = Private::connect(path);
        if (!connected.ok()) {
            status = connected.error();
        } else {
            std::unique_ptr<Private> d = std::move(connected).value();
            const QString context = QStringLiteral("无法在“%1”建立题库：").arg(path);
            QSqlQuery query(d->db);
            const QStringList statements = {
                QStringLiteral("PRAGMA journal_mode=WAL"),
                QStringLiteral("BEGIN"),
                QStringLiteral(
                    "CREATE TABLE 题 ("
                    "编号 INTEGER PRIMARY KEY AUTOINCREMENT, "
                    "所属题库 TEXT, 题目 TEXT, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT)"),
                QStringLiteral("CREATE INDEX 题_所属题库 ON 题 (所属题库)"),
                // The marked scope reads only this small index, never the long rows.
                QStringLiteral("CREATE INDEX 题_常错题 ON 题 (所属题库) WHERE 标记次数 <> '0'"),
                QStringLiteral("COMMIT"),
            };
            for (const QString &sql : statements) {
                if (!query.exec(sql)) {
                    status = translate(query.lastError(), context);
                    break;
                }
                query.finish();
            }
        }
    }
    if (!status.ok())
        removeAll();
    return status;
}

Result<QStringList> QuestionStore::ListBankNames()
{
    QSqlQuery *statement = d->statement(
        ListBanks, QStringLiteral("SELECT DISTINCT 所属题库 FROM 题 ORDER BY 所属题库"));
    const QString context = QStringLiteral("无法读取题库列表：");
    if (!statement)
        return translate(d->failed, context);
    QSqlQuery &query = *statement;
    if (!query.exec())
        return translate(query.lastError(), context);
    QStringList names;
    bool seenEmpty = false;
    while (query.next()) {
        const QString name = query.value(0).toString();
        // A missing name and an empty one both read as the empty bank.
        if (name.isEmpty()) {
            if (seenEmpty)
                continue;
            seenEmpty = true;
        }
        names.append(name);
    }
    const bool failed = query.lastError().isValid();
    const QSqlError error = query.lastError();
    query.finish();
    if (failed)
        return translate(error, context);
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
    const QString context = QStringLiteral("无法读取题库“%1”的题目：").arg(bank);
    QSqlQuery *statement = d->statement(id, sql);
    if (!statement)
        return translate(d->failed, context);
    QSqlQuery &query = *statement;
    query.addBindValue(textValue(bank));
    if (!query.exec())
        return translate(query.lastError(), context);
    QList<qint64> numbers;
    while (query.next())
        numbers.append(query.value(0).toLongLong());
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        return translate(error, context);
    return numbers;
}

Result<std::optional<QuestionRow>> QuestionStore::FetchQuestion(qint64 number)
{
    QSqlQuery *statement
        = d->statement(Fetch,
                       QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, "
                                      "标记次数 FROM 题 WHERE 编号 = ?"));
    const QString context = QStringLiteral("无法读取题目：");
    if (!statement)
        return translate(d->failed, context);
    QSqlQuery &query = *statement;
    query.addBindValue(number);
    if (!query.exec())
        return translate(query.lastError(), context);
    std::optional<QuestionRow> row;
    if (query.next()) {
        row = QuestionRow { query.value(0).toLongLong(), textOf(query.value(1)),
                            textOf(query.value(2)),      textOf(query.value(3)),
                            textOf(query.value(4)),      textOf(query.value(5)) };
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        return translate(error, context);
    return row;
}

Status QuestionStore::Private::writeOne(int id, const QString &sql, const QVariantList &values,
                                        const QString &context)
{
    QSqlQuery *statement = this->statement(id, sql);
    if (!statement)
        return translate(failed, context);
    QSqlQuery &query = *statement;
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!query.exec()) {
        const Error error = translate(query.lastError(), context);
        query.finish();
        return error;
    }
    const int changed = query.numRowsAffected();
    query.finish();
    if (changed != 1)
        return notFoundRow(context);
    return Status();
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
    QSqlQuery *statement
        = d->statement(SelectAll,
                       QStringLiteral("SELECT 编号, 所属题库, 题目, 答案, 自我备注, "
                                      "标记次数 FROM 题 ORDER BY 编号"));
    const QString context = QStringLiteral("无法读取题目：");
    if (!statement)
        return translate(d->failed, context);
    QSqlQuery &query = *statement;
    if (!query.exec())
        return translate(query.lastError(), context);
    QList<QuestionRow> rows;
    while (query.next()) {
        rows.append(QuestionRow { query.value(0).toLongLong(), textOf(query.value(1)),
                                  textOf(query.value(2)), textOf(query.value(3)),
                                  textOf(query.value(4)), textOf(query.value(5)) });
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid())
        return translate(error, context);
    return rows;
}

Result<qint64> QuestionStore::AddRow(const QString &bank, const QString &question,
                                     const QString &answer)
{
    QSqlQuery *statement
        = d->statement(Insert,
                       QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
                                      "VALUES (?, ?, ?, '0')"));
    const QString context = QStringLiteral("题目没有添加：");
    if (!statement)
        return translate(d->failed, context);
    QSqlQuery &query = *statement;
    query.addBindValue(textValue(bank));
    query.addBindValue(textValue(question));
    query.addBindValue(textValue(answer));
    if (!query.exec()) {
        const Error error = translate(query.lastError(), context);
        query.finish();
        return error;
    }
    const qint64 number = query.lastInsertId().toLongLong();
    query.finish();
    return number;
}

Result<qint64> QuestionStore::insertRow(const QuestionRow &row, bool keepNumber)
{
    QSqlQuery *statement = keepNumber
        ? d->statement(InsertWholeNumbered,
                       QStringLiteral("INSERT INTO 题 (编号, 所属题库, 题目, 答案, 自我备注, "
                                      "标记次数) VALUES (?, ?, ?, ?, ?, ?)"))
        : d->statement(InsertWhole,
                       QStringLiteral("INSERT INTO 题 (所属题库, 题目, 答案, 自我备注, "
                                      "标记次数) VALUES (?, ?, ?, ?, ?)"));
    const QString context = QStringLiteral("题目没有导入：");
    if (!statement)
        return translate(d->failed, context);
    QSqlQuery &query = *statement;
    auto bind = [&query](const Text &text) {
        query.addBindValue(text ? textValue(*text) : QVariant(QMetaType::fromType<QString>()));
    };
    if (keepNumber)
        query.addBindValue(row.number);
    bind(row.bank);
    bind(row.question);
    bind(row.answer);
    bind(row.note);
    bind(row.count);
    if (!query.exec()) {
        const Error error = translate(query.lastError(), context);
        query.finish();
        return error;
    }
    const qint64 number = query.lastInsertId().toLongLong();
    query.finish();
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
    QSqlQuery query(d->db);
    const QString context = QStringLiteral("题库文件“%1”检查失败：").arg(d->path);
    if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
        return translate(query.lastError(), context);
    QStringList findings;
    while (query.next())
        findings.append(query.value(0).toString());
    if (findings == QStringList { QStringLiteral("ok") })
        return Status();
    return Error { Error::Kind::NotADatabase, context + QStringLiteral("文件已损坏。"),
                   findings.join(QLatin1Char('\n')) };
}

QString QuestionStore::location() const
{
    return d->path;
}

Status QuestionStore::inTransaction(const std::function<Status()> &body)
{
    const QString context = QStringLiteral("无法开始写入：");
    // BEGIN IMMEDIATE takes the write lock up front, so the busy timeout applies to it; a
    // deferred transaction that upgrades later could fail at once instead of waiting.
    QSqlQuery query(d->db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return translate(query.lastError(), context);
    query.finish();
    Status status = body();
    if (status.ok()) {
        if (query.exec(QStringLiteral("COMMIT"))) {
            query.finish();
            return Status();
        }
        status = translate(query.lastError(), QStringLiteral("写入没有完成："));
    }
    query.finish();
    query.exec(QStringLiteral("ROLLBACK"));
    query.finish();
    return status;
}

} // namespace store
