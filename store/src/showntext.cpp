// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/showntext.h"

namespace store {

QString bankName(const QString &bank)
{
    return bank.isEmpty() ? kUnnamedBank.toString() : bank;
}

QString editorBankName(const QString &bank)
{
    return bank.isEmpty() ? kEditorUnnamedBank.toString() : bank;
}

QString quotedBank(const QString &bank)
{
    return bank.isEmpty() ? kUnnamedBank.toString() : QStringLiteral("“%1”").arg(bank);
}

// Cuts to at most `units` UTF-16 units, negative taken as 0, stepping back one so a surrogate pair
// is never split: "a😀" with units 2 gives "a".
QString leftWhole(const QString &text, qsizetype units)
{
    if (units < 0)
        units = 0;
    if (text.size() <= units)
        return text;
    if (units > 0 && text.at(units - 1).isHighSurrogate())
        --units;
    return text.left(units);
}

} // namespace store
