// quizbank: the command-line companion of the two windows. It does what they do not: create a
// database, fill a demo bank, check a database.

#include "demobank.h"

#include "store/questionstore.h"
#include "store/settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

enum ExitCode { Success = 0, Failure = 1, Usage = 2 };

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const store::Error &error)
{
    err() << "quizbank: " << error.message << Qt::endl;
    if (!error.detail.isEmpty())
        err() << "  " << error.detail << Qt::endl;
    return Failure;
}

// The database the command works on: the FILE argument when given, else the settings'.
store::Result<store::ConnectionSettings> target(const QStringList &args)
{
    if (!args.isEmpty()) {
        store::ConnectionSettings settings;
        settings.fileName = args.first();
        return settings;
    }
    return store::ConnectionSettings::load();
}

int init(const store::ConnectionSettings &settings)
{
    const store::Status created = store::QuestionStore::create(settings);
    if (!created.ok())
        return fail(created.error());
    out() << QStringLiteral("已建立空题库“%1”。").arg(settings.fileName) << Qt::endl;
    return Success;
}

int demo(const store::ConnectionSettings &settings)
{
    const store::Status created = store::QuestionStore::create(settings);
    if (!created.ok())
        return fail(created.error());
    auto opened = store::QuestionStore::open(settings);
    store::Status filled = opened.status();
    if (filled.ok()) {
        store::QuestionStore &db = *opened.value();
        filled = db.inTransaction([&db] {
            for (const DemoQuestion &q : demoQuestions()) {
                auto number = db.AddRow(QString::fromUtf8(q.bank), QString::fromUtf8(q.question),
                                        QString::fromUtf8(q.answer));
                if (!number.ok())
                    return number.status();
                if (q.note) {
                    if (store::Status s = db.WriteNote(number.value(), QString::fromUtf8(q.note));
                        !s.ok())
                        return s;
                }
                if (store::Status s = db.WriteCount(number.value(), QString::fromUtf8(q.count));
                    !s.ok())
                    return s;
            }
            return store::Status();
        });
    }
    if (!filled.ok()) {
        // A half-filled demo would only confuse: leave nothing behind.
        opened = store::Error();
        QFile::remove(settings.fileName);
        QFile::remove(settings.fileName + QStringLiteral("-wal"));
        QFile::remove(settings.fileName + QStringLiteral("-shm"));
        return fail(filled.error());
    }
    out() << QStringLiteral("已建立示例题库“%1”，共 %2 道题。")
                 .arg(settings.fileName)
                 .arg(demoQuestions().size())
          << Qt::endl;
    return Success;
}

int check(const store::ConnectionSettings &settings)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return fail(opened.error());
    store::QuestionStore &db = *opened.value();
    if (const store::Status intact = db.checkIntegrity(); !intact.ok())
        return fail(intact.error());
    auto banks = db.ListBankNames();
    if (!banks.ok())
        return fail(banks.error());
    out() << QStringLiteral("题库文件“%1”完好。").arg(db.location()) << Qt::endl;
    qsizetype total = 0;
    for (const QString &bank : banks.value()) {
        auto numbers = db.ListQuestionNumbers(bank, store::Scope::All);
        if (!numbers.ok())
            return fail(numbers.error());
        total += numbers.value().size();
        out() << QStringLiteral("  %1\t%2 道题")
                     .arg(bank.isEmpty() ? QStringLiteral("（无题库名）") : bank)
                     .arg(numbers.value().size())
              << Qt::endl;
    }
    out() << QStringLiteral("共 %1 个题库，%2 道题。").arg(banks.value().size()).arg(total)
          << Qt::endl;
    return Success;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quizbank"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUIZBANK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("题库命令行工具。\n\n"
                       "命令：\n"
                       "  init [FILE]   新建一个空题库（文件已存在时不改动它）\n"
                       "  demo [FILE]   新建一个带示例题目的题库\n"
                       "  check [FILE]  检查题库文件，列出每个题库的题数\n\n"
                       "不给 FILE 时使用设置文件 quizbank.ini 中的题库文件（默认为 db.DLL）。"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("init、demo 或 check"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("题库文件"),
                                 QStringLiteral("[FILE]"));

    if (!parser.parse(app.arguments())) {
        err() << "quizbank: " << parser.errorText() << Qt::endl;
        return Usage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out() << parser.helpText();
        return Success;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        out() << "quizbank " << QCoreApplication::applicationVersion() << Qt::endl;
        return Success;
    }

    QStringList args = parser.positionalArguments();
    if (args.isEmpty()) {
        err() << QStringLiteral("quizbank: 缺少命令。用 quizbank --help 查看用法。") << Qt::endl;
        return Usage;
    }
    const QString command = args.takeFirst();
    using Handler = int (*)(const store::ConnectionSettings &);
    Handler handler = nullptr;
    if (command == QStringLiteral("init"))
        handler = init;
    else if (command == QStringLiteral("demo"))
        handler = demo;
    else if (command == QStringLiteral("check"))
        handler = check;
    if (!handler) {
        err()
            << QStringLiteral("quizbank: 未知命令“%1”。用 quizbank --help 查看用法。").arg(command)
            << Qt::endl;
        return Usage;
    }
    if (args.size() > 1) {
        err() << QStringLiteral("quizbank: 参数过多。用 quizbank --help 查看用法。") << Qt::endl;
        return Usage;
    }
    auto settings = target(args);
    if (!settings.ok())
        return fail(settings.error());
    return handler(settings.value());
}
