// SPDX-License-Identifier: GPL-3.0-or-later
#include "learnercommands.h"

#include "cli.h"
#include "reportcommands.h"

#include "store/learners.h"
#include "store/settings.h"

#include <QFile>
#include <QTextStream>

#include <csignal>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace learnercommands {

namespace {

// The terminal as it was before the echo went off, put back however the program ends.
struct termios savedTerminal;
// Set to 1 only while the terminal has its echo off. A signal in that window puts the saved
// settings back, and a signal at any other time leaves the terminal alone. volatile sig_atomic_t
// is the type a signal handler may read.
volatile std::sig_atomic_t echoOff = 0;

// Handler for the signals in kCaughtSignals. After putting the terminal back, it restores the
// default action and raises the same signal again. The program then still ends the way that signal
// would have ended it.
extern "C" void restoreTerminal(int signal)
{
    if (echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// These are signals whose default action ends the program. They are caught only while typedLine
// holds the echo off.
constexpr int kCaughtSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

// One line typed without echo; std::nullopt at the end of input.
std::optional<QString> typedLine(const QString &prompt)
{
    // The echo goes off before the prompt shows: a line typed once it is there is never shown,
    // nor thrown away with what was typed before.
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return std::nullopt;
    // A copy of the saved settings with ECHO cleared and ECHONL set: typed characters stay hidden,
    // but Enter still moves the cursor to a new line.
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    quiet.c_lflag |= ECHONL;
    for (int signal : kCaughtSignals)
        std::signal(signal, restoreTerminal);
    // The flag goes up before the terminal changes. A signal between the two would restore
    // settings that are still the saved ones, which does no harm; the reverse order could leave
    // the echo off.
    echoOff = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    cli::err() << prompt << Qt::flush;
    std::string line;
    const bool read = bool(std::getline(std::cin, line));
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    echoOff = 0;
    for (int signal : kCaughtSignals)
        std::signal(signal, SIG_DFL);
    if (!read)
        return std::nullopt;
    return QString::fromStdString(line);
}

// The password, from the terminal (twice, without echo) or the first line of a file or of
// standard input: never from the command line, where every user of the machine can read it.
store::Result<QString> readPassword(const LearnerOptions &options, const QString &name)
{
    QString password;
    if (options.passwordFile) {
        QFile file;
        const bool fromInput = *options.passwordFile == QStringLiteral("-");
        const bool opened = fromInput
            ? file.open(stdin, QIODevice::ReadOnly)
            : (file.setFileName(*options.passwordFile), file.open(QIODevice::ReadOnly));
        if (!opened)
            return store::Error::failed(
                QStringLiteral("无法读取密码文件“%1”。").arg(*options.passwordFile),
                file.errorString());
        // Only the first line is used. One trailing newline and then one carriage return are cut,
        // so "secret\r\n" from a Windows file gives "secret". An empty file yields an empty
        // password, which is refused below.
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        password = QString::fromUtf8(line);
    } else {
        // With no file and no terminal there is nowhere to type a hidden password. It fails and
        // points to --password-file instead of reading standard input.
        if (!::isatty(STDIN_FILENO))
            return store::Error::failed(
                QStringLiteral("标准输入不是终端，无法输入密码；请用 --password-file FILE 从文件"
                               "读取（FILE 为 - 时从标准输入读取第一行）。"));
        const auto first = typedLine(QStringLiteral("学员“%1”的密码：").arg(name));
        if (!first)
            return store::Error::failed(QStringLiteral("没有输入密码，没有改动。"));
        if (first->isEmpty())
            return store::Error::failed(QStringLiteral("密码为空，没有改动。"));
        const auto second = typedLine(QStringLiteral("再输入一次："));
        // A missing second line and a differing one get the same message, and nothing is changed
        // in either case.
        if (!second || *second != *first)
            return store::Error::failed(QStringLiteral("两次输入的密码不一样，没有改动。"));
        password = *first;
    }
    // This check is for the password file; the typed path has already refused an empty first
    // entry.
    if (password.isEmpty())
        return store::Error::failed(QStringLiteral("密码为空，没有改动。"));
    return password;
}

// Asks on standard error and reads one line from standard input. Only y or yes count as consent,
// in any letter case and with surrounding spaces allowed, so an empty line or end of input means
// no.
bool confirmed()
{
    cli::err() << QStringLiteral("确定吗？(y/N) ") << Qt::flush;
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QStringLiteral("y") || answer == QStringLiteral("yes");
}

QString recordsText(const store::LearnerRecords &records)
{
    return QStringLiteral("%1 道题的备注和标记次数、%2 条出题记录、%3 轮练习")
        .arg(QString::number(records.notes), QString::number(records.showings),
             QString::number(records.rounds));
}

// The name and group are checked before the password is asked for, so nobody types a password for
// an account that would be refused. The value addLearner returns is the group named in the
// message.
int add(const store::ConnectionSettings &settings, const QString &name,
        const LearnerOptions &options)
{
    if (auto checked = store::checkNewLearner(settings, name, options.group); !checked.ok())
        return cli::fail(checked.error());
    auto password = readPassword(options, name);
    if (!password.ok())
        return cli::fail(password.error());
    auto added = store::addLearner(settings, name, password.value(), options.group);
    if (!added.ok())
        return cli::fail(added.error());
    cli::out() << QStringLiteral("已添加学员“%1”（学员用户组“%2”）：能读“%3”中的所有题目，只能改"
                                 "自己的备注和标记次数。学员在自己的设置文件 quizbank.ini 的 "
                                 "[database] 一节写 user=%1 和这个密码。")
                      .arg(name, added.value(), settings.describe())
               << Qt::endl;
    return cli::Success;
}

// The CSV form starts with a byte-order mark, ends rows with CRLF, and prints its header even when
// there are no learners; the text form says there are none instead. A learner who never practised
// gets an empty CSV field but 从未练习 in text.
int list(const store::ConnectionSettings &settings, bool csv)
{
    auto learners = store::listLearners(settings);
    if (!learners.ok())
        return cli::fail(learners.error());
    QTextStream &out = cli::out();
    const auto day = [](const store::Learner &learner) {
        return learner.lastPractice
            ? learner.lastPractice->toLocalTime().date().toString(Qt::ISODate)
            : QString();
    };
    if (csv) {
        // The byte-order mark tells spreadsheet programs on Chinese systems that this is UTF-8.
        out << QChar(QChar::ByteOrderMark) << QStringLiteral("学员,学员用户组,最近练习") << "\r\n";
        for (const store::Learner &learner : learners.value())
            out << reportcommands::csvField(learner.name) << u','
                << reportcommands::csvField(learner.group) << u',' << day(learner) << "\r\n";
        out.flush();
        return cli::Success;
    }
    if (learners.value().isEmpty()) {
        out << QStringLiteral("“%1”还没有学员。").arg(settings.describe()) << Qt::endl;
        return cli::Success;
    }
    out << QStringLiteral("学员\t学员用户组\t最近练习") << Qt::endl;
    for (const store::Learner &learner : learners.value())
        out << cli::printable(learner.name) << u'\t' << cli::printable(learner.group) << u'\t'
            << (learner.lastPractice ? day(learner) : QStringLiteral("从未练习")) << Qt::endl;
    out << QStringLiteral("共 %1 个学员。").arg(learners.value().size()) << Qt::endl;
    return cli::Success;
}

// Without --yes, the learner's record counts are shown and a typed yes is required; a standard
// input that is not a terminal fails rather than being read as an answer. With --yes, removal goes
// straight ahead.
int remove(const store::ConnectionSettings &settings, const QString &name, bool yes)
{
    if (!yes) {
        // Counted before asking and outside any transaction: nobody waits on the answer.
        auto records = store::learnerRecords(settings, name);
        if (!records.ok())
            return cli::fail(records.error());
        cli::err() << QStringLiteral("将删除学员“%1”的账户，连同他的全部记录：%2。题目本身不变。")
                          .arg(name, recordsText(records.value()))
                   << Qt::endl;
        if (!::isatty(STDIN_FILENO))
            return cli::fail(store::Error::failed(
                QStringLiteral("标准输入不是终端，无法确认；确要删除学员“%1”，请加上 --yes。")
                    .arg(name)));
        if (!confirmed())
            return cli::fail(
                store::Error::failed(QStringLiteral("没有确认，学员“%1”没有删除。").arg(name)));
    }
    auto removed = store::removeLearner(settings, name);
    if (!removed.ok())
        return cli::fail(removed.error());
    // The counts shown here come from removeLearner, not from the count made before the question.
    cli::out()
        << QStringLiteral("已删除学员“%1”，连同他的 %2。").arg(name, recordsText(removed.value()))
        << Qt::endl;
    if (removed.value().sessionsEnded > 0)
        cli::out()
            << QStringLiteral("已断开他正在练习的 %1 个连接。").arg(removed.value().sessionsEnded)
            << Qt::endl;
    return cli::Success;
}

int passwd(const store::ConnectionSettings &settings, const QString &name,
           const LearnerOptions &options)
{
    // The result of learnerRecords is used only to fail early when it reports an error, before any
    // password is typed.
    if (auto learner = store::learnerRecords(settings, name); !learner.ok())
        return cli::fail(learner.error());
    auto password = readPassword(options, name);
    if (!password.ok())
        return cli::fail(password.error());
    if (store::Status s = store::setLearnerPassword(settings, name, password.value()); !s.ok())
        return cli::fail(s.error());
    cli::out() << QStringLiteral("已修改学员“%1”的密码。").arg(name) << Qt::endl;
    return cli::Success;
}

} // namespace

// Checks run in a fixed order: the action, options used with the wrong action, the format value,
// the learner's name, and finally at most one word left over for the database. For example, remove
// bob quiz.db leaves args as [quiz.db], while list a b fails as too many arguments.
int learner(QStringList args, const LearnerOptions &options)
{
    const QStringList actions { QStringLiteral("add"), QStringLiteral("list"),
                                QStringLiteral("remove"), QStringLiteral("passwd") };
    if (args.isEmpty())
        return cli::usage(QStringLiteral("learner 命令缺少 add、list、remove 或 passwd。"));
    const QString action = args.takeFirst();
    if (!actions.contains(action))
        return cli::usage(
            QStringLiteral("learner 命令不认识“%1”（可用 add、list、remove 或 passwd）。")
                .arg(action));
    const bool named = action != QStringLiteral("list");
    if (options.group && action != QStringLiteral("add"))
        return cli::usage(QStringLiteral("选项 --learner-role 只用于 learner add。"));
    if (options.passwordFile && action != QStringLiteral("add")
        && action != QStringLiteral("passwd"))
        return cli::usage(QStringLiteral("选项 --password-file 只用于 learner add 和 passwd。"));
    if (options.yes && action != QStringLiteral("remove"))
        return cli::usage(QStringLiteral("选项 --yes 只用于 learner remove。"));
    bool csv = false;
    if (options.format) {
        if (action != QStringLiteral("list"))
            return cli::usage(QStringLiteral("选项 --format 只用于 learner list。"));
        // The format is matched without regard to letter case, so CSV and Csv both choose CSV; the
        // error message quotes the value as it was typed.
        const QString value = options.format->toLower();
        if (value != QStringLiteral("csv") && value != QStringLiteral("text"))
            return cli::usage(QStringLiteral("不认识的格式“%1”（learner list 可用 text 或 csv）。")
                                  .arg(*options.format));
        csv = value == QStringLiteral("csv");
    }
    if (named && args.isEmpty())
        return cli::usage(QStringLiteral("learner %1 需要学员名。").arg(action));
    const QString name = named ? args.takeFirst() : QString();
    if (args.size() > 1)
        return cli::usage(QStringLiteral("参数过多。"));
    // The one remaining word, if any, is passed to fileOrLoad; when it was left out, std::nullopt
    // is passed.
    auto settings = store::ConnectionSettings::fileOrLoad(
        args.isEmpty() ? std::nullopt : std::optional<QString>(args.first()));
    if (!settings.ok())
        return cli::fail(settings.error());
    if (action == QStringLiteral("add"))
        return add(settings.value(), name, options);
    if (action == QStringLiteral("list"))
        return list(settings.value(), csv);
    if (action == QStringLiteral("remove"))
        return remove(settings.value(), name, options.yes);
    // Every other action was refused above, so only passwd can reach this line.
    return passwd(settings.value(), name, options);
}

// Gathers the options into LearnerOptions in the order of its fields: group, password file,
// format, then yes.
int run(const commandtable::Call &call)
{
    return learner(call.args,
                   { call.value(QStringLiteral("learner-role")),
                     call.value(QStringLiteral("password-file")),
                     call.value(QStringLiteral("format")), call.isSet(QStringLiteral("yes")) });
}

} // namespace learnercommands
