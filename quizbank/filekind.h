#pragma once

#include "store/status.h"

#include <QString>

// What a file to import is, told by its first bytes, never by its name. The one place that
// decides which reader gets a file.
enum class FileKind {
    Empty, // no bytes at all
    Access, // an Access (Jet or ACE) file: the old-file reader
    Sqlite, // a SQLite file: another of our question databases
    Text, // text: CSV or TSV
    Binary, // none of these
};

// NotFound when the file is not there, Failed when it cannot be read.
store::Result<FileKind> detectFileKind(const QString &path);
