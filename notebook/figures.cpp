// SPDX-License-Identifier: GPL-3.0-or-later
#include "notebook/figures.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>

namespace notebook {

namespace {

// Every bank counted, in pinyin order, and where each is in it.
void placeBanks(Figures &figures, const QList<store::BankCount> &counts,
                QHash<QString, qsizetype> &place)
{
    // Chinese collation in the China locale gives the pinyin order that the banks are shown in.
    QCollator collator { QLocale(QLocale::Chinese, QLocale::China) };
    for (const store::BankCount &count : counts)
        figures.banks.append({ count.bank, count.questions, 0, 0, {} });
    std::sort(figures.banks.begin(), figures.banks.end(),
              [&](const BankFigures &a, const BankFigures &b) {
                  // Names the collator calls equal fall back to plain code-unit order, so the
                  // order does not depend on the sort.
                  if (const int order = collator.compare(a.bank, b.bank); order != 0)
                      return order < 0;
                  return a.bank < b.bank;
              });
    // Filled only after sorting, so each name maps to its final index in figures.banks.
    for (qsizetype i = 0; i < figures.banks.size(); ++i)
        place.insert(figures.banks.at(i).bank, i);
}

// Relies on figures.wrong being in its final order already: each bank keeps the first
// mostOftenShown of its questions as they come.
void nameMostOften(Figures &figures)
{
    for (const WrongQuestion &question : std::as_const(figures.wrong)) {
        BankFigures &figure = figures.banks[question.bank];
        if (figure.mostOften.size() < mostOftenShown)
            figure.mostOften.append(question);
    }
}

} // namespace

store::Result<Figures> gather(store::QuestionStore &db, const std::optional<QString> &bank)
{
    auto counts = db.countQuestions(bank);
    if (!counts.ok())
        return counts.error();
    auto rows = db.listMarkedRows(bank);
    if (!rows.ok())
        return rows.error();

    Figures figures;
    QHash<QString, qsizetype> place;
    placeBanks(figures, counts.value(), place);

    figures.wrong.reserve(rows.value().size());
    for (store::QuestionRow &row : rows.value()) {
        WrongQuestion question { std::move(row), std::nullopt, 0 };
        bool ok = false;
        // A count that is not a whole number, such as "x", leaves times empty; the question is
        // still marked.
        const qint64 times = store::orEmpty(question.row.count).toLongLong(&ok);
        if (ok)
            question.times = times;
        // A row added between the two reads belongs to a bank the counts may not know yet.
        const QString name = store::orEmpty(question.row.bank);
        // A row whose bank is not among the counted banks is dropped from the figures entirely.
        auto at = place.constFind(name);
        if (at == place.constEnd())
            continue;
        question.bank = *at;
        BankFigures &figure = figures.banks[*at];
        ++figure.marked;
        // Only counts above zero add to marks: counts 3, 0 and "x" give marked 3 and marks 3.
        if (question.times && *question.times > 0)
            figure.marks += *question.times;
        figures.wrong.append(std::move(question));
    }

    // Numeric counts come first, largest first; non-numeric counts follow. Ties go by bank place,
    // then by question number. For example, (5, bank 1) sorts before (5, bank 2), which sorts
    // before ("x", bank 0).
    std::stable_sort(figures.wrong.begin(), figures.wrong.end(),
                     [&](const WrongQuestion &a, const WrongQuestion &b) {
                         if (a.times.has_value() != b.times.has_value())
                             return a.times.has_value();
                         if (a.times && *a.times != *b.times)
                             return *a.times > *b.times;
                         if (a.bank != b.bank)
                             return a.bank < b.bank;
                         return a.row.number < b.row.number;
                     });
    nameMostOften(figures);
    return figures;
}

store::Result<Figures> gatherClass(store::QuestionStore &db, const std::optional<QString> &bank)
{
    // Figures are read before the counts, so a bank created in between can be missing from place;
    // its questions are skipped.
    auto marks = db.questionFigures(bank);
    if (!marks.ok())
        return marks.error();
    auto counts = db.countQuestions(bank);
    if (!counts.ok())
        return counts.error();

    Figures figures;
    figures.byClass = true;
    QHash<QString, qsizetype> place;
    placeBanks(figures, counts.value(), place);
    for (const store::QuestionFigures &question : std::as_const(marks.value())) {
        if (question.marked == 0)
            continue;
        // One store read per marked question. The loop keeps the order of questionFigures() and
        // does not sort.
        auto row = db.FetchQuestion(question.number);
        if (!row.ok())
            return row.error();
        // Deleted since the figures were read.
        if (!row.value())
            continue;
        auto at = place.constFind(store::orEmpty(row.value()->bank));
        if (at == place.constEnd())
            continue;
        BankFigures &figure = figures.banks[*at];
        ++figure.marked;
        figure.marks += question.marked;
        // times holds the number of learners who marked the question, not one learner's count.
        figures.wrong.append({ std::move(*row.value()), question.marked, *at });
    }
    nameMostOften(figures);
    return figures;
}

bool reaches(const WrongQuestion &question, qint64 minCount)
{
    // A bar of 1 or less lets every marked question through, even one without a numeric count.
    // With a bar of 3, counts 2 and "x" both fail.
    if (minCount <= 1)
        return true;
    return question.times && *question.times >= minCount;
}

QString firstCharacters(const QString &text, qsizetype length)
{
    QString shown;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size() && characters < length; ++i, ++characters) {
        QChar c = text.at(i);
        // A surrogate pair is copied whole and counts as one character; a lone surrogate is copied
        // as one character. For "a😀b" with length 2, the result is "a😀".
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            shown.append(c);
            shown.append(text.at(++i));
            continue;
        }
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = u' ';
        shown.append(c);
    }
    return shown;
}

} // namespace notebook
