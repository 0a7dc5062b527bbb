// SPDX-License-Identifier: GPL-3.0-or-later
// The writes of many rows at once on the server: an import and a large step of undo, each in
// one COPY.
#include "postgresbackend.h"
#include "postgresinternal.h"

#include <QSet>

#include <algorithm>

namespace store::detail {

namespace {

// COPY's text format: a backslash, and the characters that end a field or a line, go escaped;
// a missing value is \N. A line "\." within a text then arrives as "\\.", never as the end of
// the data.
void appendCopyField(QByteArray &line, const Text &text)
{
    if (!text) {
        line.append("\\N");
        return;
    }
    const QByteArray bytes = text->toUtf8();
    for (const char c : bytes) {
        switch (c) {
        case '\\':
            line.append("\\\\");
            break;
        case '\t':
            line.append("\\t");
            break;
        case '\n':
            line.append("\\n");
            break;
        case '\r':
            line.append("\\r");
            break;
        default:
            line.append(c);
        }
    }
}

// The rows of one import on their way into a COPY: written into a buffer, sent a few hundred
// kilobytes at a time. Numbers kept are decided here, as they come, because the order decides
// them: a row without one gets the next after every number before it.
class CopyImport final : public RowImport
{
public:
    CopyImport(PGconn *connection, bool keepNumbers, bool staged, qint64 lastNumber)
        : m_connection(connection)
        , m_keepNumbers(keepNumbers)
        , m_staged(staged)
        , m_lastNumber(lastNumber)
    {
    }

    bool keepsNumbers() const override { return m_keepNumbers; }

    Status add(const QuestionRow &row) override
    {
        ++m_rows;
        if (m_staged)
            m_buffer.append(QByteArray::number(m_rows)).append('\t');
        if (m_keepNumbers) {
            const qint64 number = row.number > 0 ? row.number : m_lastNumber + 1;
            m_lastNumber = std::max(m_lastNumber, number);
            m_buffer.append(QByteArray::number(number)).append('\t');
        }
        char separator = 0;
        for (const TextColumn &column : textColumns()) {
            if (separator)
                m_buffer.append(separator);
            appendCopyField(m_buffer, row.*column.text);
            separator = '\t';
        }
        m_buffer.append('\n');
        if (m_buffer.size() >= kSendAt)
            return send();
        return Status();
    }

    // Sends what is left. Failed with libpq's text when the connection broke.
    Status send()
    {
        if (!m_buffer.isEmpty()
            && PQputCopyData(m_connection, m_buffer.constData(), int(m_buffer.size())) != 1)
            return Error::failed(QString(), QString::fromUtf8(PQerrorMessage(m_connection)));
        m_buffer.clear();
        return Status();
    }

    qint64 rows() const { return m_rows; }
    qint64 lastNumber() const { return m_lastNumber; }

private:
    static constexpr qsizetype kSendAt = 256 * 1024;
    PGconn *m_connection;
    bool m_keepNumbers;
    bool m_staged;
    qint64 m_lastNumber;
    qint64 m_rows = 0;
    QByteArray m_buffer;
};

} // namespace

// Into an empty table the rows go straight in: nothing there can be a duplicate, so a COPY into
// the table is all of it. Into one that holds rows they go into a temporary table first, and one
// statement then adds those not there before: the duplicate check is the server's, against the
// rows as they were when it began, in the order they came.
Result<ImportCounts> PostgresBackend::importRows(bool renumber,
                                                 const std::function<Status(RowImport &)> &rows)
{
    const QString context = QStringLiteral("题目没有导入：");
    if (Status s = ready(); !s.ok())
        return Result<ImportCounts>(s.error());
    if (!connection())
        return Backend::importRows(renumber, rows);
    ImportCounts counts;
    const Status status = inTransaction([&]() -> Status {
        auto empty = run("SELECT NOT EXISTS (SELECT 1 FROM 题)", context);
        if (!empty.ok())
            return empty.status();
        const bool straight = empty.value() == QStringLiteral("t");
        counts.keptNumbers = straight && !renumber;
        qint64 lastNumber = 0;
        if (counts.keptNumbers) {
            // Where the identity stands: numbers given later must come after it, as SQLite's
            // AUTOINCREMENT has it, even in a table emptied since.
            auto last = run("SELECT COALESCE(last_value, start_value - 1) FROM "
                            "pg_catalog.pg_sequences WHERE pg_catalog.format('%I.%I', "
                            "schemaname, sequencename)::pg_catalog.regclass = "
                            "pg_catalog.pg_get_serial_sequence('题', '编号')::pg_catalog.regclass",
                            context);
            if (!last.ok())
                return last.status();
            lastNumber = last.value().toLongLong();
        }
        QByteArray copy;
        if (straight) {
            const QStringList columns = counts.keptNumbers ? columnNames() : columnNames().mid(1);
            copy = (QStringLiteral("COPY 题 (") + columns.join(QStringLiteral(", "))
                    + QStringLiteral(") FROM STDIN"))
                       .toUtf8();
        } else {
            if (auto made = run("CREATE TEMPORARY TABLE 导入的题 (序 BIGINT, 所属题库 TEXT, 题目 "
                                "TEXT, 答案 TEXT, 自我备注 TEXT, 标记次数 TEXT) ON COMMIT DROP",
                                context);
                !made.ok())
                return made.status();
            copy = "COPY 导入的题 FROM STDIN";
        }
        PGconn *conn = connection();
        {
            PgResult started(PQexec(conn, copy.constData()));
            if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN)
                return translateResult(started.get(), context);
        }
        CopyImport import(conn, counts.keptNumbers, !straight, lastNumber);
        Status read = rows(import);
        if (read.ok())
            read = import.send();
        // An error of the source's ends the COPY with a reason, and the server throws away what
        // it got; the transaction is then rolled back whole.
        const int ended = read.ok() ? PQputCopyEnd(conn, nullptr)
                                    : PQputCopyEnd(conn, "import cancelled by the client");
        const Status copied = copyEnded(conn, context);
        if (!read.ok()) {
            if (read.error().message.isEmpty())
                return translateResult(nullptr, context);
            return read;
        }
        if (ended != 1)
            return translateResult(nullptr, context);
        if (!copied.ok())
            return copied;
        if (straight) {
            counts.imported = import.rows();
            m_carriedNumber = std::max(m_carriedNumber, import.lastNumber());
            return Status();
        }
        // A missing bank, question or answer counts as empty, as the programs show it.
        auto added = run("INSERT INTO 题 (所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "SELECT 所属题库, 题目, 答案, 自我备注, 标记次数 FROM 导入的题 AS 新 "
                         "WHERE NOT EXISTS (SELECT 1 FROM 题 AS 旧 WHERE "
                         "COALESCE(旧.所属题库, '') = COALESCE(新.所属题库, '') AND "
                         "COALESCE(旧.题目, '') = COALESCE(新.题目, '') AND "
                         "COALESCE(旧.答案, '') = COALESCE(新.答案, '')) ORDER BY 序",
                         context);
        if (!added.ok())
            return added.status();
        counts.imported = added.value().toLongLong();
        counts.skipped = import.rows() - counts.imported;
        return Status();
    });
    if (!status.ok())
        return Result<ImportCounts>(status.error());
    return Result<ImportCounts>(counts);
}

Status PostgresBackend::copyEnded(PGconn *conn, const QString &context)
{
    Status copied;
    while (PGresult *raw = PQgetResult(conn)) {
        PgResult result(raw);
        const ExecStatusType state = PQresultStatus(raw);
        if (copied.ok() && state != PGRES_COMMAND_OK)
            copied = translateResult(raw, context);
        // Still copying: the end could not be sent, and no other result will come.
        if (state == PGRES_COPY_IN || state == PGRES_COPY_BOTH)
            break;
    }
    return copied;
}

Status PostgresBackend::copyIn(const QByteArray &copy, const QByteArray &data,
                               const QString &context)
{
    PGconn *conn = connection();
    {
        PgResult started(PQexec(conn, copy.constData()));
        if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN)
            return translateResult(started.get(), context);
    }
    const bool sent
        = data.isEmpty() || PQputCopyData(conn, data.constData(), int(data.size())) == 1;
    const bool ended = PQputCopyEnd(conn, sent ? nullptr : "the rows could not be sent") == 1;
    const Status copied = copyEnded(conn, context);
    if (!sent || !ended)
        return translateResult(nullptr, context);
    return copied;
}

// A step of undo or redo over many rows, a bank's for instance, in a handful of statements
// rather than one or two a row: its rows go to the server in one COPY, each with the state it
// must be found in and the one to put it in, and one statement of each kind then writes the rows
// still found so. Where the count of a kind falls short, a row was changed by another program
// meanwhile. A step that names a row twice goes row by row, in its order.
Result<bool> PostgresBackend::restoreRows(const QList<RowChange> &changes, bool back,
                                          const QString &context)
{
    constexpr qsizetype kRowsForOneCopy = 32;
    if (changes.size() < kRowsForOneCopy || !connection())
        return Backend::restoreRows(changes, back, context);
    QSet<qint64> numbers;
    numbers.reserve(changes.size());
    QByteArray data;
    qint64 updates = 0, deletes = 0, inserts = 0, highest = 0;
    for (const RowChange &change : changes) {
        if (numbers.contains(change.number))
            return Backend::restoreRows(changes, back, context);
        numbers.insert(change.number);
        const std::optional<QuestionRow> &from = back ? change.after : change.before;
        const std::optional<QuestionRow> &to = back ? change.before : change.after;
        if (!from && !to)
            continue;
        (from && to ? updates : from ? deletes : inserts) += 1;
        if (to && !from)
            highest = std::max(highest, change.number);
        data.append(QByteArray::number(change.number));
        for (const std::optional<QuestionRow> &state : { from, to }) {
            if (!state) {
                data.append("\tf\t\\N\t\\N\t\\N\t\\N\t\\N");
                continue;
            }
            data.append("\tt");
            for (const TextColumn &column : textColumns()) {
                data.append('\t');
                appendCopyField(data, *state.*column.text);
            }
        }
        data.append('\n');
    }
    if (auto made
        = run("CREATE TEMPORARY TABLE 撤销的题 (编号 BIGINT PRIMARY KEY, 有从 BOOLEAN, "
              "从所属题库 TEXT, 从题目 TEXT, 从答案 TEXT, 从自我备注 TEXT, 从标记次数 TEXT, "
              "有到 BOOLEAN, 到所属题库 TEXT, 到题目 TEXT, 到答案 TEXT, 到自我备注 TEXT, "
              "到标记次数 TEXT) ON COMMIT DROP",
              context);
        !made.ok())
        return Result<bool>(made.error());
    if (Status s = copyIn("COPY 撤销的题 FROM STDIN", data, context); !s.ok())
        return Result<bool>(s.error());
    // A row still as the step left it: each column the same, a missing value only as missing.
    QString same = QStringLiteral("题.编号 = 步.编号");
    for (const QString &column : columnNames().mid(1))
        same += QStringLiteral(" AND 题.%1 IS NOT DISTINCT FROM 步.从%1").arg(column);
    const struct
    {
        QString sql;
        qint64 expected;
    } kinds[] = {
        { QStringLiteral(
              "UPDATE 题 SET 所属题库 = 步.到所属题库, 题目 = 步.到题目, 答案 = 步.到答案, "
              "自我备注 = 步.到自我备注, 标记次数 = 步.到标记次数 FROM 撤销的题 AS 步 "
              "WHERE 步.有从 AND 步.有到 AND ")
              + same,
          updates },
        { QStringLiteral("DELETE FROM 题 USING 撤销的题 AS 步 WHERE 步.有从 AND NOT 步.有到 AND ")
              + same,
          deletes },
        { QStringLiteral("INSERT INTO 题 (编号, 所属题库, 题目, 答案, 自我备注, 标记次数) "
                         "SELECT 编号, 到所属题库, 到题目, 到答案, 到自我备注, 到标记次数 "
                         "FROM 撤销的题 AS 步 WHERE 步.有到 AND NOT 步.有从 AND NOT EXISTS "
                         "(SELECT 1 FROM 题 WHERE 题.编号 = 步.编号) ORDER BY 编号"),
          inserts },
    };
    for (const auto &kind : kinds) {
        if (kind.expected == 0)
            continue;
        auto written = run(kind.sql.toUtf8(), context);
        if (!written.ok())
            return Result<bool>(written.error());
        if (written.value().toLongLong() != kind.expected)
            return false;
    }
    // The identity moves past the numbers that came back when the transaction commits.
    m_carriedNumber = std::max(m_carriedNumber, highest);
    return true;
}

} // namespace store::detail
