// SPDX-License-Identifier: GPL-3.0-or-later
// quizbank: the command-line companion of the two windows. It does what they do not: create a
// database, fill a demo bank, check a database, carry questions in from old Access files and
// spreadsheets, and out to spreadsheets, rename and delete whole banks, back a database up and
// restore it.

#include "backupcommands.h"
#include "bankcommands.h"
#include "cli.h"
#include "reportcommands.h"
#include "setupcommands.h"
#include "transfercommands.h"

#include "bankimport/textdecoder.h"

#include "store/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSet>

namespace {

// The help is read in a terminal of 80 columns, where a Chinese character takes two.
constexpr int kHelpWidth = 79;
constexpr int kCommandIndent = 16;

bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
        || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF)
        || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

// A character outside the BMP is one of the wide ones, on its first half.
bool isWide(QChar c)
{
    return c.isSurrogate() || isWide(char32_t(c.unicode()));
}

int columnsOf(QChar c)
{
    return c.isLowSurrogate() ? 0 : (isWide(c) ? 2 : 1);
}

int columnsOf(const QString &text)
{
    int columns = 0;
    for (const QChar c : text)
        columns += columnsOf(c);
    return columns;
}

// Marks a line may not start with, and marks it may not end with.
bool isClosing(QChar c)
{
    return QStringLiteral("，。、；：？！）》」』”’,.;:?!)]").contains(c);
}

bool isOpening(QChar c)
{
    return QStringLiteral("（《「『“‘([").contains(c);
}

// Whether a line may end before text[i]: at a space, or beside a Chinese character, but never
// inside a word of Latin letters and digits such as a command's name, nor between the halves of
// a character outside the BMP.
bool mayBreakBefore(const QString &text, qsizetype i)
{
    const QChar before = text.at(i - 1);
    const QChar at = text.at(i);
    if (at.isLowSurrogate())
        return false;
    if (before == u' ')
        return at != u' ';
    if (at == u' ' || isClosing(at) || isOpening(before))
        return false;
    return isWide(before) || isWide(at);
}

// The text in lines of at most `width` columns; a line break in the text starts a new line.
QStringList wrapped(const QString &text, int width)
{
    QStringList lines;
    for (const QString &paragraph : text.split(u'\n')) {
        QString rest = paragraph;
        while (columnsOf(rest) > width) {
            qsizetype cut = -1;
            int columns = 0;
            for (qsizetype i = 0; i < rest.size() && columns <= width; ++i) {
                if (i > 0 && mayBreakBefore(rest, i))
                    cut = i;
                columns += columnsOf(rest.at(i));
            }
            if (cut <= 0)
                break; // one word longer than a line: left whole
            lines << rest.left(cut).trimmed();
            rest = rest.mid(cut).trimmed();
        }
        lines << rest;
    }
    return lines;
}

// Each entry's head at the left, its text beside it from column `indent`, or beneath it when
// the head is longer.
QString helpSection(const QString &title, const QList<std::pair<QString, QString>> &entries,
                    int indent)
{
    QString out = title + QLatin1Char('\n');
    const QString margin(indent, u' ');
    for (const auto &[head, text] : entries) {
        const QString lead = QStringLiteral("  ") + head;
        const QStringList lines = wrapped(text, kHelpWidth - indent);
        qsizetype first = 0;
        if (columnsOf(lead) + 2 <= indent) {
            out += lead + QString(indent - columnsOf(lead), u' ') + lines.first() + u'\n';
            first = 1;
        } else {
            // A long synopsis goes on over as many lines as it takes, a little indented.
            const QStringList heads = wrapped(head, kHelpWidth - 4);
            out += QStringLiteral("  ") + heads.first() + u'\n';
            for (qsizetype i = 1; i < heads.size(); ++i)
                out += QStringLiteral("    ") + heads.at(i) + u'\n';
        }
        for (qsizetype i = first; i < lines.size(); ++i)
            out += margin + lines.at(i) + u'\n';
    }
    return out;
}

std::optional<QString> valueOf(const QCommandLineParser &parser, const QString &name)
{
    if (!parser.isSet(name))
        return std::nullopt;
    return parser.value(name);
}

// bank rename OLD NEW [DB] and bank delete NAME [DB]: the database comes last and may be left
// out, as for check.
int bankCommand(QStringList args, bool yes)
{
    if (args.isEmpty())
        return cli::usage(QStringLiteral("bank 命令缺少 rename 或 delete。"));
    const QString action = args.takeFirst();
    const bool rename = action == QStringLiteral("rename");
    if (!rename && action != QStringLiteral("delete"))
        return cli::usage(
            QStringLiteral("bank 命令不认识“%1”（可用 rename 或 delete）。").arg(action));
    if (rename && yes)
        return cli::usage(QStringLiteral("选项 --yes 只用于 bank delete。"));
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
        return bankcommands::renameBank(settings.value(), args.at(0), args.at(1));
    return bankcommands::deleteBank(settings.value(), args.at(0), yes);
}

} // namespace

int main(int argc, char *argv[])
{
    reportcommands::catchStopEarly(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quizbank"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUIZBANK_VERSION));

    QCommandLineParser parser;
    // The command list of the help, each command with what it does.
    const QList<std::pair<QString, QString>> commands = {
        { QStringLiteral("init [FILE]"), QStringLiteral("新建一个空题库（文件已存在时不改动它）") },
        { QStringLiteral("init --learner-role NAME"),
          QStringLiteral("只用于 PostgreSQL 服务器：没有表“题”时先建立它，再设好学员用户 NAME"
                         "（没有时新建，不带密码）：能读所有题目，只能改自我备注和标记次数，"
                         "不能添加、修改或删除题目。可重复执行。") },
        { QStringLiteral("demo [FILE]"), QStringLiteral("新建一个带示例题目的题库") },
        { QStringLiteral("check [FILE]"), QStringLiteral("检查题库文件，列出每个题库的题数") },
        { QStringLiteral("import FILE [--into DB] [--bank NAME] [--sheet NAME] [--encoding ENC] "
                         "[--renumber]"),
          QStringLiteral("把文件中的题目导入题库：旧的 Access 题库文件（如 db.DLL）、"
                         "CSV 或 TSV 表格（第一行是列名：编号、所属题库、题目、答案、自我备注、"
                         "标记次数，或 number、bank、question、answer、note、count），"
                         "工作簿（Excel 的 .xlsx 和 .xls、WPS 的 .xlsx、LibreOffice 的 .ods："
                         "每个在前五行中有这样一行列名的工作表都导入，可用 --sheet 只导入一个；"
                         "没有“所属题库”列的工作表以工作表名为题库名），或另一个题库。\n"
                         "文件类型按内容识别。全部导入或全部不导入；导入前题库中已有的题"
                         "（题库、题目、答案都相同）会跳过，文件中重复的题照样导入。"
                         "导入空题库时保留原来的题号（最大为 9007199254740991），"
                         "除非给了 --renumber。FILE 可以是管道；为 - 时从标准输入读取。") },
        { QStringLiteral("export FILE [--from DB] [--bank NAME] [--format csv|tsv|xlsx]"),
          QStringLiteral("把题目导出为 CSV 或 TSV 表格（UTF-8），或 Excel 工作簿（.xlsx，"
                         "每个题库一个工作表），可再用 import 导入。") },
        { QStringLiteral("bank rename OLD NEW [DB]"),
          QStringLiteral("把题库 OLD 的题目都移到题库 NEW。NEW 已有题目时两个题库合并："
                         "题目和答案都与 NEW 中某道题相同的题不再移入，它的备注和标记次数"
                         "并入 NEW 中的那道题（备注都保留，标记次数取较大的）。") },
        { QStringLiteral("bank delete NAME [DB] [--yes]"),
          QStringLiteral("删除题库 NAME 中的所有题目。先说明题数并问“确定吗？”；"
                         "标准输入不是终端时，只有给了 --yes 才删除。\n"
                         "题库名为空（\"\"）时指没有题库名的题目；以 - 开头的名称写在 -- "
                         "之后。") },
        { QStringLiteral("stats [--from DB] [--bank NAME] [--format text|csv]"),
          QStringLiteral("列出每个题库（或 --bank 指定的题库）的题数、错题数（标记次数不为 0 "
                         "的题）、标记的总次数和标记最多的 10 道题。--format csv 输出 UTF-8 "
                         "的 CSV 表格（带字节顺序标记，可用 Excel 或 WPS 打开）。") },
        { QStringLiteral("notebook FILE [--from DB] [--bank NAME] [--min-count N]"),
          QStringLiteral("把标记为错题的题目写成可打印的 A4 PDF 错题本 FILE：先是每个题库"
                         "的统计，再是每道错题的题目、答案和备注，标记最多的在前。"
                         "--min-count N 只收标记至少 N 次的题。FILE 已存在时不覆盖。") },
        { QStringLiteral("backup [DB] [--to FILE]"),
          QStringLiteral("立即备份题库（其他程序可以同时使用它）。不给 --to 时备份到题库文件"
                         "旁边的 backups 文件夹，文件名带日期和时间，只保留最近 10 份和"
                         " 30 天内每天 1 份。服务器上的题库备份成一个 SQLite 题库文件。") },
        { QStringLiteral("restore BACKUP [--into DB]"),
          QStringLiteral("用备份文件 BACKUP 的内容替换题库中的全部题目：先检查备份是否完好、"
                         "表的结构是否正确，再把题库现有的内容另做一份备份，然后在一个事务中"
                         "替换。") },
    };
    const QString notes = QStringLiteral(
        "不给 FILE 或 DB 时使用设置文件 quizbank.ini 中的题库文件（默认为 db.DLL）。"
        "import 和 bank 命令改动题库之前，若最近的备份已超过一小时，先自动备份一次；"
        "设置文件的 [backup] 一节可改备份文件夹（folder）、份数（keep），"
        "或关掉自动备份（automatic=no）。");
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
                                  QStringLiteral("显示这份说明"));
    const QCommandLineOption version({ QStringLiteral("v"), QStringLiteral("version") },
                                     QStringLiteral("显示版本号"));
    const QCommandLineOption into(QStringLiteral("into"),
                                  QStringLiteral("import：导入到这个题库；restore：恢复到这个题库"),
                                  QStringLiteral("DB"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("backup：备份到这个文件（不覆盖已有的文件）"),
                                QStringLiteral("FILE"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("export、stats、notebook：从这个题库读取"),
                                  QStringLiteral("DB"));
    const QCommandLineOption bank(
        QStringLiteral("bank"),
        QStringLiteral(
            "import：没有“所属题库”列的表格或工作表中的题目都放进这个题库；export、stats、"
            "notebook：只用这个题库"),
        QStringLiteral("NAME"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("export：csv（默认；文件名以 .tsv 结尾时为 tsv，以 .xlsx 结尾时为 xlsx）、"
                       "tsv 或 xlsx；stats：text（默认）或 csv"),
        QStringLiteral("FORMAT"));
    const QCommandLineOption sheet(QStringLiteral("sheet"),
                                   QStringLiteral("import：只导入工作簿中的这个工作表"),
                                   QStringLiteral("NAME"));
    const QCommandLineOption minCount(
        QStringLiteral("min-count"),
        QStringLiteral("notebook：只收标记次数至少为 N 的错题（默认收全部错题）"),
        QStringLiteral("N"));
    const QCommandLineOption encoding(
        QStringLiteral("encoding"),
        QStringLiteral("import：表格的编码 utf-8、utf-16、utf-16le、utf-16be、gb18030 或 gbk（默认"
                       "自动识别；文件开头的字节顺序标记优先；没有标记的 utf-16 按零字节的位置"
                       "判断字节顺序）"),
        QStringLiteral("ENC"));
    const QCommandLineOption renumber(
        QStringLiteral("renumber"),
        QStringLiteral("import：不保留文件中的题号，按顺序给每道题新的题号（即使导入空题库）"));
    const QCommandLineOption learnerRole(
        QStringLiteral("learner-role"),
        QStringLiteral("init：在 PostgreSQL 服务器上设好学员用户 NAME（只能改备注和标记次数）"),
        QStringLiteral("NAME"));
    const QCommandLineOption yes(QStringLiteral("yes"),
                                 QStringLiteral("bank delete：不问，直接删除"));
    const QList<QCommandLineOption> options
        = { help,   version,  into,     to,  from,     bank,       sheet,
            format, encoding, renumber, yes, minCount, learnerRole };
    parser.addOptions(options);

    if (!parser.parse(app.arguments())) {
        cli::err() << "quizbank: " << parser.errorText() << Qt::endl;
        return cli::Usage;
    }
    if (parser.isSet(help)) {
        // Set here rather than by QCommandLineParser, which breaks lines inside words and counts
        // a Chinese character as one column.
        QList<std::pair<QString, QString>> optionEntries;
        int widest = 0;
        for (const QCommandLineOption &option : options) {
            QStringList names;
            for (const QString &name : option.names())
                names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
            QString head = names.join(QStringLiteral(", "));
            if (!option.valueName().isEmpty())
                head += QStringLiteral(" <%1>").arg(option.valueName());
            widest = qMax(widest, columnsOf(head));
            optionEntries.append({ head, option.description() });
        }
        cli::out() << QStringLiteral("用法：quizbank 命令 [FILE] [选项]\n题库命令行工具。\n\n")
                   << helpSection(QStringLiteral("命令："), commands, kCommandIndent) << u'\n'
                   << wrapped(notes, kHelpWidth).join(u'\n') << QStringLiteral("\n\n")
                   << helpSection(QStringLiteral("选项："), optionEntries, widest + 4);
        return cli::Success;
    }
    if (parser.isSet(version)) {
        cli::out() << "quizbank " << QCoreApplication::applicationVersion() << Qt::endl;
        return cli::Success;
    }

    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return cli::usage(QStringLiteral("缺少命令。"));
    const QString command = args.takeFirst();
    if (command != QStringLiteral("notebook"))
        reportcommands::releaseEarlyStop();

    using Handler = int (*)(const store::ConnectionSettings &);
    Handler handler = nullptr;
    QSet<QString> allowed;
    if (command == QStringLiteral("init")) {
        handler = setupcommands::init;
        allowed = { QStringLiteral("learner-role") };
    } else if (command == QStringLiteral("demo"))
        handler = setupcommands::demo;
    else if (command == QStringLiteral("check"))
        handler = setupcommands::check;
    else if (command == QStringLiteral("import"))
        allowed = { QStringLiteral("into"), QStringLiteral("bank"), QStringLiteral("sheet"),
                    QStringLiteral("encoding"), QStringLiteral("renumber") };
    else if (command == QStringLiteral("export"))
        allowed = { QStringLiteral("from"), QStringLiteral("bank"), QStringLiteral("format") };
    else if (command == QStringLiteral("bank"))
        allowed = { QStringLiteral("yes") };
    else if (command == QStringLiteral("stats"))
        allowed = { QStringLiteral("from"), QStringLiteral("bank"), QStringLiteral("format") };
    else if (command == QStringLiteral("notebook"))
        allowed = { QStringLiteral("from"), QStringLiteral("bank"), QStringLiteral("min-count") };
    else if (command == QStringLiteral("backup"))
        allowed = { QStringLiteral("to") };
    else if (command == QStringLiteral("restore"))
        allowed = { QStringLiteral("into") };
    else
        return cli::usage(QStringLiteral("未知命令“%1”。").arg(command));

    for (const QString &option : parser.optionNames()) {
        if (!allowed.contains(option))
            return cli::usage(QStringLiteral("选项 --%1 不能用于 %2 命令。").arg(option, command));
    }
    if (command == QStringLiteral("bank"))
        return bankCommand(args, parser.isSet(yes));
    if (args.size() > 1)
        return cli::usage(QStringLiteral("参数过多。"));
    if (command == QStringLiteral("stats")) {
        if (!args.isEmpty())
            return cli::usage(QStringLiteral("stats 命令不要文件名；题库用 --from 指定。"));
        reportcommands::StatsRequest request;
        request.from = valueOf(parser, QStringLiteral("from"));
        request.bank = valueOf(parser, QStringLiteral("bank"));
        if (parser.isSet(format)) {
            const QString value = parser.value(format).toLower();
            if (value != QStringLiteral("csv") && value != QStringLiteral("text"))
                return cli::usage(QStringLiteral("不认识的格式“%1”（stats 可用 text 或 csv）。")
                                      .arg(parser.value(format)));
            request.csv = value == QStringLiteral("csv");
        }
        return reportcommands::stats(request);
    }
    if (command == QStringLiteral("backup"))
        return backupcommands::backup(args.isEmpty() ? std::nullopt
                                                     : std::optional<QString>(args.first()),
                                      valueOf(parser, QStringLiteral("to")));

    if (handler) {
        // The database the command works on: the FILE argument when given, else the settings'.
        auto settings = store::ConnectionSettings::fileOrLoad(
            args.isEmpty() ? std::nullopt : std::optional<QString>(args.first()));
        if (!settings.ok())
            return cli::fail(settings.error());
        if (parser.isSet(learnerRole))
            return setupcommands::initLearnerRole(settings.value(), parser.value(learnerRole));
        return handler(settings.value());
    }

    if (args.isEmpty())
        return cli::usage(QStringLiteral("%1 命令缺少文件名。").arg(command));
    if (command == QStringLiteral("restore"))
        return backupcommands::restore(args.first(), valueOf(parser, QStringLiteral("into")));
    if (command == QStringLiteral("import")) {
        transfercommands::ImportRequest request;
        request.file = args.first();
        request.into = valueOf(parser, QStringLiteral("into"));
        request.bank = valueOf(parser, QStringLiteral("bank"));
        request.sheet = valueOf(parser, QStringLiteral("sheet"));
        request.renumber = parser.isSet(renumber);
        if (parser.isSet(encoding)) {
            const auto name = TextDecoder::encodingForName(parser.value(encoding));
            if (!name)
                return cli::usage(
                    QStringLiteral("不认识的编码“%1”（可用 "
                                   "utf-8、utf-16、utf-16le、utf-16be、gb18030、gbk）。")
                        .arg(parser.value(encoding)));
            request.encoding = *name;
        }
        return transfercommands::importFile(request);
    }
    if (command == QStringLiteral("notebook")) {
        reportcommands::NotebookCommand request;
        request.file = args.first();
        request.from = valueOf(parser, QStringLiteral("from"));
        request.bank = valueOf(parser, QStringLiteral("bank"));
        if (parser.isSet(minCount)) {
            bool ok = false;
            request.minCount = parser.value(minCount).toLongLong(&ok);
            if (!ok || request.minCount < 1)
                return cli::usage(QStringLiteral("--min-count 要一个不小于 1 的整数，不是“%1”。")
                                      .arg(parser.value(minCount)));
        }
        return reportcommands::notebook(request);
    }
    transfercommands::ExportRequest request;
    request.file = args.first();
    request.from = valueOf(parser, QStringLiteral("from"));
    request.bank = valueOf(parser, QStringLiteral("bank"));
    if (parser.isSet(format)) {
        const QString value = parser.value(format).toLower();
        using Format = transfercommands::ExportRequest::Format;
        if (value == QStringLiteral("csv"))
            request.format = Format::Csv;
        else if (value == QStringLiteral("tsv"))
            request.format = Format::Tsv;
        else if (value == QStringLiteral("xlsx"))
            request.format = Format::Xlsx;
        else
            return cli::usage(QStringLiteral("不认识的格式“%1”（可用 csv、tsv 或 xlsx）。")
                                  .arg(parser.value(format)));
    } else if (request.file.endsWith(QStringLiteral(".tsv"), Qt::CaseInsensitive)) {
        request.format = transfercommands::ExportRequest::Format::Tsv;
    } else if (request.file.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
        request.format = transfercommands::ExportRequest::Format::Xlsx;
    }
    return transfercommands::exportFile(request);
}
