// SPDX-License-Identifier: GPL-3.0-or-later
#include "classrun.h"

#include "store/learners.h"
#include "store/questionstore.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <cmath>
#include <tuple>

using store::Text;

namespace reliability {

namespace {

constexpr int kRowsPerBank = 8;
const QString kInitialAnswer = QStringLiteral("答");

// Must produce the same names as classchild's classBank: learner k drills classBank(k) (or
// classBank(BANK)), so seeding under another name would leave every child's bank empty. Example:
// index 2 gives "第2组".
QString classBank(int index)
{
    return QStringLiteral("第%1组").arg(index);
}

// The values a column may hold after its writes: the last one reported done, or one of the
// writes after it reported failed (a write whose answer was lost with the connection may have
// landed); before any done, the value it started with.
QList<Text> mayHold(const QList<Write> &history, const Text &initial)
{
    // Finds the last write reported done. Example: done, fail, done, fail, fail gives last = 2 and
    // allows the values of writes 2, 3 and 4. With no done at all, it allows `initial` and every
    // value written. With no history, it allows `initial` alone.
    qsizetype last = history.size() - 1;
    while (last >= 0 && !history[last].ok)
        --last;
    QList<Text> values { last < 0 ? initial : Text(history[last].value) };
    for (qsizetype i = last + 1; i < history.size(); ++i)
        values.append(history[i].value);
    return values;
}

// Quotes present text so an empty string stays visibly different from a missing value.
QString shown(const Text &text)
{
    return text ? QStringLiteral("“%1”").arg(*text) : QStringLiteral("(missing)");
}

// Writes owner-only settings that reach `settings`, for the children, as `file` in `folder`.
QString writeSettings(const store::ConnectionSettings &settings, const QString &folder,
                      const QString &name = QStringLiteral("quizbank.ini"))
{
    // An empty path comes back when the file cannot be opened. start() passes it on to the
    // children regardless.
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    // Restricted before the password is written into it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The three strings go through one multi-argument arg(), so a "%5" inside the database name or
    // user is not replaced by the password.
    file.write(QStringLiteral("[database]\nbackend=postgresql\nhost=%1\nport=%2\nname=%3\nuser=%4\n"
                              "password=%5\n")
                   .arg(settings.host)
                   .arg(settings.port)
                   .arg(settings.databaseName, settings.user, settings.password)
                   .toUtf8());
    return path;
}

// Runs `work` on a connection of its own as `settings` logs in; false when it cannot connect.
bool withConnection(const store::ConnectionSettings &settings,
                    const std::function<bool(QSqlDatabase &)> &work)
{
    // A fresh name per call, so this connection never clashes with another in Qt's
    // named-connection registry.
    const QString name = QUuid::createUuid().toString();
    bool done = false;
    {
        // Kept in an inner scope: the QSqlDatabase handle must be gone before removeDatabase(), or
        // Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setDatabaseName(settings.databaseName);
        db.setUserName(settings.user);
        db.setPassword(settings.password);
        // `work` runs only on an open connection. Its own result becomes the return value.
        done = db.open() && work(db);
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// SQL NULL becomes a missing Text, so a NULL column is told apart from an empty string.
Text textOf(const QVariant &value)
{
    return value.isNull() ? Text() : Text(value.toString());
}

} // namespace

// Splitting on spaces works because values arrive percent-encoded and so hold no space. "W" lines
// need exactly six fields and "A" lines three. Any other line is skipped.
QList<Write> writesOf(const ChildProcess &child, int *failedReads, Reports *reports)
{
    QList<Write> writes;
    for (const QByteArray &line : child.lines()) {
        const QList<QByteArray> fields = line.split(' ');
        // split() yields at least one element even for an empty line, so first() always has
        // something to read.
        if (fields.first() == "W" && fields.size() == 6) {
            Write write { fields[1].toLongLong(), fields[2], fields[3] == "ok",
                          fields[4].toLongLong(),
                          QString::fromUtf8(QByteArray::fromPercentEncoding(fields[5])) };
            // A failed add has no row number, so its question text is remembered instead. check()
            // accepts a row with that question as possibly landed.
            if (reports && write.column == "add" && !write.ok)
                reports->addsFailed.insert(write.value);
            writes.append(write);
        } else if (fields.first() == "A" && fields.size() == 3 && reports) {
            reports->added.insert(fields[1].toLongLong(),
                                  QString::fromUtf8(QByteArray::fromPercentEncoding(fields[2])));
        } else if (line == "R fail") {
            // Kept in its place among the writes, to tell what a program did after a failure.
            writes.append(Write { -1, "read", false, 0, QString() });
            if (failedReads)
                ++*failedReads;
        }
    }
    return writes;
}

// Failed reads are counted from the "read" entries writesOf() inserted. The total matches the sum
// of Reports::failedReads.
Tally tally(const Reports &reports)
{
    Tally counted;
    for (const QList<Write> &writes : reports.writes) {
        for (const Write &write : writes) {
            if (write.column == "read")
                ++counted.failedReads;
            else if (write.ok)
                ++counted.done;
            else
                ++counted.refused;
        }
    }
    return counted;
}

NoteTimes noteTimes(const Reports &reports)
{
    return writeTimes(reports, "note");
}

// Only writes reported done count. Times are stored in microseconds and returned in milliseconds.
NoteTimes writeTimes(const Reports &reports, const QByteArray &column)
{
    QList<qint64> micros;
    for (const QList<Write> &writes : reports.writes) {
        for (const Write &write : writes) {
            if (write.ok && write.column == column)
                micros.append(write.micros);
        }
    }
    if (micros.isEmpty())
        return {};
    // Nearest-rank percentiles. For 10 sorted times, share 0.5 gives ceil(5) − 1 = index 4, share
    // 0.99 gives ceil(9.9) − 1 = 9, and share 1.0 gives 9, the longest.
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double share) {
        const qsizetype index = qsizetype(std::ceil(share * double(micros.size()))) - 1;
        return double(micros[std::clamp<qsizetype>(index, 0, micros.size() - 1)]) / 1000;
    };
    return { at(0.5), at(0.99), at(1.0), micros.size() };
}

// Returns −1 when the connection cannot open, the query fails or it returns no row.
int programConnections(const store::ConnectionSettings &settings)
{
    const QString name = QUuid::createUuid().toString();
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(settings.host);
        db.setPort(settings.port);
        db.setDatabaseName(settings.databaseName);
        db.setUserName(settings.user);
        db.setPassword(settings.password);
        // Built on the not-yet-open handle; exec() only runs after open() succeeded, because of
        // the && chain.
        QSqlQuery query(db);
        if (db.open()
            && query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                         "current_database() AND application_name = 'quizbank'"))
            && query.next())
            count = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(name);
    return count;
}

// Only stores its arguments; nothing reaches the server until seed().
ClassRun::ClassRun(const store::ConnectionSettings &settings, const QString &folder, int learners,
                   int writes, int paceMs, Logins logins)
    : m_settings(settings)
    , m_folder(folder)
    , m_learners(learners)
    , m_writes(writes)
    , m_paceMs(paceMs)
    , m_logins(logins)
{
}

ClassRun::~ClassRun()
{
    // The children first: a learner's role is dropped only once nobody is logged in as it.
    for (auto &child : m_children) {
        // Only running children are killed. One already ended is left alone.
        if (child->running())
            child->kill();
    }
    for (const QString &name : std::as_const(m_learnerNames)) {
        const auto removed = store::removeLearner(m_settings, name);
        // A failed removal is only warned about, so the remaining learners and the group are still
        // attempted.
        if (!removed.ok())
            qWarning("cannot remove learner %s: %s", qPrintable(name),
                     qPrintable(removed.error().text()));
    }
    // Empty in Shared mode, and when seed() could not make the group (it is cleared there), so
    // nothing is dropped.
    if (m_group.isEmpty())
        return;
    // The group holds rights on this database only; it owns nothing. Its name is letters and
    // digits of a UUID and needs no quoting.
    withConnection(m_settings, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        // PostgreSQL refuses DROP ROLE while the role still holds privileges in a database. DROP
        // OWNED revokes them first, and the && skips DROP ROLE if that fails.
        return query.exec(QStringLiteral("DROP OWNED BY %1").arg(m_group))
            && query.exec(QStringLiteral("DROP ROLE %1").arg(m_group));
    });
}

store::ConnectionSettings ClassRun::learnerSettings(int index) const
{
    store::ConnectionSettings settings = m_settings;
    // An index past the roles seed() made, because seed() was not run or stopped midway, falls
    // back to the owner's login.
    if (m_logins == Logins::OwnRoles && index < m_learnerNames.size()) {
        settings.user = m_learnerNames.at(index);
        settings.password = m_password;
    }
    return settings;
}

bool ClassRun::seed()
{
    if (m_logins == Logins::OwnRoles) {
        // Twelve hex characters shared by the group and every learner's name, so this run's roles
        // on a shared server are told apart from another run's.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
        m_group = QStringLiteral("class_") + tag;
        const auto group = store::QuestionStore::setUpLearnerRole(m_settings, m_group);
        if (!group.ok()) {
            qWarning("%s", qPrintable(group.error().text()));
            // Cleared so the destructor does not try to drop a group that was never made.
            m_group.clear();
            return false;
        }
        m_password = QUuid::createUuid().toString(QUuid::Id128);
        for (int k = 0; k < m_learners; ++k) {
            const QString name = QStringLiteral("stu%1_%2").arg(k).arg(tag);
            const auto added = store::addLearner(m_settings, name, m_password, m_group);
            // Learners already added stay in m_learnerNames, so the destructor still removes them.
            if (!added.ok()) {
                qWarning("%s", qPrintable(added.error().text()));
                return false;
            }
            m_learnerNames << name;
        }
    }
    auto db = store::QuestionStore::open(m_settings);
    if (!db.ok())
        return false;
    store::QuestionStore &store = *db.value();
    // OwnRoles seeds only bank "第0组", which every learner drills because start() passes BANK 0.
    // Shared seeds one bank per learner index. Example: 3 learners × 8 rows gives 24 rows.
    const int banks = m_logins == Logins::OwnRoles ? 1 : m_learners;
    const store::Status status = store.inTransaction([&]() -> store::Status {
        for (int bank = 0; bank < banks; ++bank) {
            for (int i = 0; i < kRowsPerBank; ++i) {
                // Questions read like "第1组 第3题".
                auto number = store.AddRow(classBank(bank),
                                           QStringLiteral("%1 第%2题").arg(classBank(bank)).arg(i),
                                           kInitialAnswer);
                // The first failed add ends both loops and becomes the transaction's status.
                if (!number.ok())
                    return number.status();
            }
        }
        return store::Status();
    });
    if (!status.ok())
        qWarning("%s", qPrintable(status.error().text()));
    // The rows are read back, not rebuilt, so m_initialRows holds the numbers the store gave and
    // the notes and counts it started them with. Any row already in the table is counted as a
    // class row too.
    auto rows = store.ListAllRows();
    // The list is read even after a failed seeding, but either failure makes seed() false.
    if (!status.ok() || !rows.ok())
        return false;
    m_initialRows = rows.value();
    return true;
}

void ClassRun::start()
{
    // The owner's file. The teacher always uses it, and so does every learner in Shared mode.
    const QString ini = writeSettings(m_settings, m_folder);
    for (int k = 0; k < m_learners; ++k) {
        QStringList args { QStringLiteral("learner"), ini, QString::number(k),
                           QString::number(m_writes), QString::number(m_paceMs) };
        if (m_logins == Logins::OwnRoles) {
            // Each learner gets a file with its own role's login, so its notes and counts land in
            // that role's records.
            args[1] = writeSettings(learnerSettings(k), m_folder,
                                    QStringLiteral("learner%1.ini").arg(k));
            args << QStringLiteral("0"); // every learner in the one bank
        }
        // Learners are pushed first and the teacher last. checkOwnRecords() relies on a child's
        // position being its learner index.
        m_children.push_back(std::make_unique<ChildProcess>(QStringLiteral(CLASSCHILD_PATH), args));
    }
    // The teacher takes no INDEX or BANK and always logs in as the owner.
    m_children.push_back(std::make_unique<ChildProcess>(
        QStringLiteral(CLASSCHILD_PATH),
        QStringList { QStringLiteral("teacher"), ini, QString::number(m_writes),
                      QString::number(m_paceMs) }));
}

bool ClassRun::allReady()
{
    for (auto &child : m_children) {
        // Stops at the first child not ready. Later ones are not waited for.
        if (!child->waitReady())
            return false;
    }
    return true;
}

bool ClassRun::waitForEvery(const std::function<bool(const ChildProcess &)> &done, int timeoutMs)
{
    // qWaitFor keeps the event loop running, so output keeps arriving while this waits.
    return QTest::qWaitFor(
        [&] {
            // all_of stops at the first child not done, so the children after it are not polled in
            // that round.
            return std::all_of(m_children.begin(), m_children.end(), [&](auto &child) {
                // Polled before `done` is asked, so each check sees the child's latest output.
                child->poll();
                return done(*child);
            });
        },
        timeoutMs);
}

int ClassRun::quarter() const
{
    // Never below one. Example: writes 10 gives 2, and writes 3 gives 1.
    return std::max(1, m_writes / 4);
}

QString ClassRun::finish(Reports &reports)
{
    // All at once, the event loop reading every child's output meanwhile: waiting for one after
    // the other would leave the others blocked on a full pipe, no longer at the pace of a class.
    QString problem;
    // At most ten minutes for the whole class.
    if (!QTest::qWaitFor(
            [&] {
                return std::none_of(m_children.begin(), m_children.end(),
                                    [](auto &child) { return child->running(); });
            },
            600000))
        problem += QStringLiteral("the class did not finish; ");
    // Every child's output is collected even when it failed or did not finish, so check() still
    // sees every write it reported.
    for (auto &child : m_children) {
        if (!child->finish())
            problem += QStringLiteral("a program did not finish; ");
        else if (!child->exitedCleanly() || !child->reported("done"))
            problem
                += QStringLiteral("a program failed: %1; ").arg(QString::fromUtf8(child->errors()));
        int failedReads = 0;
        // Appended in m_children order, so reports.writes[k] is learner k and the last entry is
        // the teacher.
        reports.writes.append(writesOf(*child, &failedReads, &reports));
        reports.failedReads.append(failedReads);
    }
    return problem;
}

QStringList ClassRun::check(const Reports &reports) const
{
    if (m_logins == Logins::OwnRoles)
        return checkOwnRecords(reports);
    // Keyed by row and column over all children, concatenated child by child rather than by time.
    // In Shared mode each note and count row belongs to one learner's bank, and only the teacher
    // writes answers.
    QMap<QPair<qint64, QByteArray>, QList<Write>> history;
    for (const QList<Write> &writes : reports.writes) {
        for (const Write &write : writes) {
            // Adds carry no row number, and failed reads are no writes, so both stay out of the
            // history.
            if (write.column != "add" && write.column != "read")
                history[{ write.number, write.column }].append(write);
        }
    }
    auto db = store::QuestionStore::open(m_settings);
    if (!db.ok())
        return { db.error().text() };
    auto rows = db.value()->ListAllRows();
    if (!rows.ok())
        return { rows.error().text() };

    QStringList problems;
    const auto expect = [&](qint64 number, const char *column, const Text &stored,
                            const Text &initial) {
        // A column nobody wrote gets just its seeded value, so it must hold exactly that.
        const QList<Text> allowed = mayHold(history.value({ number, column }), initial);
        if (!allowed.contains(stored))
            problems << QStringLiteral("row %1 %2 holds %3, expected %4")
                            .arg(number)
                            .arg(QLatin1String(column), shown(stored), shown(allowed.first()));
    };
    QMap<qint64, store::QuestionRow> initial;
    for (const store::QuestionRow &row : m_initialRows)
        initial.insert(row.number, row);
    qsizetype found = 0;
    for (const store::QuestionRow &row : rows.value()) {
        if (const auto it = initial.constFind(row.number); it != initial.cend()) {
            ++found;
            if (row.bank != it->bank || row.question != it->question)
                problems << QStringLiteral("row %1: bank or question changed").arg(row.number);
            expect(row.number, "note", row.note, it->note);
            expect(row.number, "count", row.count, it->count);
            expect(row.number, "answer", row.answer, it->answer);
        } else if (reports.added.contains(row.number)) {
            if (row.question != reports.added.value(row.number))
                problems << QStringLiteral("added row %1 holds another question").arg(row.number);
            expect(row.number, "answer", row.answer, kInitialAnswer);
        } else if (!row.question || !reports.addsFailed.contains(*row.question)) {
            // Only an add reported failed may have landed unannounced.
            problems << QStringLiteral("row %1 (%2) was added by nobody")
                            .arg(row.number)
                            .arg(shown(row.question));
        }
    }
    // found counts only seeded rows still present, so the difference is the number deleted.
    if (found != initial.size())
        problems << QStringLiteral("%1 of the class's rows are gone").arg(initial.size() - found);
    for (auto it = reports.added.cbegin(); it != reports.added.cend(); ++it) {
        if (std::none_of(rows.value().cbegin(), rows.value().cend(),
                         [&](const store::QuestionRow &row) { return row.number == it.key(); }))
            problems << QStringLiteral("added row %1 is gone").arg(it.key());
    }
    return problems;
}

QStringList ClassRun::checkOwnRecords(const Reports &reports) const
{
    // The learners' writes by learner, row and column; the teacher's answers by row.
    QMap<std::tuple<int, qint64, QByteArray>, QList<Write>> history;
    QMap<qint64, QList<Write>> answers;
    // Child index equals learner index. The teacher's index, m_learners, writes only answers and
    // adds, so it never enters `history`.
    for (qsizetype child = 0; child < reports.writes.size(); ++child) {
        for (const Write &write : reports.writes[child]) {
            if (write.column == "answer")
                answers[write.number].append(write);
            else if (write.column == "note" || write.column == "count")
                history[{ int(child), write.number, write.column }].append(write);
        }
    }
    QStringList problems;
    auto db = store::QuestionStore::open(m_settings);
    if (!db.ok())
        return { db.error().text() };
    auto rows = db.value()->ListAllRows();
    if (!rows.ok())
        return { rows.error().text() };

    // 题 as the owner sees it: the answers the teacher changed, the notes and counts as seeded.
    QMap<qint64, store::QuestionRow> initial;
    for (const store::QuestionRow &row : m_initialRows)
        initial.insert(row.number, row);
    qsizetype found = 0;
    for (const store::QuestionRow &row : rows.value()) {
        store::QuestionRow before;
        if (const auto it = initial.constFind(row.number); it != initial.cend()) {
            ++found;
            before = *it;
        } else if (reports.added.contains(row.number)) {
            // The same row teacher() appends after a successful add: bank "教师", answer "答", no
            // note, count "0".
            before = { row.number,     QStringLiteral("教师"), reports.added.value(row.number),
                       kInitialAnswer, std::nullopt,           QStringLiteral("0") };
        } else {
            if (!row.question || !reports.addsFailed.contains(*row.question))
                problems << QStringLiteral("row %1 (%2) was added by nobody")
                                .arg(row.number)
                                .arg(shown(row.question));
            continue;
        }
        if (row.bank != before.bank || row.question != before.question)
            problems << QStringLiteral("row %1: bank or question changed").arg(row.number);
        // With own roles, notes and counts go to 学员题记录, so 题's must stay exactly as seeded.
        if (row.note != before.note || row.count != before.count)
            problems << QStringLiteral("row %1 of 题: note %2 and count %3, expected %4 and %5")
                            .arg(row.number)
                            .arg(shown(row.note), shown(row.count), shown(before.note),
                                 shown(before.count));
        if (!mayHold(answers.value(row.number), before.answer).contains(row.answer))
            problems
                << QStringLiteral("row %1 answer holds %2").arg(row.number).arg(shown(row.answer));
    }
    if (found != initial.size())
        problems << QStringLiteral("%1 of the class's rows are gone").arg(initial.size() - found);

    // Each learner's records, read as the owner, who reads every learner's.
    QMap<QString, int> learnerIndex;
    for (int k = 0; k < m_learnerNames.size(); ++k)
        learnerIndex.insert(m_learnerNames.at(k), k);
    QMap<QPair<int, qint64>, QPair<Text, Text>> records;
    // Returns true even when the query fails, since that problem is already recorded. `read` is
    // false only when the owner cannot connect.
    const bool read = withConnection(m_settings, [&](QSqlDatabase &connection) {
        QSqlQuery query(connection);
        if (!query.exec(QStringLiteral("SELECT 学员, 编号, 自我备注, 标记次数 FROM 学员题记录"))) {
            problems
                << QStringLiteral("学员题记录 cannot be read: %1").arg(query.lastError().text());
            return true;
        }
        while (query.next()) {
            const QString who = query.value(0).toString();
            // A record of any role outside this run, an earlier run's learners included, is
            // reported and skipped.
            if (!learnerIndex.contains(who)) {
                problems << QStringLiteral("a row of %1, who is no learner of the class").arg(who);
                continue;
            }
            // Keyed by learner index and row number. textOf keeps a NULL note or count as missing.
            records.insert({ learnerIndex.value(who), query.value(1).toLongLong() },
                           { textOf(query.value(2)), textOf(query.value(3)) });
        }
        return true;
    });
    if (!read)
        problems << QStringLiteral("the owner cannot connect");

    const auto expect = [&](int learner, qint64 number, const char *column, const Text &stored) {
        const QList<Write> &writes = history.value({ learner, number, column });
        // A learner without a row, or a row without that column written, has the empty record:
        // no note, count "0".
        const bool count = qstrcmp(column, "count") == 0;
        QList<Text> allowed = mayHold(writes, count ? Text(QStringLiteral("0")) : Text());
        // Until a count write succeeds, a missing count is accepted too: a record made by a note
        // write, or no record at all (which gives missing at the lookup below), holds none.
        if (count
            && std::none_of(writes.cbegin(), writes.cend(), [](const Write &w) { return w.ok; }))
            allowed.append(Text());
        if (!allowed.contains(stored))
            problems << QStringLiteral("%1's row %2 %3 holds %4, expected %5")
                            .arg(m_learnerNames.value(learner))
                            .arg(number)
                            .arg(QLatin1String(column), shown(stored), shown(allowed.first()));
    };
    // Keys come from both sides: a written key with no record is checked as missing values, and a
    // record nobody wrote must still look empty.
    QSet<QPair<int, qint64>> keys;
    for (auto it = history.cbegin(); it != history.cend(); ++it)
        keys.insert({ std::get<0>(it.key()), std::get<1>(it.key()) });
    for (auto it = records.cbegin(); it != records.cend(); ++it)
        keys.insert(it.key());
    for (const auto &key : std::as_const(keys)) {
        // A key absent from the records yields missing for both the note and the count.
        const auto record = records.value(key, { Text(), Text() });
        expect(key.first, key.second, "note", record.first);
        expect(key.first, key.second, "count", record.second);
    }
    return problems;
}

} // namespace reliability
