// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankcommands.h"

#include "backupcommands.h"
#include "cli.h"

#include "store/questionstore.h"
#include "store/showntext.h"

#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace bankcommands {

namespace {

// Whatever stopped the command, the store took back every row it had written.
int failUnchanged(const store::Error &error)
{
    // Used both when the store failed partway and when deleteBank refuses before writing anything,
    // so the second line holds either way. The error goes through cli::fail first, giving the
    // message, its detail if any, then this line, and Failure as the exit code.
    cli::fail(error);
    cli::err() << QStringLiteral("quizbank: 没有改动任何题目。") << Qt::endl;
    return cli::Failure;
}

// The prompt goes to stderr and is flushed so it shows before the read blocks. One line is read
// from stdin, trimmed and lower-cased, so " Y " and "YES" both count as consent. Anything else
// means no, including an empty line or end of input.
bool confirmed()
{
    cli::err() << QStringLiteral("确定吗？(y/N) ") << Qt::flush;
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QStringLiteral("y") || answer == QStringLiteral("yes");
}

} // namespace

int renameBank(const store::ConnectionSettings &settings, const QString &from, const QString &to)
{
    // The automatic backup is tried before the store is opened, so it is attempted even when
    // opening then fails. A backup that cannot be made does not stop the rename.
    backupcommands::backupBeforeChange(settings);
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return cli::fail(opened.error());
    // The result counts the questions moved into `to` and lists those dropped as equal to one
    // already there. Example: moved 12 and removed of size 3 print "移入 12 道题，合并 3 道相同的题".
    auto renamed = opened.value()->renameBank(from, to);
    if (!renamed.ok())
        return failUnchanged(renamed.error());
    const store::BankRename &done = renamed.value();
    // Names go in one arg() call: a name holding "%1" must not take the next value.
    cli::out() << QStringLiteral("已把题库%1改名为“%2”：移入 %3 道题，合并 %4 道相同的题。")
                      .arg(store::quotedBank(from), to, QString::number(done.moved),
                           QString::number(done.removed.size()))
               << Qt::endl;
    // The second line appears only when some question already in `to` took over a dropped one's
    // note or mark count.
    if (!done.changed.isEmpty())
        cli::out() << QStringLiteral("“%1”中有 %2 道题并入了相同题的备注或标记次数。")
                          .arg(to, QString::number(done.changed.size()))
                   << Qt::endl;
    return cli::Success;
}

// The order is open, then ask (unless `yes` or read-only), then back up, then delete. Because the
// backup comes after the answer, a refused or unconfirmed delete leaves no new backup behind.
int deleteBank(const store::ConnectionSettings &settings, const QString &name, bool yes)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return cli::fail(opened.error());
    store::QuestionStore &db = *opened.value();
    // A read-only database is refused by the delete itself, without asking first.
    if (!yes && !db.isReadOnly()) {
        // Counted before asking and outside any transaction: nobody waits on the answer.
        auto numbers = db.ListQuestionNumbers(name, store::Scope::All);
        if (!numbers.ok())
            return failUnchanged(numbers.error());
        // An empty bank is refused here, before any question is asked. With `yes` or a read-only
        // database this check is skipped and the store's deleteBank decides.
        if (numbers.value().isEmpty())
            return failUnchanged(store::Error::notFound(
                QStringLiteral("题库%1中没有题目，没有删除。").arg(store::quotedBank(name))));
        cli::err() << QStringLiteral("将删除题库%1中的 %2 道题。")
                          .arg(store::quotedBank(name), QString::number(numbers.value().size()))
                   << Qt::endl;
        // With no terminal on stdin no answer can be read, so the delete is refused rather than
        // reading a piped line as consent. Only `yes` gets past this point.
        if (!::isatty(STDIN_FILENO))
            return failUnchanged(store::Error::failed(
                QStringLiteral("标准输入不是终端，无法确认；确要删除题库%1，请加上 --yes。")
                    .arg(store::quotedBank(name))));
        if (!confirmed())
            return failUnchanged(store::Error::failed(
                QStringLiteral("没有确认，题库%1没有删除。").arg(store::quotedBank(name))));
    }
    backupcommands::backupBeforeChange(settings);
    // The count printed is what the delete removed. It can differ from the count shown before
    // asking, since that count was taken outside any transaction.
    auto deleted = db.deleteBank(name);
    if (!deleted.ok())
        return failUnchanged(deleted.error());
    cli::out() << QStringLiteral("已删除题库%1中的 %2 道题。")
                      .arg(store::quotedBank(name), QString::number(deleted.value()))
               << Qt::endl;
    return cli::Success;
}

// The database comes last and may be left out, as for check.
int run(const commandtable::Call &call)
{
    // This is a copy, because takeFirst consumes the action word.
    QStringList args = call.args;
    const bool yes = call.isSet(QStringLiteral("yes"));
    if (args.isEmpty())
        return cli::usage(QStringLiteral("bank 命令缺少 rename 或 delete。"));
    const QString action = args.takeFirst();
    const bool rename = action == QStringLiteral("rename");
    if (!rename && action != QStringLiteral("delete"))
        return cli::usage(
            QStringLiteral("bank 命令不认识“%1”（可用 rename 或 delete）。").arg(action));
    if (rename && yes)
        return cli::usage(QStringLiteral("选项 --yes 只用于 bank delete。"));
    // A rename needs two names and a delete one, and at most one more word, the database. Example:
    // "rename A B x.db" leaves [A, B, x.db], size 3 = names + 1, so x.db is the database. "delete
    // A" leaves size 1, so fileOrLoad gets nullopt and loads the settings.
    const qsizetype names = rename ? 2 : 1;
    if (args.size() < names)
        return cli::usage(rename ? QStringLiteral("bank rename 需要原题库名和新题库名。")
                                 : QStringLiteral("bank delete 需要题库名。"));
    if (args.size() > names + 1)
        return cli::usage(QStringLiteral("参数过多。"));
    auto settings = store::ConnectionSettings::fileOrLoad(
        args.size() > names ? std::optional<QString>(args.last()) : std::nullopt);
    if (!settings.ok())
        return cli::fail(settings.error());
    if (rename)
        return renameBank(settings.value(), args.at(0), args.at(1));
    return deleteBank(settings.value(), args.at(0), yes);
}

} // namespace bankcommands
