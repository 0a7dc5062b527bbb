// SPDX-License-Identifier: GPL-3.0-or-later
#include "reportcommands.h"

#include "classstats.h"
#include "cli.h"
#include "progressdisplay.h"

#include "notebook/figures.h"
#include "notebook/notebookpdf.h"

#include "store/questionstore.h"
#include "store/settings.h"
#include "store/showntext.h"

#include <QDate>
#include <QDir>
#include <QStringList>

#include <csignal>
#include <cstring>

namespace reportcommands {

namespace {

// Set by Ctrl+C (or a hang-up, or kill) during `notebook`: the writer stops at its next step and
// takes its temporary file away, where dying at once would leave it behind.
volatile std::sig_atomic_t stopRequested = 0; // the signal that asked, or 0

extern "C" void requestStop(int signal)
{
    stopRequested = signal;
}

// Catches the signals for as long as it lives. Set up as the command starts, before it says
// anything: a Ctrl+C that comes while the database is still read stops it as cleanly as one
// that comes while the notebook is written.
class StopOnSignals
{
public:
    StopOnSignals()
    {
        for (int signal : caught)
            std::signal(signal, requestStop);
    }
    ~StopOnSignals()
    {
        for (int signal : caught)
            std::signal(signal, SIG_DFL);
    }
    StopOnSignals(const StopOnSignals &) = delete;
    StopOnSignals &operator=(const StopOnSignals &) = delete;

    static constexpr int caught[] = { SIGINT, SIGTERM, SIGHUP };
};

// How much of a question the figures show.
constexpr qsizetype questionShown = 30;

store::Result<notebook::Figures> figuresOf(const std::optional<QString> &from,
                                           const std::optional<QString> &bank, bool byClass = false)
{
    auto settings = store::ConnectionSettings::fileOrLoad(from);
    if (!settings.ok())
        return settings.error();
    auto opened = store::QuestionStore::open(settings.value());
    if (!opened.ok())
        return opened.error();
    auto figures = byClass ? notebook::gatherClass(*opened.value(), bank)
                           : notebook::gather(*opened.value(), bank);
    if (!figures.ok())
        return figures.error();
    if (bank && figures.value().banks.isEmpty())
        return store::Error::notFound(
            QStringLiteral("题库%1中没有题目。").arg(store::quotedBank(*bank)));
    return figures;
}

void printCsv(const notebook::Figures &figures)
{
    // The byte-order mark tells spreadsheet programs on Chinese systems that this is UTF-8.
    QTextStream &out = cli::out();
    out << QChar(QChar::ByteOrderMark);
    const QStringList header { QStringLiteral("题库"),     QStringLiteral("题数"),
                               QStringLiteral("错题数"),   QStringLiteral("标记总次数"),
                               QStringLiteral("名次"),     QStringLiteral("题号"),
                               QStringLiteral("标记次数"), QStringLiteral("题目开头") };
    out << header.join(u',') << "\r\n";
    for (const notebook::BankFigures &bank : figures.banks) {
        const QString figuresOfBank
            = QStringList { csvField(bank.bank), QString::number(bank.questions),
                            QString::number(bank.marked), QString::number(bank.marks) }
                  .join(u',');
        if (bank.mostOften.isEmpty()) {
            out << figuresOfBank << ",,,,\r\n";
            continue;
        }
        for (qsizetype i = 0; i < bank.mostOften.size(); ++i) {
            const store::QuestionRow &row = bank.mostOften.at(i).row;
            out << figuresOfBank << u',' << (i + 1) << u',' << row.number << u','
                << csvField(store::orEmpty(row.count)) << u','
                << csvField(notebook::firstCharacters(store::orEmpty(row.question), questionShown))
                << "\r\n";
        }
    }
    out.flush();
}

void printText(const notebook::Figures &figures)
{
    QTextStream &out = cli::out();
    if (figures.banks.isEmpty())
        out << QStringLiteral("题库中没有题目。") << Qt::endl;
    for (const notebook::BankFigures &bank : figures.banks) {
        // printable() keeps every character, so an empty name stays empty.
        const QString name = store::quotedBank(cli::printable(bank.bank));
        out << QStringLiteral("题库%1：共 %2 题，错题 %3 题，标记共 %4 次")
                   .arg(name, QString::number(bank.questions), QString::number(bank.marked),
                        QString::number(bank.marks))
            << Qt::endl;
        if (bank.mostOften.isEmpty())
            continue;
        out << QStringLiteral("  最常错的题（题号  标记次数  题目开头）：") << Qt::endl;
        for (const notebook::WrongQuestion &question : bank.mostOften)
            out << "    " << QString::number(question.row.number).leftJustified(8) << "  "
                << cli::printable(store::orEmpty(question.row.count)).leftJustified(6) << "  "
                << cli::printable(notebook::firstCharacters(store::orEmpty(question.row.question),
                                                            questionShown))
                << Qt::endl;
    }
}

} // namespace

// A field as spreadsheets read it back: always quoted, quotes doubled. Excel and WPS take a cell
// that begins with = + - @ (or a tab or carriage return before one) as a formula, so an imported
// "=HYPERLINK(…)" would become a live link; such a cell is kept as text by a leading apostrophe,
// which the spreadsheet shows as nothing.
QString csvField(const QString &text)
{
    QString quoted = cli::printable(text);
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        quoted.prepend(u'\'');
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

int stats(const StatsRequest &request)
{
    auto figures = figuresOf(request.from, request.bank);
    if (!figures.ok())
        return cli::fail(figures.error());
    if (request.csv)
        printCsv(figures.value());
    else
        printText(figures.value());
    return cli::Success;
}

void catchStopEarly(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "notebook") == 0) {
            for (int signal : StopOnSignals::caught)
                std::signal(signal, requestStop);
            return;
        }
    }
}

void releaseEarlyStop()
{
    for (int signal : StopOnSignals::caught)
        std::signal(signal, SIG_DFL);
    if (const int signal = stopRequested; signal != 0)
        std::raise(signal);
}

int notebook(const NotebookCommand &request)
{
    const StopOnSignals stop;
    // Refused before the database is read: a name that is taken stays as it is.
    const QFileInfo target(request.file);
    if (target.exists() || target.isSymLink())
        return cli::fail(store::Error::failed(
            QStringLiteral("“%1”已存在；错题本不会覆盖已有的文件，请换一个文件名。")
                .arg(QDir::toNativeSeparators(request.file))));
    auto figures = figuresOf(request.from, request.bank, request.byClass);
    if (!figures.ok())
        return cli::fail(figures.error());

    notebook::NotebookRequest what;
    what.path = request.file;
    what.bank = request.bank;
    what.minCount = request.minCount;
    what.date = QDate::currentDate();
    ProgressDisplay progress(stderr, QStringLiteral("正在写错题本……"));
    // A stop asked for while the database was read is seen at the writer's first step, before
    // it has written anything.
    auto written = notebook::writeNotebook(what, figures.value(), [&](int done) {
        progress.update(done, 1000, -1);
        return stopRequested == 0;
    });
    progress.finish();
    if (!written.ok())
        return cli::fail(written.error());
    const QString shown = QDir::toNativeSeparators(request.file);
    if (written.value().questions == 0 && request.byClass)
        cli::out() << QStringLiteral("没有%1；错题本“%2”只有一页，写明了这一点。")
                          .arg(request.minCount > 1
                                   ? QStringLiteral("至少 %1 人标错的题").arg(request.minCount)
                                   : QStringLiteral("学员标错的题目"),
                               shown)
                   << Qt::endl;
    else if (written.value().questions == 0)
        cli::out() << QStringLiteral("没有%1；错题本“%2”只有一页，写明了这一点。")
                          .arg(
                              request.minCount > 1
                                  ? QStringLiteral("标记次数不少于 %1 的错题").arg(request.minCount)
                                  : QStringLiteral("标记为错题的题目"),
                              shown)
                   << Qt::endl;
    else
        cli::out() << QStringLiteral("已把 %1 道错题写入错题本“%2”，共 %3 页。")
                          .arg(QString::number(written.value().questions), shown,
                               QString::number(written.value().pages))
                   << Qt::endl;
    return cli::Success;
}

int runStats(const commandtable::Call &call)
{
    if (!call.args.isEmpty())
        return cli::usage(QStringLiteral("stats 命令不要文件名；题库用 --from 指定。"));
    StatsRequest request;
    request.from = call.value(QStringLiteral("from"));
    request.bank = call.value(QStringLiteral("bank"));
    if (const auto format = call.value(QStringLiteral("format"))) {
        const QString value = format->toLower();
        if (value != QStringLiteral("csv") && value != QStringLiteral("text"))
            return cli::usage(
                QStringLiteral("不认识的格式“%1”（stats 可用 text 或 csv）。").arg(*format));
        request.csv = value == QStringLiteral("csv");
    }
    const bool learners = call.isSet(QStringLiteral("learners"));
    const bool wholeClass = call.isSet(QStringLiteral("class"));
    if (learners && wholeClass)
        return cli::usage(QStringLiteral("--learners 和 --class 只能选一个。"));
    if (learners && request.bank)
        return cli::usage(QStringLiteral("--bank 只用于 --class：--learners 统计所有题库。"));
    if (learners || wholeClass) {
        const classstats::Request figures { request.from, request.bank, request.csv };
        return learners ? classstats::learners(figures) : classstats::questions(figures);
    }
    return stats(request);
}

int runNotebook(const commandtable::Call &call)
{
    NotebookCommand request;
    request.file = call.args.first();
    request.from = call.value(QStringLiteral("from"));
    request.bank = call.value(QStringLiteral("bank"));
    request.byClass = call.isSet(QStringLiteral("class"));
    if (request.byClass && call.isSet(QStringLiteral("min-count")))
        return cli::usage(QStringLiteral("--class 的错题本用 --least N（至少 N 人标错），不用 "
                                         "--min-count。"));
    if (!request.byClass && call.isSet(QStringLiteral("least")))
        return cli::usage(QStringLiteral("--least 只用于 --class。"));
    if (const auto least = call.value(QStringLiteral("least"))) {
        bool ok = false;
        request.minCount = least->toLongLong(&ok);
        if (!ok || request.minCount < 1)
            return cli::usage(
                QStringLiteral("--least 要一个不小于 1 的整数，不是“%1”。").arg(*least));
    }
    if (const auto minCount = call.value(QStringLiteral("min-count"))) {
        bool ok = false;
        request.minCount = minCount->toLongLong(&ok);
        if (!ok || request.minCount < 1)
            return cli::usage(
                QStringLiteral("--min-count 要一个不小于 1 的整数，不是“%1”。").arg(*minCount));
    }
    return notebook(request);
}

} // namespace reportcommands
