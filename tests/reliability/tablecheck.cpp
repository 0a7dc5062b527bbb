// SPDX-License-Identifier: GPL-3.0-or-later
#include "tablecheck.h"

#include "store/questionstore.h"

namespace reliability {

TableState readTable(const store::ConnectionSettings &settings, bool numbersFollowHandles)
{
    // The first failed step fills `problem` and returns at once, so `rows` is complete only when
    // `problem` stays empty.
    TableState state;
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok()) {
        state.problem = QStringLiteral("open: ") + opened.error().text();
        return state;
    }
    store::QuestionStore &db = *opened.value();
    if (const store::Status intact = db.checkIntegrity(); !intact.ok()) {
        state.problem = QStringLiteral("integrity: ") + intact.error().text();
        return state;
    }
    auto banks = db.ListBankNames();
    if (!banks.ok()) {
        state.problem = QStringLiteral("bank names: ") + banks.error().text();
        return state;
    }
    qsizetype inBanks = 0;
    for (const QString &bank : banks.value()) {
        // Both scopes are read so that a failure in either is reported; only the All scope adds to
        // the total.
        for (const store::Scope scope : { store::Scope::All, store::Scope::Marked }) {
            auto numbers = db.ListQuestionNumbers(bank, scope);
            if (!numbers.ok()) {
                state.problem
                    = QStringLiteral("numbers of %1: ").arg(bank) + numbers.error().text();
                return state;
            }
            if (scope == store::Scope::All)
                inBanks += numbers.value().size();
        }
    }
    auto rows = db.ListAllRows();
    if (!rows.ok()) {
        state.problem = QStringLiteral("all rows: ") + rows.error().text();
        return state;
    }
    // The bank lists must account for exactly as many rows as the table holds. Five rows with one
    // of them in no bank's list gives "the banks hold 4 rows, the table 5".
    if (inBanks != rows.value().size()) {
        state.problem = QStringLiteral("the banks hold %1 rows, the table %2")
                            .arg(inBanks)
                            .arg(rows.value().size());
        return state;
    }
    for (const store::QuestionRow &row : rows.value()) {
        const int handle = handleOf(row.question);
        // A question without a handle, or a handle already seen, marks the row as foreign or
        // duplicated.
        if (handle < 0 || state.rows.contains(handle)) {
            state.problem = QStringLiteral("row %1 is no row of the test").arg(row.number);
            return state;
        }
        // With the flag set, the row with handle 4 must have number 5.
        if (numbersFollowHandles && row.number != handle + 1) {
            state.problem = QStringLiteral("row #%1 has number %2").arg(handle).arg(row.number);
            return state;
        }
        state.rows.insert(handle, modelOf(row));
    }
    return state;
}

QString differences(const Model &expected, const Model &actual)
{
    QStringList found;
    // Rows the model expects are reported as missing or differing, and rows found only in the
    // table as unexpected.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!actual.contains(it.key()))
            found << QStringLiteral("#%1 missing").arg(it.key());
        else if (actual.value(it.key()) != it.value())
            found << QStringLiteral("#%1 differs").arg(it.key());
    }
    for (auto it = actual.cbegin(); it != actual.cend(); ++it) {
        if (!expected.contains(it.key()))
            found << QStringLiteral("#%1 unexpected").arg(it.key());
    }
    // Only the first eight findings are kept, followed by "...", and "none" means the models are
    // equal.
    if (found.size() > 8)
        found = found.mid(0, 8) << QStringLiteral("...");
    return found.isEmpty() ? QStringLiteral("none") : found.join(QStringLiteral(", "));
}

} // namespace reliability
