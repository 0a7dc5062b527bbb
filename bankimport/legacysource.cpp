// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankimport/legacysource.h"

#include "bankimport/legacystream.h"

#include "legacy/readerstream.h"

#include <QDir>
#include <QFileInfo>

namespace {

constexpr char kReaderName[] = "quizbank-legacy-reader";

// name: the file as shown.
store::Error faultError(const QString &name, int fault, const QString &detail)
{
    // The detail names what the message already names, except for damage, where it says what
    // the reader found wrong.
    auto error = [&](const QString &message) {
        return store::Error::notADatabase(
            message,
            static_cast<legacy::Fault>(fault) == legacy::Fault::Damaged ? detail : QString());
    };
    switch (static_cast<legacy::Fault>(fault)) {
    case legacy::Fault::NotJet4:
        return error(QStringLiteral("“%1”不是 Access 2000 格式的题库文件（可能是更早或更新的 "
                                    "Access 版本，请先用 Access 另存为 2000 格式）。")
                         .arg(name));
    case legacy::Fault::Truncated:
        return error(QStringLiteral("“%1”不完整（文件被截断了），无法读取。").arg(name));
    case legacy::Fault::CannotOpen:
        return error(QStringLiteral("无法打开“%1”：文件已损坏。").arg(name));
    case legacy::Fault::NoTable:
        return error(QStringLiteral("“%1”中没有表“题”，不是题库文件。").arg(name));
    case legacy::Fault::MissingColumn:
        return error(QStringLiteral("“%1”的表“题”缺少列“%2”。").arg(name, detail));
    case legacy::Fault::WrongColumnType:
        return error(QStringLiteral("“%1”的表“题”中列“%2”的类型不对。").arg(name, detail));
    case legacy::Fault::Damaged:
        return error(QStringLiteral("“%1”已损坏，无法读取。").arg(name));
    }
    return ReaderProcess::unreadable(name, QStringLiteral("读取程序报告了未知的错误。"), detail);
}

} // namespace

LegacySource::Limits LegacySource::limitsFor(qint64 fileSize)
{
    const qint64 mib = fileSize >> 20;
    Limits limits;
    // The reader holds one page and one row at a time; the library's own tables grow with the
    // file's catalog, not with its rows.
    limits.addressSpaceBytes = qint64(512) << 20;
    limits.cpuSeconds = int(qMin<qint64>(20 + mib, 3600));
    limits.waitMs = (limits.cpuSeconds + 10) * 1000;
    return limits;
}

QString LegacySource::readerPath()
{
    return ReaderProcess::programPath(kReaderName);
}

LegacySource::LegacySource(const QString &path, const QString &program, const Limits &limits)
    : m_path(path)
    , m_program(program)
    , m_limits(limits)
{
}

LegacySource::LegacySource(const QString &path)
    : LegacySource(path, readerPath(), limitsFor(QFileInfo(path).size()))
{
}

store::Status LegacySource::read(const Sink &sink)
{
    const QString shown = QDir::toNativeSeparators(nameOr(m_path));
    if (m_program.isEmpty())
        return ReaderProcess::unreadable(shown,
                                         QStringLiteral("找不到读取旧题库文件的程序 %1（它应当与 "
                                                        "quizbank 安装在一起）。")
                                             .arg(QLatin1String(kReaderName)));
    const qint64 fileSize = QFileInfo(m_path).size();
    // A row takes some bytes of its page, and text cannot come out much longer than it went in
    // (compressed text doubles); anything beyond means the reader is looping.
    LegacyStreamParser parser(4 * fileSize + (qint64(1) << 20), fileSize / 8 + 16);

    auto handler = [&](const store::QuestionRow &row) {
        reportProgress(parser.rows(), parser.announcedRows());
        return sink(row);
    };
    // Read to the reader's end even after the end record: anything after it is a fault.
    const ReaderProcess::Result run
        = ReaderProcess::run(m_program, { m_path }, m_limits, [&](QByteArrayView chunk) {
              const LegacyStreamParser::State state = parser.feed(chunk, handler);
              return state != LegacyStreamParser::State::Stopped
                  && state != LegacyStreamParser::State::Malformed;
          });
    if (std::optional<store::Error> error = ReaderProcess::streamError(shown, run, parser))
        return *error;
    if (parser.state() == LegacyStreamParser::State::Stopped)
        return parser.stopped();
    if (parser.state() == LegacyStreamParser::State::Fault)
        return faultError(shown, parser.fault(), QString::fromStdString(parser.faultDetail()));
    reportProgress(parser.rows(), parser.rows());
    return store::Status();
}
