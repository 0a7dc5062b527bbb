// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/importsource.h"

#include "bankimport/csvsource.h"
#include "bankimport/legacysource.h"
#include "bankimport/sqlitesource.h"
#include "bankimport/workbooksource.h"

store::Result<std::unique_ptr<RowSource>> rowSourceFor(const InputFile &input,
                                                       const ImportOptions &options)
{
    const QString name = input.shownName();
    const FileKind kind = input.kind();
    // Access and SQLite rows each carry their own bank, so `--bank` is refused for them.
    if (options.bank && kind != FileKind::Text && kind != FileKind::Workbook)
        return store::Error::failed(
            QStringLiteral("--bank 只用于 CSV、TSV 文件和工作簿；“%1”中的题目已有各自的题库。")
                .arg(name));
    if (options.sheet && kind != FileKind::Workbook)
        return store::Error::failed(
            QStringLiteral("--sheet 只用于工作簿（.xlsx、.ods、.xls）；“%1”不是工作簿。")
                .arg(name));
    std::unique_ptr<RowSource> source;
    // `Empty` and `Binary` are rejected here, before any reader is made; every other kind builds
    // its reader from the options that apply to it.
    switch (kind) {
    case FileKind::Empty:
        return store::Error::failed(QStringLiteral("“%1”是空文件，没有可导入的题目。").arg(name));
    case FileKind::Binary:
        return store::Error::failed(
            QStringLiteral("无法识别“%1”：它既不是 Access 题库文件，也不是题库数据库，"
                           "也不是工作簿（.xlsx、.ods、.xls），也不是 CSV 或 TSV 文本文件。")
                .arg(name));
    case FileKind::Access:
        source.reset(new LegacySource(input.path()));
        break;
    case FileKind::Sqlite:
        source.reset(new SqliteSource(input.path()));
        break;
    case FileKind::Workbook:
        source.reset(new WorkbookSource(
            input.path(),
            WorkbookSource::Options { options.sheet, options.bank, options.renumber }));
        break;
    case FileKind::Text:
        source.reset(new CsvSource(
            input.path(), CsvSource::Options { options.encoding, options.bank, options.renumber }));
        break;
    }
    // A kind no case handled leaves `source` null, which gets this general message.
    if (!source)
        return store::Error::failed(QStringLiteral("无法识别“%1”。").arg(name));
    // The reader is given the user's name for the file, so messages never show the path of a
    // temporary copy.
    source->setName(name);
    return source;
}
