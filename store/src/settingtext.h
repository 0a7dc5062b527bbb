// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSettings>
#include <QString>

namespace store::detail {

// The text of `key` in the current group of `ini`, or `fallback` when the key is not there.
// QSettings reads a value with a comma outside quotes as a list of its parts, trimmed, and a list
// reads as no text at all: a list of hosts, or a file name or a password with a comma in it,
// would count as empty. Such a value is read again from its line of the file, whole, as written.
QString settingText(const QSettings &ini, const QString &key, const QString &fallback = QString());

} // namespace store::detail
