// SPDX-License-Identifier: GPL-3.0-or-later
#include "generatedbank.h"

#include "store/questionstore.h"

#include <QDir>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace benchsupport {

namespace {

// Only OK, DONE and ROW count as success. Any other code prints the step's name with SQLite's
// message and aborts, since a half-generated bank cannot be benchmarked.
void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

QString repeated(const QString &piece, int times)
{
    return piece.repeated(times);
}

} // namespace

// Banks are numbered from 1, so bankName(0) is 题库1 and bankName(19) is 题库20.
QString GeneratedBank::bankName(int i)
{
    return QStringLiteral("题库%1").arg(i + 1);
}

GeneratedBank::GeneratedBank(int questions, int banks)
    : m_questions(questions)
{
    // The file lives in m_dir's directory, and the store's create gives it the store's schema
    // before any rows are inserted.
    m_path = QDir(m_dir.path()).filePath(QStringLiteral("db.DLL"));
    if (!store::QuestionStore::create(settings()).ok())
        std::abort();

    sqlite3 *db = nullptr;
    check(sqlite3_open(m_path.toUtf8().constData(), &db), db, "open");
    // synchronous=OFF and one transaction make generation fast. Durability does not matter for a
    // file that is used only by benchmarks.
    check(sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr), db,
          "begin");
    sqlite3_stmt *insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO 题 (所属题库, 题目, 答案, 自我备注, 标记次数) "
                             "VALUES (?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db, "prepare");
    for (int i = 0; i < questions; ++i) {
        // Questions are dealt round-robin, so with 20 banks question i = 45 goes to bankName(5).
        const QByteArray bank = bankName(i % banks).toUtf8();
        const QString q = QStringLiteral("第%1题：").arg(i + 1)
            + repeated(QStringLiteral("下列关于中国古代科技成就的说法正确的是"), 1 + i % 3)
            + QStringLiteral("\nA. 选项一  B. 选项二  C. 选项三  D. 选项四");
        const QString a
            = QStringLiteral("答案：") + repeated(QStringLiteral("解析内容，"), 3 + i % 5);
        // Every fifth question gets a note, and all the others bind NULL below.
        const QString note
            = i % 5 == 0 ? QStringLiteral("记住这道题的第%1个要点").arg(i % 7) : QString();
        // Every seventh question is marked with a count from 1 to 4: i = 0 gives 1, i = 7 gives 4
        // and i = 14 gives 3.
        const QByteArray count = i % 7 == 0 ? QByteArray::number(1 + i % 4) : QByteArray("0");
        const QByteArray q8 = q.toUtf8(), a8 = a.toUtf8(), n8 = note.toUtf8();
        // m_utf8Bytes adds up the UTF-8 size of every text bound, the bank name and the count
        // included.
        m_utf8Bytes += bank.size() + q8.size() + a8.size() + n8.size() + count.size();
        sqlite3_bind_text(insert, 1, bank.constData(), int(bank.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, q8.constData(), int(q8.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, a8.constData(), int(a8.size()), SQLITE_TRANSIENT);
        if (note.isEmpty())
            sqlite3_bind_null(insert, 4);
        else
            sqlite3_bind_text(insert, 4, n8.constData(), int(n8.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, count.constData(), int(count.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

store::ConnectionSettings GeneratedBank::settings() const
{
    store::ConnectionSettings s;
    s.fileName = m_path;
    return s;
}

GeneratedBank &GeneratedBank::shared(int questions)
{
    // The static map keeps one bank per question count for the whole process, so each size is
    // generated only once.
    static std::map<int, std::unique_ptr<GeneratedBank>> banks;
    auto &bank = banks[questions];
    if (!bank)
        bank = std::make_unique<GeneratedBank>(questions);
    return *bank;
}

store::Text columnText(sqlite3_stmt *stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    const void *text = sqlite3_column_text16(stmt, column);
    // sqlite3_column_bytes16 is called after sqlite3_column_text16, the order SQLite needs for the
    // byte count to match the UTF-16 text. The byte count is halved to give QChars.
    return QString(static_cast<const QChar *>(text), sqlite3_column_bytes16(stmt, column) / 2);
}

RawConnection::RawConnection(const QString &path)
{
    // The flags include READWRITE but not CREATE, so the file must already exist.
    check(sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr), m_db,
          "open");
    // The busy timeout lets this connection wait up to 10 seconds for locks held by the store's
    // own connection to the same file.
    sqlite3_busy_timeout(m_db, 10000);
    check(sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                       nullptr),
          m_db, "pragmas");
}

RawConnection::~RawConnection()
{
    sqlite3_close(m_db);
}

} // namespace benchsupport
