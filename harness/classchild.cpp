// SPDX-License-Identifier: GPL-3.0-or-later
// Helper of the class test and benchmark (harness/classrun.h): one member of a class drilling
// on one server, as its program would: a learner loading its bank, drawing questions, typing a
// note a key at a time (each key one WriteNote of the whole note) and marking the question; or
// the teacher's editor adding questions and correcting answers, the learners' included. One
// connection, kept for the whole run; a write that fails is reported and the next one goes on,
// as the windows do.
//
// usage:
//   reliability_classchild learner SETTINGS INDEX WRITES PACE_MS [BANK]
//                                                                  drills bank classBank(BANK),
//                                                                  or classBank(INDEX)
//   reliability_classchild teacher SETTINGS WRITES PACE_MS         adds to the teacher's bank and
//                                                                  changes answers everywhere
//
// SETTINGS is a quizbank.ini. WRITES is how many writes must succeed before the child ends;
// PACE_MS the pause before each store call, a typist's pace. Prints "ready" once the database is
// open, then for every write a line
//     W NUMBER COLUMN ok|fail MICROSECONDS VALUE
// (COLUMN note, count, answer or add; VALUE percent-encoded UTF-8; for add, NUMBER is -1 and VALUE
// the question, and one that succeeded is followed by "A NUMBER QUESTION" with the number the
// store gave), "R fail" for a read that failed, and "done" at the end.
// Gives up, exiting 4, after a minute without one write that succeeded.

#include "store/questionstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kPatienceMs = 60000;

void say(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Member
{
public:
    Member(store::QuestionStore &db, int writes, int paceMs)
        : m_db(db)
        , m_writes(writes)
        , m_paceMs(paceMs)
    {
        m_sinceSuccess.start();
    }

    bool finished() const { return m_succeeded >= m_writes; }
    bool gaveUp() const { return m_sinceSuccess.elapsed() > kPatienceMs; }

    // One write, timed and reported; true when the store said it was done.
    bool write(qint64 number, const char *column, const QString &value,
               const std::function<store::Status()> &call)
    {
        pace();
        QElapsedTimer timer;
        timer.start();
        const store::Status status = call();
        const qint64 micros = timer.nsecsElapsed() / 1000;
        say("W " + QByteArray::number(number) + ' ' + column + ' ' + (status.ok() ? "ok " : "fail ")
            + QByteArray::number(micros) + ' ' + value.toUtf8().toPercentEncoding());
        if (status.ok()) {
            ++m_succeeded;
            m_sinceSuccess.restart();
        }
        return status.ok();
    }

    // A read; false, reported, when it failed.
    template<typename T> bool read(const store::Result<T> &result)
    {
        if (!result.ok())
            say("R fail");
        return result.ok();
    }

    void pace() const { QThread::msleep(m_paceMs); }

    store::QuestionStore &m_db;
    QRandomGenerator m_random { 1 };

private:
    int m_writes;
    int m_paceMs;
    int m_succeeded = 0;
    QElapsedTimer m_sinceSuccess;
};

QString classBank(int index)
{
    return QStringLiteral("第%1组").arg(index);
}

int learner(store::QuestionStore &db, int index, int bankIndex, int writes, int paceMs)
{
    Member me(db, writes, paceMs);
    me.m_random.seed(quint32(index) + 1);
    const QString bank = classBank(bankIndex);
    const QString keys = QStringLiteral("学而时习之不亦说乎有朋自远方来");
    say("ready");
    while (!me.finished() && !me.gaveUp()) {
        // A load: the bank list at the window's start, then the bank's numbers.
        me.pace();
        if (!me.read(db.ListBankNames()))
            continue;
        auto loaded = db.ListQuestionNumbers(bank, store::Scope::All);
        if (!me.read(loaded))
            continue;
        QList<qint64> remaining = loaded.value();
        while (!remaining.isEmpty() && !me.finished() && !me.gaveUp()) {
            const qint64 number
                = remaining.takeAt(me.m_random.bounded(qsizetype(remaining.size())));
            me.pace();
            auto drawn = db.FetchQuestion(number);
            if (!me.read(drawn) || !drawn.value())
                continue;
            // The note typed a key at a time after what the row holds, as the note box shows it.
            QString note = drawn.value()->note.value_or(QString());
            const int typed = 2 + me.m_random.bounded(6);
            for (int key = 0; key < typed && !me.finished(); ++key) {
                note += keys.at(me.m_random.bounded(keys.size()));
                me.write(number, "note", note, [&] { return db.WriteNote(number, note); });
            }
            if (me.m_random.bounded(3) == 0 && !me.finished()) {
                const QString count
                    = QString::number(drawn.value()->count.value_or(QString()).toInt() + 1);
                me.write(number, "count", count, [&] { return db.WriteCount(number, count); });
            }
        }
    }
    if (!me.finished())
        return 4;
    say("done");
    return 0;
}

int teacher(store::QuestionStore &db, int writes, int paceMs)
{
    Member me(db, writes, paceMs);
    auto all = db.ListAllRows();
    if (!all.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(all.error().text()));
        return 1;
    }
    QList<store::QuestionRow> rows = all.value();
    say("ready");
    int added = 0;
    int corrected = 0;
    while (!me.finished() && !me.gaveUp()) {
        if (me.m_random.bounded(3) == 0) {
            const QString question = QStringLiteral("教师新题 %1").arg(added++);
            qint64 number = -1;
            const bool ok = me.write(-1, "add", question, [&] {
                auto result = db.AddRow(QStringLiteral("教师"), question, QStringLiteral("答"));
                number = result.ok() ? result.value() : -1;
                return result.status();
            });
            if (ok) {
                rows.append(store::QuestionRow { number, QStringLiteral("教师"), question,
                                                 QStringLiteral("答"), std::nullopt,
                                                 QStringLiteral("0") });
                // The number the store gave, for the test to find the row by.
                say("A " + QByteArray::number(number) + ' '
                    + question.toUtf8().toPercentEncoding());
            }
        } else if (!rows.isEmpty()) {
            const store::QuestionRow &row = rows.at(me.m_random.bounded(rows.size()));
            const QString answer = QStringLiteral("更正 %1").arg(corrected++);
            // Bank and question as the editor's boxes hold them: only the answer changes.
            me.write(row.number, "answer", answer,
                     [&] { return db.ModifyRow(row.number, *row.bank, *row.question, answer); });
        }
    }
    if (!me.finished())
        return 4;
    say("done");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const bool isLearner = mode == QStringLiteral("learner");
    const bool argsFit = isLearner ? args.size() == 6 || args.size() == 7 : args.size() == 5;
    if (!argsFit || (!isLearner && mode != QStringLiteral("teacher"))) {
        std::fprintf(stderr, "usage: see the comment at the top of classchild.cpp\n");
        return 2;
    }
    auto settings = store::ConnectionSettings::loadFile(args[2]);
    if (!settings.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(settings.error().text()));
        return 1;
    }
    auto opened = store::QuestionStore::open(settings.value());
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().text()));
        return 1;
    }
    if (isLearner)
        return learner(*opened.value(), args[3].toInt(), args.value(6, args[3]).toInt(),
                       args[4].toInt(), args[5].toInt());
    return teacher(*opened.value(), args[3].toInt(), args[4].toInt());
}
