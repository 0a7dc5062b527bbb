// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The commands of quizbank, one entry each: the help, the manual page (packaging/quizbank.1.in)
// and the quizbank/ row of HACKING.md name what this table holds, and a test holds them to it.
// A new command is one entry in commands() and its run function in a file of its own.
namespace commandtable {

// What a command's run function is given: the words after the command's name, and the options
// of the line, each already checked to be one the command takes.
struct Call
{
    QStringList args;
    const QCommandLineParser &parser;

    bool isSet(const QString &option) const { return parser.isSet(option); }
    std::optional<QString> value(const QString &option) const;
    // The first word after the command's name, when there is one: its FILE or DB.
    std::optional<QString> firstArgument() const;
};

struct Command
{
    // How many words may follow the name; the table's checks of them are made before `run`.
    enum class Words {
        AtMostOne, // [FILE]: more is 参数过多
        One, // FILE: none is 缺少文件名, more is 参数过多
        Own, // the run function checks them itself
    };

    QString name;
    QStringList options; // the long names of the options it takes, beside --help and --version
    Words words;
    int (*run)(const Call &);
    // Its lines in --help: a synopsis and what it does, one or more for a command.
    QList<std::pair<QString, QString>> help;
    // notebook acts on a Ctrl+C that comes while the program starts as a stop of its own.
    bool keepsEarlyStop = false;
};

const QList<Command> &commands();
const Command *find(const QString &name);

// Every option of the line, in the order --help lists them; --help and --version first.
const QList<QCommandLineOption> &options();

// What --help says beneath the list of commands.
QString notes();

} // namespace commandtable
