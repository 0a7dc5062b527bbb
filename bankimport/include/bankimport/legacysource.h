// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankimport/readerprocess.h"
#include "bankimport/rowsource.h"

#include <QString>

// Rows of table 题 of an old Access 2000 file, read by the reader process
// (quizbank-legacy-reader) under limits on time and memory. Whatever goes wrong in there (a
// crash, a hang, a stream that makes no sense) is reported as "file unreadable".
class LegacySource : public RowSource
{
public:
    using Limits = ReaderProcess::Limits;

    // The limits for a file of this size: generous for the largest real question files, small
    // enough that a looping reader is stopped in well under a minute for them.
    static Limits limitsFor(qint64 fileSize);

    // The reader program: beside quizbank while it runs from its build folder, or in the private
    // library folder it is installed to. Empty when it is in neither place.
    static QString readerPath();

    // program: the reader to start (readerPath() unless a test says otherwise).
    LegacySource(const QString &path, const QString &program, const Limits &limits);
    explicit LegacySource(const QString &path);

    store::Status read(const Sink &sink) override;

private:
    QString m_path;
    QString m_program;
    Limits m_limits;
};
