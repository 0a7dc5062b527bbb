// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: makes the store writes of the programs from a script, reporting each one as soon
// as the store said it was done, so that a test can kill it at any moment and know what had been
// promised.
//
// usage:
//   reliability_child crash  DB SEED COUNT            all five writes on every row
//   reliability_child drill  DB SEED COUNT FIRST ROWS notes and counts on rows FIRST..
//   reliability_child editor DB SEED COUNT ROWS NEW   add, modify, delete; new handles from NEW
//   reliability_child import DB SEED BULKS ROWS NEW   BULKS transactions of ROWS inserted rows
//
// DB is a SQLite file, or a settings file (*.ini) naming the database. Prints "ready" once the
// database is open, then one line per write or bulk that the store reported as done (the
// script's index, or "bulk N"), then "done". Exits non-zero at the first write that fails.

#include "script.h"

#include "store/questionstore.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cstdio>

using namespace reliability;

namespace {

int fail(const QString &what, const store::Error &error)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(error.text()));
    return 1;
}

void report(const QByteArray &line)
{
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs a script against the store. Rows are found by their handle, as the numbers are the
// store's to give.
int runScript(store::QuestionStore &db, Script &script, int count, bool predictNumbers)
{
    QHash<int, qint64> numbers;
    auto all = db.ListAllRows();
    if (!all.ok())
        return fail(QStringLiteral("list"), all.error());
    for (const store::QuestionRow &row : all.value())
        numbers.insert(handleOf(row.question), row.number);
    report("ready");

    for (int i = 0; i < count; ++i) {
        const Op op = script.next();
        store::Status status;
        switch (op.kind) {
        case Op::Note:
            status = db.WriteNote(numbers.value(op.handle), op.text);
            if (status.ok()) // the drill reads the row back at its next draw
                status = db.FetchQuestion(numbers.value(op.handle)).status();
            break;
        case Op::Count:
            status = db.WriteCount(numbers.value(op.handle), op.text);
            break;
        case Op::Add: {
            auto number = db.AddRow(op.bank, op.question, op.answer);
            status = number.status();
            if (number.ok()) {
                // Alone on a fresh copy, the store must hand out numbers one after the other.
                if (predictNumbers && number.value() != op.handle + 1) {
                    std::fprintf(stderr, "add %d got number %lld\n", i,
                                 static_cast<long long>(number.value()));
                    return 3;
                }
                numbers.insert(op.handle, number.value());
            }
            break;
        }
        case Op::Modify:
            status = db.ModifyRow(numbers.value(op.handle), op.bank, op.question, op.answer);
            break;
        case Op::Delete:
            status = db.DeleteRow(numbers.value(op.handle));
            break;
        }
        if (!status.ok())
            return fail(QStringLiteral("write %1 (%2)").arg(i).arg(op.describe()), status.error());
        report(QByteArray::number(i));
    }
    report("done");
    return 0;
}

// Bulks as quizbank's import makes them: one transaction, the rows already there read first.
int runImport(store::QuestionStore &db, quint64 seed, int bulks, int rows, int firstHandle)
{
    report("ready");
    for (int bulk = 0; bulk < bulks; ++bulk) {
        const QList<store::QuestionRow> batch
            = importRows(firstHandle + bulk * rows, rows, seed + bulk);
        const store::Status status = db.inTransaction([&]() -> store::Status {
            if (auto existing = db.ListAllRows(); !existing.ok())
                return existing.status();
            for (const store::QuestionRow &row : batch) {
                if (auto number = db.insertRow(row, false); !number.ok())
                    return number.status();
            }
            return store::Status();
        });
        if (!status.ok())
            return fail(QStringLiteral("bulk %1").arg(bulk), status.error());
        report("bulk " + QByteArray::number(bulk));
    }
    report("done");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const int wanted = mode == QStringLiteral("crash") ? 5 : 7;
    if (args.size() != wanted) {
        std::fprintf(stderr, "usage: see the comment at the top of child.cpp\n");
        return 2;
    }

    store::ConnectionSettings settings;
    settings.fileName = args[2];
    if (args[2].endsWith(QStringLiteral(".ini"))) {
        auto loaded = store::ConnectionSettings::loadFile(args[2]);
        if (!loaded.ok())
            return fail(QStringLiteral("settings"), loaded.error());
        settings = loaded.value();
    }
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return fail(QStringLiteral("open"), opened.error());
    store::QuestionStore &db = *opened.value();

    const quint64 seed = args[3].toULongLong();
    const int count = args[4].toInt();
    if (mode == QStringLiteral("crash")) {
        // The template's rows are all there is; every row may be written and deleted.
        auto all = db.ListAllRows();
        if (!all.ok())
            return fail(QStringLiteral("list"), all.error());
        Model rows;
        int next = 0;
        for (const store::QuestionRow &row : all.value()) {
            rows.insert(handleOf(row.question), modelOf(row));
            next = std::max(next, handleOf(row.question) + 1);
        }
        Script script(seed, rows, Script::everything(), next, 0);
        return runScript(db, script, count, true);
    }
    if (mode == QStringLiteral("drill")) {
        const int first = args[5].toInt();
        const int rows = args[6].toInt();
        Model mine;
        const Model all = templateRows(first + rows);
        for (int handle = first; handle < first + rows; ++handle)
            mine.insert(handle, all.value(handle));
        Script script(seed, mine, Script::drill(), 0, 0);
        return runScript(db, script, count, false);
    }
    if (mode == QStringLiteral("editor")) {
        const int newHandles = args[6].toInt();
        Script script(seed, templateRows(args[5].toInt()), Script::editor(), newHandles,
                      newHandles);
        return runScript(db, script, count, false);
    }
    if (mode == QStringLiteral("import"))
        return runImport(db, seed, count, args[5].toInt(), args[6].toInt());
    std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
    return 2;
}
