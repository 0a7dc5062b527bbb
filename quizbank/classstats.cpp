// SPDX-License-Identifier: GPL-3.0-or-later
#include "classstats.h"

#include "cli.h"
#include "reportcommands.h"

#include "notebook/figures.h"

#include "store/classfigures.h"
#include "store/questionstore.h"
#include "store/settings.h"
#include "store/showntext.h"

#include <QDate>
#include <QStringList>

namespace classstats {

namespace {

// As much of a question as `stats` shows.
constexpr qsizetype questionShown = 30;
// The days that "the last 30" counts, today among them.
constexpr int daysCounted = 30;

// The database is taken from the given name or from the loaded settings, then opened. A settings
// error or an open error is handed back in the Result, and each command prints it with cli::fail.
store::Result<std::unique_ptr<store::QuestionStore>> opened(const std::optional<QString> &from)
{
    auto settings = store::ConnectionSettings::fileOrLoad(from);
    if (!settings.ok())
        return settings.error();
    return store::QuestionStore::open(settings.value());
}

// Learners who marked it for each who saw it; a dash when no one saw it.
QString wrongRate(const store::QuestionFigures &figures)
{
    // A question no learner saw gives a dash instead of dividing by zero. Otherwise the rate is
    // rounded to a whole percent: saw 3 and marked 1 give 33.3, printed as "33%".
    if (figures.saw == 0)
        return QStringLiteral("—");
    return QString::number(100.0 * double(figures.marked) / double(figures.saw), 'f', 0) + u'%';
}

QString dayShown(const std::optional<QDate> &day)
{
    // This gives an ISO date such as yyyy-MM-dd, or the same dash wrongRate uses when there is no
    // day.
    return day ? day->toString(Qt::ISODate) : QStringLiteral("—");
}

void startCsv(const QStringList &header)
{
    // The byte-order mark tells spreadsheet programs on Chinese systems that this is UTF-8.
    cli::out() << QChar(QChar::ByteOrderMark) << header.join(u',') << "\r\n";
}

} // namespace

QString learnerShown(const QString &learner)
{
    // An empty learner name stands for a file's one learner. The CSV quotes the shown name with
    // csvField, and the text table passes it through cli::printable.
    return learner.isEmpty() ? QStringLiteral("（本机）") : learner;
}

int learners(const Request &request)
{
    auto db = opened(request.from);
    if (!db.ok())
        return cli::fail(db.error());
    // The store gets the first day counted, today plus 1 − 30, that is 29 days back. Together with
    // today that spans the 30 days that daysCounted names.
    auto figures = db.value()->learnerFigures(QDate::currentDate().addDays(1 - daysCounted));
    if (!figures.ok())
        return cli::fail(figures.error());
    QTextStream &out = cli::out();
    // The CSV branch writes the header even when there are no learners. It ends with an explicit
    // flush, since its rows end in "\r\n" rather than Qt::endl.
    if (request.csv) {
        startCsv({ QStringLiteral("学员"), QStringLiteral("看过的题数"),
                   QStringLiteral("标错的题数"), QStringLiteral("最近练习日期"),
                   QStringLiteral("近30天练习天数") });
        for (const store::LearnerFigures &learner : std::as_const(figures.value()))
            out << reportcommands::csvField(learnerShown(learner.learner)) << u',' << learner.seen
                << u',' << learner.marked << u','
                << (learner.lastPractice ? learner.lastPractice->toString(Qt::ISODate) : QString())
                << u',' << learner.daysPractised << "\r\n";
        out.flush();
        return cli::Success;
    }
    if (figures.value().isEmpty()) {
        out << QStringLiteral("还没有学员，也没有谁的练习记录。") << Qt::endl;
        return cli::Success;
    }
    out << QStringLiteral("%1 名学员（看过：出过题的题数；标错：自己的标记次数不为 0 的题数）：")
               .arg(figures.value().size())
        << Qt::endl;
    out << QStringLiteral("  看过    标错    最近练习    近30天  学员") << Qt::endl;
    // leftJustified pads but never cuts, so a wider number pushes the later columns right. The
    // learner's name comes last because its width varies.
    for (const store::LearnerFigures &learner : std::as_const(figures.value()))
        out << "  " << QString::number(learner.seen).leftJustified(6) << "  "
            << QString::number(learner.marked).leftJustified(6) << "  "
            << dayShown(learner.lastPractice).leftJustified(10) << "  "
            << QStringLiteral("%1 天").arg(learner.daysPractised).leftJustified(6) << "  "
            << cli::printable(learnerShown(learner.learner)) << Qt::endl;
    return cli::Success;
}

int questions(const Request &request)
{
    auto db = opened(request.from);
    if (!db.ok())
        return cli::fail(db.error());
    // request.bank is passed on as it is. With no --bank the store receives nullopt, and the empty
    // result message below reads as covering every bank.
    auto figures = db.value()->questionFigures(request.bank);
    if (!figures.ok())
        return cli::fail(figures.error());
    QTextStream &out = cli::out();
    if (request.csv) {
        startCsv({ QStringLiteral("题号"), QStringLiteral("题库"), QStringLiteral("题目开头"),
                   QStringLiteral("看过人数"), QStringLiteral("标错人数"),
                   QStringLiteral("错误率") });
        // Each question is cut to its first 30 characters. Every text field, the rate among them,
        // goes through csvField, so commas or quotes in a question or bank name stay inside one
        // field.
        for (const store::QuestionFigures &question : std::as_const(figures.value()))
            out << question.number << u',' << reportcommands::csvField(question.bank) << u','
                << reportcommands::csvField(
                       notebook::firstCharacters(question.question, questionShown))
                << u',' << question.saw << u',' << question.marked << u','
                << reportcommands::csvField(wrongRate(question)) << "\r\n";
        out.flush();
        return cli::Success;
    }
    if (figures.value().isEmpty()) {
        // The bank name is made printable before quotedBank wraps it, so control characters in a
        // stored name cannot reach the terminal.
        out << (request.bank ? QStringLiteral("题库%1中还没有学员看过或标错的题。")
                                   .arg(store::quotedBank(cli::printable(*request.bank)))
                             : QStringLiteral("还没有学员看过或标错的题。"))
            << Qt::endl;
        return cli::Success;
    }
    out << QStringLiteral(
               "%1 道题有学员看过或标错，标错的人多的在前（错误率 = 标错人数 ÷ 看过人数）：")
               .arg(figures.value().size())
        << Qt::endl;
    out << QStringLiteral("  题号      看过  标错  错误率  题库  题目开头") << Qt::endl;
    // The question number is padded to 8 columns to fit long numbers. Bank and question text come
    // last and go through cli::printable, because they are stored text of any width.
    for (const store::QuestionFigures &question : std::as_const(figures.value()))
        out << "  " << QString::number(question.number).leftJustified(8) << "  "
            << QString::number(question.saw).leftJustified(4) << "  "
            << QString::number(question.marked).leftJustified(4) << "  "
            << wrongRate(question).leftJustified(6) << "  "
            << cli::printable(store::bankName(question.bank)) << "  "
            << cli::printable(notebook::firstCharacters(question.question, questionShown))
            << Qt::endl;
    return cli::Success;
}

} // namespace classstats
