// SPDX-License-Identifier: GPL-3.0-or-later
#include "legacysource.h"

#include "legacystream.h"

#include "legacy/readerstream.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>

namespace {

constexpr char kReaderName[] = "quizbank-legacy-reader";

store::Error unreadable(const QString &path, const QString &why, const QString &detail = {})
{
    return store::Error::notADatabase(
        QStringLiteral("无法读取“%1”：%2").arg(QDir::toNativeSeparators(path), why), detail);
}

store::Error faultError(const QString &path, int fault, const QString &detail)
{
    const QString name = QDir::toNativeSeparators(path);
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
    return unreadable(path, QStringLiteral("读取程序报告了未知的错误。"), detail);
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
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString &candidate :
         { here.filePath(QLatin1String(kReaderName)),
           here.filePath(QStringLiteral("../lib/quizbank/") + QLatin1String(kReaderName)) }) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return info.absoluteFilePath();
    }
    return QString();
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
    const QString shown = nameOr(m_path);
    if (m_program.isEmpty())
        return unreadable(shown,
                          QStringLiteral("找不到读取旧题库文件的程序 %1（它应当与 quizbank "
                                         "安装在一起）。")
                              .arg(QLatin1String(kReaderName)));
    const qint64 fileSize = QFileInfo(m_path).size();
    // A row takes some bytes of its page, and text cannot come out much longer than it went in
    // (compressed text doubles); anything beyond means the reader is looping.
    LegacyStreamParser parser(4 * fileSize + (qint64(1) << 20), fileSize / 8 + 16);

    QProcess process;
    process.setProgram(m_program);
    process.setArguments({ m_path });
    process.setStandardInputFile(QProcess::nullDevice());
    // The library prints warnings of its own on damaged files, possibly without end.
    process.setStandardErrorFile(QProcess::nullDevice());
    const Limits limits = m_limits;
    process.setChildProcessModifier([limits] {
        // Between fork and exec: only async-signal-safe calls.
        const rlimit memory { rlim_t(limits.addressSpaceBytes), rlim_t(limits.addressSpaceBytes) };
        setrlimit(RLIMIT_AS, &memory);
        const rlimit cpu { rlim_t(limits.cpuSeconds), rlim_t(limits.cpuSeconds) };
        setrlimit(RLIMIT_CPU, &cpu);
        const rlimit none { 0, 0 };
        setrlimit(RLIMIT_CORE, &none); // a crash on a damaged file leaves no core file behind
        setrlimit(RLIMIT_FSIZE, &none); // it reads; it has nothing to write to a file
    });
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(10000))
        return unreadable(shown, QStringLiteral("读取程序无法启动。"), process.errorString());

    // Only the time spent waiting for the reader counts against it, not the time the rows take to
    // be written into the database.
    qint64 waitedMs = 0;
    auto killReader = [&process] {
        process.kill();
        process.waitForFinished(5000);
    };
    auto handler = [&](const store::QuestionRow &row) {
        reportProgress(parser.rows(), parser.announcedRows());
        return sink(row);
    };
    while (parser.state() == LegacyStreamParser::State::Reading) {
        if (process.bytesAvailable() == 0) {
            if (process.state() == QProcess::NotRunning)
                break;
            const qint64 left = limits.waitMs - waitedMs;
            if (left <= 0) {
                killReader();
                return unreadable(shown, QStringLiteral("读取超时（文件可能已损坏）。"));
            }
            const int step = int(qMin<qint64>(left, 1000));
            QElapsedTimer waited;
            waited.start();
            if (!process.waitForReadyRead(step) && waited.elapsed() < step
                && process.state() != QProcess::NotRunning) {
                // Output closed but the reader still runs: nothing more can arrive to pile up,
                // so wait for its end instead of spinning.
                process.waitForFinished(step);
            }
            waitedMs += qMax<qint64>(waited.elapsed(), 1);
            continue;
        }
        const QByteArray chunk = process.read(1 << 16);
        parser.feed(chunk, handler);
    }
    const LegacyStreamParser::State state = parser.state();
    if (state == LegacyStreamParser::State::Stopped) {
        killReader();
        return parser.stopped();
    }
    if (state == LegacyStreamParser::State::Malformed) {
        killReader();
        return unreadable(shown, QStringLiteral("读取程序的输出有误（文件可能已损坏）。"),
                          parser.problem());
    }
    // The stream is complete (or broke off); the reader must also end well.
    if (process.state() != QProcess::NotRunning) {
        const qint64 left = qMax<qint64>(limits.waitMs - waitedMs, 1000);
        if (!process.waitForFinished(int(qMin<qint64>(left, 10000)))) {
            killReader();
            return unreadable(shown, QStringLiteral("读取超时（文件可能已损坏）。"));
        }
    }
    // Anything still buffered after the end record is a fault of the stream.
    if (const QByteArray rest = process.readAll(); !rest.isEmpty())
        parser.feed(rest, handler);
    if (process.exitStatus() != QProcess::NormalExit)
        return unreadable(shown, QStringLiteral("文件已损坏（读取程序异常退出）。"),
                          process.errorString());
    if (process.exitCode() != 0)
        return unreadable(
            shown,
            QStringLiteral("文件已损坏（读取程序以状态 %1 退出）。").arg(process.exitCode()));
    switch (parser.state()) {
    case LegacyStreamParser::State::Finished:
        reportProgress(parser.rows(), parser.rows());
        return store::Status();
    case LegacyStreamParser::State::Fault:
        return faultError(shown, parser.fault(), parser.faultDetail());
    case LegacyStreamParser::State::Stopped:
        return parser.stopped();
    case LegacyStreamParser::State::Malformed:
        return unreadable(shown, QStringLiteral("读取程序的输出有误（文件可能已损坏）。"),
                          parser.problem());
    case LegacyStreamParser::State::Reading:
        break;
    }
    return unreadable(shown, QStringLiteral("读取程序的输出不完整（文件可能已损坏）。"));
}
