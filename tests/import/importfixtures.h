// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"

#include <QByteArray>
#include <QList>
#include <QString>

// What the import tests share: the old Access test files and their rows.
namespace importtest {

// A file of the shared test folder (its README lists every row).
QString fixture(const QString &name);
QByteArray fixtureBytes(const QString &name);

// The eight rows of questions-jet4.mdb and questions-jet4-password.mdb, as the README lists them.
QList<store::QuestionRow> legacyRows();

// Writes `bytes` to `path`; false on error.
bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace importtest
