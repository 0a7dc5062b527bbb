// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

namespace store {

// The bank of the empty name has no name to show. The editor has always called it "（无名称）",
// in its bank list, its menus, its messages and its undo steps, as the user's guide says; the
// command line, the practice window, the notebook and the store's own messages call it
// "（无题库名）". Each stays where its users know it.
inline constexpr QStringView kUnnamedBank = u"（无题库名）";
inline constexpr QStringView kEditorUnnamedBank = u"（无名称）";

// The bank's name as it is, or kUnnamedBank.
QString bankName(const QString &bank);

// The bank's name as the editor shows it: as it is, or kEditorUnnamedBank.
QString editorBankName(const QString &bank);

// The bank as messages name it: its name in quotes, or kUnnamedBank, which has none to quote.
QString quotedBank(const QString &bank);

// The first `units` UTF-16 units of `text`, one fewer where the last of them would be the first
// half of a character outside the BMP: a cut never leaves half a character behind.
QString leftWhole(const QString &text, qsizetype units);

} // namespace store
