// SPDX-License-Identifier: GPL-3.0-or-later
// quizbank: the command-line companion of the two windows. It does what they do not: create a
// database, fill a demo bank, check a database, carry questions in from old Access files and
// spreadsheets, and out to spreadsheets, rename and delete whole banks, count the marks, write
// the wrong-question notebook, back a database up and restore it. The commands are the entries
// of commandtable.cpp; this file reads the line and hands it to one of them.

#include "cli.h"
#include "commandtable.h"
#include "helptext.h"
#include "reportcommands.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

QString help()
{
    QList<std::pair<QString, QString>> lines;
    for (const commandtable::Command &command : commandtable::commands())
        lines << command.help;
    return helptext::compose(lines, commandtable::notes(), commandtable::options());
}

// The checks every command shares, in the order they have always been made: the options it
// takes, then how many words follow its name.
int runCommand(const commandtable::Command &command, const commandtable::Call &call)
{
    for (const QString &option : call.parser.optionNames()) {
        if (!command.options.contains(option))
            return cli::usage(
                QStringLiteral("选项 --%1 不能用于 %2 命令。").arg(option, command.name));
    }
    using Words = commandtable::Command::Words;
    if (command.words != Words::Own && call.args.size() > 1)
        return cli::usage(QStringLiteral("参数过多。"));
    if (command.words == Words::One && call.args.isEmpty())
        return cli::usage(QStringLiteral("%1 命令缺少文件名。").arg(command.name));
    return command.run(call);
}

} // namespace

int main(int argc, char *argv[])
{
    reportcommands::catchStopEarly(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quizbank"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUIZBANK_VERSION));

    QCommandLineParser parser;
    parser.addOptions(commandtable::options());
    if (!parser.parse(app.arguments())) {
        cli::err() << "quizbank: " << parser.errorText() << Qt::endl;
        return cli::Usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        cli::out() << help();
        return cli::Success;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        cli::out() << "quizbank " << QCoreApplication::applicationVersion() << Qt::endl;
        return cli::Success;
    }

    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return cli::usage(QStringLiteral("缺少命令。"));
    const QString name = args.takeFirst();
    const commandtable::Command *command = commandtable::find(name);
    if (!command || !command->keepsEarlyStop)
        reportcommands::releaseEarlyStop();
    if (!command)
        return cli::usage(QStringLiteral("未知命令“%1”。").arg(name));
    return runCommand(*command, commandtable::Call { args, parser });
}
