// SPDX-License-Identifier: GPL-3.0-or-later
#include "commandtable.h"

#include "backupcommands.h"
#include "bankcommands.h"
#include "learnercommands.h"
#include "reportcommands.h"
#include "setupcommands.h"
#include "transfercommands.h"

namespace commandtable {

// Returns nullopt when the option was not given. That tells an absent option apart from one given
// with an empty value.
std::optional<QString> Call::value(const QString &option) const
{
    if (!parser.isSet(option))
        return std::nullopt;
    return parser.value(option);
}

// Returns nullopt when no positional word is left, so a caller can pass it on as an optional
// database or file name.
std::optional<QString> Call::firstArgument() const
{
    if (args.isEmpty())
        return std::nullopt;
    return args.first();
}

namespace {

using Words = Command::Words;

// Every command, in the order --help lists them: data, not code, so that a command is one entry.
const QList<Command> kTable = {
    { QStringLiteral("init"),
      { QStringLiteral("learner-role") },
      Words::AtMostOne,
      setupcommands::runInit,
      { { QStringLiteral("init [FILE]"), QStringLiteral("新建一个空题库（文件已存在时不改动它）") },
        { QStringLiteral("init --learner-role NAME"),
          QStringLiteral("只用于 PostgreSQL 服务器：没有表“题”时先建立它，再设好学员用户 NAME"
                         "（没有时新建，不带密码）：能读所有题目，只能改自我备注和标记次数，"
                         "不能添加、修改或删除题目。可重复执行。") } } },
    { QStringLiteral("learner"),
      { QStringLiteral("learner-role"), QStringLiteral("password-file"), QStringLiteral("yes"),
        QStringLiteral("format") },
      Words::Own,
      learnercommands::run,
      { { QStringLiteral("learner add NAME [DB] [--learner-role GROUP] [--password-file FILE]"),
          QStringLiteral("只用于 PostgreSQL 服务器，由题库的所有者执行：新建学员 NAME（自己"
                         "的登录用户，加入 init --learner-role 设好的学员用户组，有几个组时用 "
                         "--learner-role 指定）。密码在终端上输入两次（不显示），或读自 "
                         "--password-file 的第一行（- 为标准输入），不写在命令行上。") },
        { QStringLiteral("learner passwd NAME [DB] [--password-file FILE]"),
          QStringLiteral("给学员 NAME 设新密码，输入方式同 learner add。") },
        { QStringLiteral("learner list [DB] [--format text|csv]"),
          QStringLiteral("列出每个学员、他的学员用户组和最近练习的日期。") },
        { QStringLiteral("learner remove NAME [DB] [--yes]"),
          QStringLiteral("删除学员 NAME 的账户，连同他自己的备注和标记次数、出题记录和练习"
                         "轮次（题目不变）。先说明要删除的记录并问“确定吗？”；标准输入不是"
                         "终端时，只有给了 --yes 才删除。") } } },
    { QStringLiteral("demo"),
      {},
      Words::AtMostOne,
      setupcommands::runDemo,
      { { QStringLiteral("demo [FILE]"), QStringLiteral("新建一个带示例题目的题库") } } },
    { QStringLiteral("check"),
      {},
      Words::AtMostOne,
      setupcommands::runCheck,
      { { QStringLiteral("check [FILE]"), QStringLiteral("检查题库文件，列出每个题库的题数") } } },
    { QStringLiteral("import"),
      { QStringLiteral("into"), QStringLiteral("bank"), QStringLiteral("sheet"),
        QStringLiteral("encoding"), QStringLiteral("renumber") },
      Words::One,
      transfercommands::runImport,
      { { QStringLiteral("import FILE [--into DB] [--bank NAME] [--sheet NAME] "
                         "[--encoding ENC] [--renumber]"),
          QStringLiteral("把文件中的题目导入题库：旧的 Access 题库文件（如 db.DLL）、"
                         "CSV 或 TSV 表格（第一行是列名：编号、所属题库、题目、答案、自我备注、"
                         "标记次数，或 number、bank、question、answer、note、count），"
                         "工作簿（Excel 的 .xlsx 和 .xls、WPS 的 .xlsx、LibreOffice 的 .ods："
                         "每个在前五行中有这样一行列名的工作表都导入，可用 --sheet 只导入一个；"
                         "没有“所属题库”列的工作表以工作表名为题库名），或另一个题库。\n"
                         "文件类型按内容识别。全部导入或全部不导入；导入前题库中已有的题"
                         "（题库、题目、答案都相同）会跳过，文件中重复的题照样导入。"
                         "导入空题库时保留原来的题号（最大为 9007199254740991），"
                         "除非给了 --renumber。FILE 可以是管道；为 - 时从标准输入读取。") } } },
    { QStringLiteral("export"),
      { QStringLiteral("from"), QStringLiteral("bank"), QStringLiteral("format"),
        QStringLiteral("records") },
      Words::One,
      transfercommands::runExport,
      { { QStringLiteral("export FILE [--from DB] [--bank NAME] [--format csv|tsv|xlsx]"),
          QStringLiteral("把题目导出为 CSV 或 TSV 表格（UTF-8），或 Excel 工作簿（.xlsx，"
                         "每个题库一个工作表），可再用 import 导入。") },
        { QStringLiteral("export --records FILE [--from DB]"),
          QStringLiteral("把练习记录（每次出题：学员、轮次、题库、范围、编号、出题时间、"
                         "看答案时间、是否标错）导出为 CSV 表格（UTF-8），时间为 UTC。") } } },
    { QStringLiteral("bank"),
      { QStringLiteral("yes") },
      Words::Own,
      bankcommands::run,
      { { QStringLiteral("bank rename OLD NEW [DB]"),
          QStringLiteral("把题库 OLD 的题目都移到题库 NEW。NEW 已有题目时两个题库合并："
                         "题目和答案都与 NEW 中某道题相同的题不再移入，它的备注和标记次数"
                         "并入 NEW 中的那道题（备注都保留，标记次数取较大的）。") },
        { QStringLiteral("bank delete NAME [DB] [--yes]"),
          QStringLiteral("删除题库 NAME 中的所有题目。先说明题数并问“确定吗？”；"
                         "标准输入不是终端时，只有给了 --yes 才删除。\n"
                         "题库名为空（\"\"）时指没有题库名的题目；以 - 开头的名称写在 -- "
                         "之后。") } } },
    { QStringLiteral("stats"),
      { QStringLiteral("from"), QStringLiteral("bank"), QStringLiteral("format"),
        QStringLiteral("learners"), QStringLiteral("class") },
      Words::AtMostOne,
      reportcommands::runStats,
      { { QStringLiteral("stats [--from DB] [--bank NAME] [--format text|csv]"),
          QStringLiteral("列出每个题库（或 --bank 指定的题库）的题数、错题数（标记次数不为 0 "
                         "的题）、标记的总次数和标记最多的 10 道题。--format csv 输出 UTF-8 "
                         "的 CSV 表格（带字节顺序标记，可用 Excel 或 WPS 打开）。") },
        { QStringLiteral("stats --learners [--from DB] [--format text|csv]"),
          QStringLiteral("由题库的所有者执行：每个学员看过的题数（出过题的）、标错的题数（自己的"
                         "标记次数不为 0 的）、最近练习的日期和近 30 天练习的天数。SQLite "
                         "文件只有一个学员，显示为“（本机）”。") },
        { QStringLiteral("stats --class [--from DB] [--bank NAME] [--format text|csv]"),
          QStringLiteral("由题库的所有者执行：每道有学员看过或标错的题（或只是 --bank 指定的"
                         "题库的）的题号、题库、题目开头、看过的人数、标错的人数和错误率"
                         "（标错人数 ÷ 看过人数，没人看过时为 —），标错的人多的在前。") } } },
    { QStringLiteral("notebook"),
      { QStringLiteral("from"), QStringLiteral("bank"), QStringLiteral("min-count"),
        QStringLiteral("class"), QStringLiteral("least") },
      Words::One,
      reportcommands::runNotebook,
      { { QStringLiteral("notebook FILE [--from DB] [--bank NAME] [--min-count N]"),
          QStringLiteral("把标记为错题的题目写成可打印的 A4 PDF 错题本 FILE：先是每个题库"
                         "的统计，再是每道错题的题目、答案和备注，标记最多的在前。"
                         "--min-count N 只收标记至少 N 次的题。FILE 已存在时不覆盖。") },
        { QStringLiteral("notebook FILE --class [--from DB] [--bank NAME] [--least N]"),
          QStringLiteral("由题库的所有者执行，给讲评课用：把学员标错的题写成错题本，标错的人"
                         "多的在前，每道题旁写明“N 人标错”。--least N 只收至少 N 人标错的"
                         "题。") } },
      true },
    { QStringLiteral("backup"),
      { QStringLiteral("to") },
      Words::AtMostOne,
      backupcommands::runBackup,
      { { QStringLiteral("backup [DB] [--to FILE]"),
          QStringLiteral("立即备份题库（其他程序可以同时使用它）。不给 --to 时备份到题库文件"
                         "旁边的 backups 文件夹，文件名带日期和时间，只保留最近 10 份和"
                         " 30 天内每天 1 份。服务器上的题库备份成一个 SQLite 题库文件。") } } },
    { QStringLiteral("restore"),
      { QStringLiteral("into") },
      Words::One,
      backupcommands::runRestore,
      { { QStringLiteral("restore BACKUP [--into DB]"),
          QStringLiteral("用备份文件 BACKUP 的内容替换题库中的全部题目：先检查备份是否完好、"
                         "表的结构是否正确，再把题库现有的内容另做一份备份，然后在一个事务中"
                         "替换。") } } },
};

} // namespace

// The table lists 11 commands. Each entry holds the command's name, the option names it accepts,
// how many positional words it takes, its handler, and its help lines as pairs of a usage form and
// a description. Only the notebook entry adds one more, trailing field, which the others leave at
// its default.
const QList<Command> &commands()
{
    // The reference stays valid for the whole run, since kTable is a namespace-scope constant.
    // Commands with Words::Own, learner and bank, take a subcommand word, and bankcommands::run
    // checks its own counts of names.
    return kTable;
}

// A linear, exact, case-sensitive match on the name. Every name in the table is distinct, so at
// most one entry can match.
const Command *find(const QString &name)
{
    for (const Command &command : commands()) {
        // The pointer is into kTable and so stays valid for the whole run.
        if (command.name == name)
            return &command;
    }
    // nullptr stands for an unknown command, and the caller must check for it.
    return nullptr;
}

// Holds every option of every command in one list. Each table entry names which of these it
// accepts, and every option name used in the table is defined here.
const QList<QCommandLineOption> &options()
{
    // The list is built once, on the first call. Options given a value name (DB, FILE, NAME,
    // FORMAT, ENC, N) take a value and the rest are flags. Only help and version have one-letter
    // forms. Some, such as bank, class and format, are shared by several commands, and their
    // descriptions explain each use in turn.
    static const QList<QCommandLineOption> list = {
        QCommandLineOption({ QStringLiteral("h"), QStringLiteral("help") },
                           QStringLiteral("显示这份说明")),
        QCommandLineOption({ QStringLiteral("v"), QStringLiteral("version") },
                           QStringLiteral("显示版本号")),
        QCommandLineOption(QStringLiteral("into"),
                           QStringLiteral("import：导入到这个题库；restore：恢复到这个题库"),
                           QStringLiteral("DB")),
        QCommandLineOption(QStringLiteral("to"),
                           QStringLiteral("backup：备份到这个文件（不覆盖已有的文件）"),
                           QStringLiteral("FILE")),
        QCommandLineOption(QStringLiteral("from"),
                           QStringLiteral("export、stats、notebook：从这个题库读取"),
                           QStringLiteral("DB")),
        QCommandLineOption(
            QStringLiteral("bank"),
            QStringLiteral(
                "import：没有“所属题库”列的表格或工作表中的题目都放进这个题库；export、stats、"
                "notebook：只用这个题库"),
            QStringLiteral("NAME")),
        QCommandLineOption(QStringLiteral("sheet"),
                           QStringLiteral("import：只导入工作簿中的这个工作表"),
                           QStringLiteral("NAME")),
        QCommandLineOption(
            QStringLiteral("format"),
            QStringLiteral("export：csv（默认；文件名以 .tsv 结尾时为 tsv，以 .xlsx 结尾时为 "
                           "xlsx）、tsv 或 xlsx；stats：text（默认）或 csv"),
            QStringLiteral("FORMAT")),
        QCommandLineOption(
            QStringLiteral("encoding"),
            QStringLiteral("import：表格的编码 utf-8、utf-16、utf-16le、utf-16be、gb18030 或 gbk"
                           "（默认自动识别；文件开头的字节顺序标记优先；没有标记的 utf-16 "
                           "按零字节的位置判断字节顺序）"),
            QStringLiteral("ENC")),
        QCommandLineOption(
            QStringLiteral("renumber"),
            QStringLiteral("import：不保留文件中的题号，按顺序给每道题新的题号（即使导入空题库）")),
        QCommandLineOption(QStringLiteral("learners"), QStringLiteral("stats：按学员统计练习情况")),
        QCommandLineOption(QStringLiteral("class"),
                           QStringLiteral("stats：按题统计全班看过和标错的人数；notebook："
                                          "全班的错题本")),
        QCommandLineOption(QStringLiteral("least"),
                           QStringLiteral("notebook --class：只收至少 N 人标错的题"),
                           QStringLiteral("N")),
        QCommandLineOption(QStringLiteral("records"),
                           QStringLiteral("export：导出练习记录，而不是题目")),
        QCommandLineOption(QStringLiteral("yes"),
                           QStringLiteral("bank delete、learner remove：不问，直接删除")),
        QCommandLineOption(
            QStringLiteral("min-count"),
            QStringLiteral("notebook：只收标记次数至少为 N 的错题（默认收全部错题）"),
            QStringLiteral("N")),
        QCommandLineOption(
            QStringLiteral("learner-role"),
            QStringLiteral("init：在 PostgreSQL 服务器上设好学员用户 NAME（只能改备注和标记次数）；"
                           "learner add：加入这个学员用户组"),
            QStringLiteral("NAME")),
        QCommandLineOption(
            QStringLiteral("password-file"),
            QStringLiteral(
                "learner add、passwd：密码是这个文件的第一行；为 - 时读标准输入的第一行"),
            QStringLiteral("FILE")),
    };
    return list;
}

QString notes()
{
    // These shared remarks cover the default database, the automatic backup before import and
    // bank, and the [backup] settings keys folder, keep and automatic.
    return QStringLiteral(
        "不给 FILE 或 DB 时使用设置文件 quizbank.ini 中的题库文件（默认为 db.DLL）。"
        "import 和 bank 命令改动题库之前，若最近的备份已超过一小时，先自动备份一次；"
        "设置文件的 [backup] 一节可改备份文件夹（folder）、份数（keep），"
        "或关掉自动备份（automatic=no）。");
}

} // namespace commandtable
