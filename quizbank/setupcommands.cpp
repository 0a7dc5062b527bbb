// SPDX-License-Identifier: GPL-3.0-or-later
#include "setupcommands.h"

#include "cli.h"
#include "demobank.h"

#include "store/questionstore.h"

namespace setupcommands {

int init(const store::ConnectionSettings &settings)
{
    const store::Status created = store::QuestionStore::create(settings);
    if (!created.ok())
        return cli::fail(created.error());
    cli::out() << QStringLiteral("已建立空题库“%1”。").arg(settings.describe()) << Qt::endl;
    return cli::Success;
}

int initLearnerRole(const store::ConnectionSettings &settings, const QString &role)
{
    auto done = store::QuestionStore::setUpLearnerRole(settings, role);
    if (!done.ok())
        return cli::fail(done.error());
    if (done.value().tableCreated)
        cli::out() << QStringLiteral("已建立空题库“%1”。").arg(settings.describe()) << Qt::endl;
    cli::out() << QStringLiteral(
                      "学员用户“%1”已设好：能读“%2”中的所有题目，只能改自我备注和标记次数"
                      "（不能添加、修改或删除题目）。")
                      .arg(role, settings.describe())
               << Qt::endl;
    if (done.value().roleCreated)
        cli::out() << QStringLiteral("用户“%1”是新建的，还没有密码：请在 psql 中用 \\password %1 "
                                     "给它设密码，或用 GRANT %1 TO 某个学员 把它给每个学员的用户。")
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
    store::Status filled = opened.status();
    if (filled.ok())
        filled = fillDemoBanks(*opened.value());
    if (!filled.ok()) {
        // A half-filled demo would only confuse: leave nothing behind. On a server the
        // transaction already took every row back; the empty table stays.
        opened = store::Error();
        cli::fail(filled.error());
        if (store::Status s = store::QuestionStore::destroy(settings); !s.ok())
            cli::fail(s.error());
        return cli::Failure;
    }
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
    if (const store::Status intact = db.checkIntegrity(); !intact.ok())
        return cli::fail(intact.error());
    auto banks = db.ListBankNames();
    if (!banks.ok())
        return cli::fail(banks.error());
    cli::out() << QStringLiteral("题库“%1”完好。").arg(cli::printable(db.location())) << Qt::endl;
    qsizetype total = 0;
    for (const QString &bank : banks.value()) {
        auto numbers = db.ListQuestionNumbers(bank, store::Scope::All);
        if (!numbers.ok())
            return cli::fail(numbers.error());
        total += numbers.value().size();
        cli::out() << QStringLiteral("  %1\t%2 道题")
                          .arg(bank.isEmpty() ? QStringLiteral("（无题库名）")
                                              : cli::printable(bank))
                          .arg(numbers.value().size())
                   << Qt::endl;
    }
    cli::out() << QStringLiteral("共 %1 个题库，%2 道题。").arg(banks.value().size()).arg(total)
               << Qt::endl;
    return cli::Success;
}

} // namespace setupcommands
