// SPDX-License-Identifier: GPL-3.0-or-later
#include "setupcommands.h"

#include "cli.h"

#include "bankimport/demobank.h"

#include "store/questionstore.h"
#include "store/showntext.h"

namespace setupcommands {

// Creates the database, then reports it by its describe() text. A creation failure is printed
// through cli::fail and ends the command.
int init(const store::ConnectionSettings &settings)
{
    const store::Status created = store::QuestionStore::create(settings);
    if (!created.ok())
        return cli::fail(created.error());
    cli::out() << QStringLiteral("已建立空题库“%1”。").arg(settings.describe()) << Qt::endl;
    return cli::Success;
}

// The setup result decides which notes print. Each closed schema and each schema still open to
// PUBLIC gets its own line.
int initLearnerRole(const store::ConnectionSettings &settings, const QString &role)
{
    auto done = store::QuestionStore::setUpLearnerRole(settings, role);
    if (!done.ok())
        return cli::fail(done.error());
    // The table is reported first, and only when this call created it.
    if (done.value().tableCreated)
        cli::out() << QStringLiteral("已建立空题库“%1”。").arg(settings.describe()) << Qt::endl;
    const store::LearnerRoleSetUp &setUp = done.value();
    cli::out() << QStringLiteral(
                      "学员用户“%1”已设好：能读“%2”中的所有题目，只能改自我备注和标记次数"
                      "（不能添加、修改或删除题目）。")
                      .arg(role, settings.describe())
               << Qt::endl;
    for (const QString &schema : setUp.schemasClosed)
        cli::out() << QStringLiteral("已收回所有用户（PUBLIC）在模式“%1”中建立函数和表的权限，"
                                     "学员用户也不能再建。")
                          .arg(schema)
                   << Qt::endl;
    if (setUp.temporaryClosed)
        cli::out() << QStringLiteral("已收回所有用户（PUBLIC）在数据库中建立临时表的权限；题库的"
                                     "所有者仍可以（导入要用）。")
                   << Qt::endl;
    for (const QString &schema : setUp.schemasOpenToAll)
        cli::out() << QStringLiteral("注意：所有用户（PUBLIC）仍能在模式“%1”中建立函数和表，学员"
                                     "用户也能；只有模式的所有者能收回：在 psql 中用 REVOKE "
                                     "CREATE ON SCHEMA %1 FROM PUBLIC。")
                          .arg(schema)
                   << Qt::endl;
    // These notes quote the exact REVOKE an owner must run, using the quoted database name from
    // the setup result.
    if (setUp.temporaryOpenToAll)
        cli::out() << QStringLiteral("注意：所有用户（PUBLIC）仍能在数据库中建立临时表，学员用户"
                                     "也能；只有数据库的所有者能收回：在 psql 中用 REVOKE "
                                     "TEMPORARY ON DATABASE %1 FROM PUBLIC。")
                          .arg(setUp.quotedDatabase)
                   << Qt::endl;
    // A newly created role has no password yet, so the user is told how to give it one or grant it
    // to learners.
    if (setUp.roleCreated)
        cli::out() << QStringLiteral("用户“%1”是新建的，还没有密码：请在 psql 中用 \\password %2 "
                                     "给它设密码，或用 GRANT %2 TO 某个学员 把它给每个学员的用户。")
                          .arg(role, setUp.quotedRole)
                   << Qt::endl;
    cli::out() << QStringLiteral("给每个学员一个自己的账户（有“%1”的权限）：quizbank learner add "
                                 "学员名。")
                      .arg(role)
               << Qt::endl;
    return cli::Success;
}

int demo(const store::ConnectionSettings &settings)
{
    const store::Status created = store::QuestionStore::create(settings);
    if (!created.ok())
        return cli::fail(created.error());
    auto opened = store::QuestionStore::open(settings);
    // Taking the open result as a status sends an open failure into the same cleanup as a failed
    // fill.
    store::Status filled = opened.status();
    if (filled.ok())
        filled = fillDemoBanks(*opened.value());
    if (!filled.ok()) {
        // A half-filled demo would only confuse: leave nothing behind. On a server the
        // transaction already took every row back; the empty table stays.
        opened = store::Error();
        // Both the fill error and any destroy error are printed. The command fails either way.
        cli::fail(filled.error());
        if (store::Status s = store::QuestionStore::destroy(settings); !s.ok())
            cli::fail(s.error());
        return cli::Failure;
    }
    // The count shown comes from demoQuestions(), not from reading the database back.
    cli::out() << QStringLiteral("已建立示例题库“%1”，共 %2 道题。")
                      .arg(settings.describe())
                      .arg(demoQuestions().size())
               << Qt::endl;
    return cli::Success;
}

int check(const store::ConnectionSettings &settings)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return cli::fail(opened.error());
    store::QuestionStore &db = *opened.value();
    // Integrity is checked before any bank is listed, so a damaged database prints no counts.
    if (const store::Status intact = db.checkIntegrity(); !intact.ok())
        return cli::fail(intact.error());
    auto banks = db.ListBankNames();
    if (!banks.ok())
        return cli::fail(banks.error());
    // The intact line is printed before the banks are counted, so a later counting failure still
    // follows it.
    cli::out() << QStringLiteral("题库“%1”完好。").arg(cli::printable(db.location())) << Qt::endl;
    // For example, banks holding 3 and 5 questions end with 共 2 个题库，8 道题.
    qsizetype total = 0;
    for (const QString &bank : banks.value()) {
        auto numbers = db.ListQuestionNumbers(bank, store::Scope::All);
        if (!numbers.ok())
            return cli::fail(numbers.error());
        total += numbers.value().size();
        cli::out() << QStringLiteral("  %1\t%2 道题")
                          .arg(store::bankName(cli::printable(bank)))
                          .arg(numbers.value().size())
                   << Qt::endl;
    }
    cli::out() << QStringLiteral("共 %1 个题库，%2 道题。").arg(banks.value().size()).arg(total)
               << Qt::endl;
    return cli::Success;
}

namespace {

// The database the command works on: the FILE argument when given, else the settings'.
int onDatabase(const commandtable::Call &call, int (*command)(const store::ConnectionSettings &))
{
    // The FILE argument is used when given; otherwise the saved settings supply the database.
    auto settings = store::ConnectionSettings::fileOrLoad(call.firstArgument());
    if (!settings.ok())
        return cli::fail(settings.error());
    return command(settings.value());
}

} // namespace

// Unlike demo and check, this does not go through onDatabase, because it also needs the
// --learner-role option from the call.
int runInit(const commandtable::Call &call)
{
    auto settings = store::ConnectionSettings::fileOrLoad(call.firstArgument());
    if (!settings.ok())
        return cli::fail(settings.error());
    if (call.isSet(QStringLiteral("learner-role")))
        return initLearnerRole(settings.value(), *call.value(QStringLiteral("learner-role")));
    return init(settings.value());
}

int runDemo(const commandtable::Call &call)
{
    return onDatabase(call, demo);
}

int runCheck(const commandtable::Call &call)
{
    return onDatabase(call, check);
}

} // namespace setupcommands
