// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfercommands.h"

#include "backupcommands.h"
#include "cli.h"
#include "progressdisplay.h"
#include "recordexport.h"

#include "bankimport/exporter.h"
#include "bankimport/filekind.h"
#include "bankimport/importer.h"
#include "bankimport/importsource.h"
#include "bankimport/textdecoder.h"
#include "bankimport/workbookwriter.h"

#include "store/questionstore.h"
#include "store/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace transfercommands {

namespace {

// Paths in messages use the platform's own separators, so on Windows "C:/q/bank.db" is shown as
// "C:\q\bank.db".
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Where a file would be, with its folder's symbolic links resolved: the file itself need not
// exist yet.
QString resolvedPath(const QString &path)
{
    // Follows at most 40 links, so a chain of links ends even when it loops. The name it stops at
    // is then placed in its folder's canonical path.
    QFileInfo info(path);
    // A link, even one that points nowhere yet, is written through to its target.
    for (int hops = 0; info.isSymLink() && hops < 40; ++hops)
        info.setFile(info.symLinkTarget());
    // canonicalPath() is empty when the folder does not exist. The plain absolute path is used
    // then, so a path into a missing folder can still be compared.
    const QString folder = info.absoluteDir().canonicalPath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

// Whether writing `output` would write over the database file or one of SQLite's files beside
// it, whose content the database's own closing then throws away or the database depends on.
bool isPartOfDatabase(const QString &output, const store::ConnectionSettings &database)
{
    // The paths are compared as text, so the output is brought into the same resolved form as the
    // database names below.
    const QString target = resolvedPath(output);
    // SQLite keeps its files beside the file a link leads to, and beside the name given.
    for (const QString &base :
         { resolvedPath(database.fileName), QFileInfo(database.fileName).absoluteFilePath() }) {
        // Each base gets its own copy of the settings with only the file name changed, so
        // filesOf() lists the files SQLite keeps beside that name.
        store::ConnectionSettings at = database;
        at.fileName = base;
        if (store::QuestionStore::filesOf(at).contains(target))
            return true;
    }
    return false;
}

// Takes away the database a failed import made. Should that fail too, the user must know that
// the file is still there.
void takeBack(const store::ConnectionSettings &settings)
{
    // Only the error is reported here; the caller still goes on to say why the import failed.
    if (store::Status s = store::QuestionStore::destroy(settings); !s.ok())
        cli::fail(s.error());
}

} // namespace

// The steps run in this order. The input is read and its rows prepared. The target's settings are
// loaded. A missing file database is made, or an existing one is backed up. The rows are imported,
// and the counts and notes are printed. Each failure returns before the next step.
int importFile(const ImportRequest &request)
{
    // Before any database is opened: a pipe is read to its end here, however long its writer
    // takes, and nobody is kept from the target meanwhile.
    auto input = InputFile::open(request.file, !request.encoding.isEmpty());
    if (!input.ok())
        return cli::fail(input.error());
    // The row source is built before any settings or database are touched, so input whose rows
    // cannot be read fails while no database has been made yet.
    auto source = rowSourceFor(
        *input.value(),
        ImportOptions { request.bank, request.sheet, request.encoding, request.renumber });
    if (!source.ok())
        return cli::fail(source.error());
    auto settings = store::ConnectionSettings::fileOrLoad(request.into);
    if (!settings.ok())
        return cli::fail(settings.error());
    const bool onServer = settings.value().backend == store::ConnectionSettings::Backend::Postgres;
    // For Postgres the messages name the connection through describe(); for SQLite they show the
    // file path.
    const QString target
        = onServer ? settings.value().describe() : shown(settings.value().fileName);

    // A learner carrying an old file over has no new database yet: make it, and take it away
    // again if the import fails, so that a failed import leaves nothing behind. A server's
    // database is made with `quizbank init`.
    bool created = false;
    if (!onServer) {
        const QFileInfo targetInfo(settings.value().fileName);
        // The check runs only when the target exists, and it compares canonical paths. The same
        // file reached through a link or a relative path is still refused.
        if (targetInfo.exists()
            && targetInfo.canonicalFilePath() == QFileInfo(request.file).canonicalFilePath())
            return cli::fail(store::Error::failed(
                QStringLiteral("“%1”就是要导入的题库本身，不能把它导入它自己。").arg(target)));
        if (!targetInfo.exists()) {
            // Only a file that does not exist yet is created. `created` marks it as this run's
            // own, and that is the only case in which it is destroyed again on failure.
            if (store::Status s = store::QuestionStore::create(settings.value()); !s.ok())
                return cli::fail(s.error());
            created = true;
        } else {
            // An existing SQLite file is backed up before rows go into it; a server database gets
            // no backup here.
            backupcommands::backupBeforeChange(settings.value());
        }
    }
    // Starts as an error and is replaced by the importer's result. It is declared outside the
    // block so it outlives the store.
    store::Result<Importer::Counts> counts = store::Error();
    {
        // The store opened here is closed when this block ends, before takeBack() below removes a
        // database this run made.
        auto opened = store::QuestionStore::open(settings.value());
        if (!opened.ok()) {
            if (created)
                takeBack(settings.value());
            return cli::fail(opened.error());
        }
        // Progress goes to stderr, so stdout carries only the result lines.
        ProgressDisplay progress(stderr);
        Importer importer(*opened.value(), request.renumber);
        counts = importer.run(*source.value(), [&progress](qint64 done, qint64 total, qint64 rows) {
            progress.update(done, total, rows);
        });
        progress.finish();
    }
    if (!counts.ok()) {
        if (created)
            takeBack(settings.value());
        // The return value of cli::fail is not used, because a second line follows. It says that
        // nothing was imported and, for an existing database, that the database is unchanged.
        cli::fail(counts.error());
        if (created)
            cli::err() << QStringLiteral("quizbank: 没有导入任何题目。") << Qt::endl;
        else
            cli::err()
                << QStringLiteral("quizbank: 没有导入任何题目，题库“%1”没有改动。").arg(target)
                << Qt::endl;
        return cli::Failure;
    }
    if (created)
        cli::out() << QStringLiteral("已新建题库“%1”。").arg(target) << Qt::endl;
    const Importer::Counts &c = counts.value();
    cli::out() << QStringLiteral("已从“%1”导入 %2 道题到“%3”，跳过 %4 道已有的题。")
                      .arg(input.value()->shownName())
                      .arg(c.imported)
                      .arg(target)
                      .arg(c.skipped)
               << Qt::endl;
    // Notes the row source gathered while reading are printed after the counts, one per line.
    for (const QString &note : source.value()->notes())
        cli::out() << note << Qt::endl;
    return cli::Success;
}

// An existing file is refused before the settings are even loaded, and a database file is refused
// before the database is opened.
int exportFile(const ExportRequest &request)
{
    if (QFileInfo::exists(request.file))
        return cli::fail(store::Error::failed(
            QStringLiteral("“%1”已存在；导出不会覆盖已有的文件，请换一个文件名。")
                .arg(shown(request.file))));
    auto settings = store::ConnectionSettings::fileOrLoad(request.from);
    if (!settings.ok())
        return cli::fail(settings.error());
    // Only SQLite settings name files the output could coincide with; for Postgres this check is
    // skipped.
    if (settings.value().backend == store::ConnectionSettings::Backend::Sqlite
        && isPartOfDatabase(request.file, settings.value()))
        return cli::fail(store::Error::failed(
            QStringLiteral(
                "“%1”是题库“%2”本身或它旁边的日志文件；导出不能写到那里，请换一个文件名。")
                .arg(shown(request.file), shown(settings.value().fileName))));
    auto opened = store::QuestionStore::open(settings.value());
    if (!opened.ok())
        return cli::fail(opened.error());
    // With --records the showings are exported instead of the questions, and bank and format play
    // no part; runExport refuses those options together.
    if (request.records) {
        const store::Result<qint64> showings = exportShowings(*opened.value(), request.file);
        if (!showings.ok())
            return cli::fail(showings.error());
        cli::out() << QStringLiteral("已把 %1 条练习记录导出到“%2”。")
                          .arg(showings.value())
                          .arg(shown(request.file))
                   << Qt::endl;
        return cli::Success;
    }
    std::unique_ptr<ExportWriter> writer;
    // Xlsx gets the workbook writer. Csv and Tsv both use CsvWriter and differ only in the format
    // passed to it.
    if (request.format == ExportRequest::Format::Xlsx)
        writer = std::make_unique<WorkbookWriter>(request.file);
    else
        writer = std::make_unique<CsvWriter>(request.file,
                                             request.format == ExportRequest::Format::Tsv
                                                 ? CsvWriter::Format::Tsv
                                                 : CsvWriter::Format::Csv);
    // When a bank is given, only its rows are written; the count returned is the one the message
    // reports.
    const store::Result<qint64> written = exportRows(*opened.value(), request.bank, *writer);
    if (!written.ok())
        return cli::fail(written.error());
    cli::out()
        << QStringLiteral("已把 %1 道题导出到“%2”。").arg(written.value()).arg(shown(request.file))
        << Qt::endl;
    return cli::Success;
}

int runImport(const commandtable::Call &call)
{
    ImportRequest request;
    request.file = call.args.first();
    request.into = call.value(QStringLiteral("into"));
    request.bank = call.value(QStringLiteral("bank"));
    request.sheet = call.value(QStringLiteral("sheet"));
    request.renumber = call.isSet(QStringLiteral("renumber"));
    // An unknown encoding name is a usage error here, before any file is opened. Without the
    // option, `encoding` stays empty and importFile asks InputFile to detect the encoding.
    if (const auto encoding = call.value(QStringLiteral("encoding"))) {
        const auto name = TextDecoder::encodingForName(*encoding);
        if (!name)
            return cli::usage(QStringLiteral("不认识的编码“%1”（可用 "
                                             "utf-8、utf-16、utf-16le、utf-16be、gb18030、gbk）。")
                                  .arg(*encoding));
        request.encoding = *name;
    }
    return importFile(request);
}

int runExport(const commandtable::Call &call)
{
    ExportRequest request;
    request.file = call.args.first();
    request.from = call.value(QStringLiteral("from"));
    request.bank = call.value(QStringLiteral("bank"));
    request.records = call.isSet(QStringLiteral("records"));
    // --records takes neither a bank nor a format, so giving either with it is a usage error.
    if (request.records && (request.bank || call.isSet(QStringLiteral("format"))))
        return cli::usage(QStringLiteral("--records 不能和 --bank、--format 一起用。"));
    using Format = ExportRequest::Format;
    // An explicit --format wins and is matched case-insensitively. Otherwise the file's extension
    // decides, and anything else stays Csv. For example, "Drill.TSV" becomes Tsv, "--format XLSX"
    // becomes Xlsx, and "drill.txt" stays Csv.
    if (const auto format = call.value(QStringLiteral("format"))) {
        const QString value = format->toLower();
        if (value == QStringLiteral("csv"))
            request.format = Format::Csv;
        else if (value == QStringLiteral("tsv"))
            request.format = Format::Tsv;
        else if (value == QStringLiteral("xlsx"))
            request.format = Format::Xlsx;
        else
            return cli::usage(
                QStringLiteral("不认识的格式“%1”（可用 csv、tsv 或 xlsx）。").arg(*format));
    } else if (request.file.endsWith(QStringLiteral(".tsv"), Qt::CaseInsensitive)) {
        request.format = Format::Tsv;
    } else if (request.file.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
        request.format = Format::Xlsx;
    }
    return exportFile(request);
}

} // namespace transfercommands
