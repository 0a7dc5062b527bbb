// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/status.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryFile;

// What a file to import is, told by its first bytes, never by its name. The one place that
// decides which reader gets a file.
enum class FileKind {
    Empty, // no bytes at all
    Access, // an Access (Jet or ACE) file: the old-file reader
    Sqlite, // a SQLite file: another of our question databases
    Workbook, // a zip or compound file: an .xlsx, .ods or .xls workbook (the workbook reader
              // tells which, or that it is none)
    Text, // text: CSV or TSV
    Binary, // none of these
};

// textGiven: the user named the text's encoding, so zero bytes (UTF-16 without a byte-order
// mark) do not make it binary.
FileKind fileKindOf(const QByteArray &head, bool textGiven = false);

// The file an import reads, opened once. A pipe, a FIFO or standard input can be read only once
// and may keep the import waiting for its writer: it is copied whole into a temporary file
// first, before any database is opened, and every reader then reads the copy. A regular file is
// read where it lies.
class InputFile
{
public:
    ~InputFile();

    // name: a path, or "-" for standard input. NotFound when the file is not there, Failed when
    // it cannot be read.
    static store::Result<std::unique_ptr<InputFile>> open(const QString &name,
                                                          bool textGiven = false);

    FileKind kind() const { return m_kind; }
    // Where the readers find the bytes: the file itself, or the copy.
    QString path() const { return m_path; }
    // The name messages give it: the user's own.
    QString shownName() const { return m_shown; }

private:
    InputFile() = default;

    FileKind m_kind = FileKind::Empty;
    QString m_path;
    QString m_shown;
    std::unique_ptr<QTemporaryFile> m_copy;
};
