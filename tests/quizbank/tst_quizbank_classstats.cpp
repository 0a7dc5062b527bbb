// SPDX-License-Identifier: GPL-3.0-or-later
// quizbank stats --learners and stats --class as a teacher runs them: the class's figures, on
// the terminal and as CSV.
#include "learnerrole.h"
#include "pdfreader.h"
#include "quizbankrun.h"
#include "tempdatabase.h"

#include "store/questionstore.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using store::QuestionStore;
using store::Scope;
using testsupport::Backend;
using testsupport::LearnerRole;
using testsupport::TempDatabase;
using testsupport::TestServer;

Q_DECLARE_METATYPE(Backend)

class TestClassStatsCli : public QObject
{
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void classNotebook_data();
    void classNotebook();
    void refusedForALearner();
};

namespace {

// A learner of the class, as `quizbank learner add` makes one; dropped with the object.
struct ClassMember
{
    explicit ClassMember(const LearnerRole &classRole)
        : name(QStringLiteral("stu_") + QUuid::createUuid().toString(QUuid::Id128).left(16))
        , database(classRole.settings().databaseName)
    {
        settings = classRole.settings();
        settings.user = name;
        settings.password = QUuid::createUuid().toString(QUuid::Id128);
        valid = TestServer::execute(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2' IN ROLE %3")
                                        .arg(name, settings.password, classRole.name()));
    }
    ~ClassMember()
    {
        TestServer::execute(QStringLiteral("DROP OWNED BY %1").arg(name), database);
        TestServer::execute(QStringLiteral("DROP ROLE IF EXISTS %1").arg(name));
    }
    QString name;
    QString database;
    store::ConnectionSettings settings;
    bool valid = false;
};

// Three questions of 数学 and one learner who saw 1 and 2 today and 2 again yesterday, and marked
// 1 and 3 (3 never shown): on a file its one learner, on a server a learner of the class.
struct Class
{
    explicit Class(Backend backend)
        : db(backend)
    {
        if (!db.isValid())
            return;
        numbers = { db.add(QStringLiteral("数学"), QStringLiteral("一加一\n等于几")),
                    db.add(QStringLiteral("数学"), QStringLiteral("=二加二")),
                    db.add(QStringLiteral("数学"), QStringLiteral("三加三")) };
        std::unique_ptr<QuestionStore> drill;
        if (backend == Backend::Postgres) {
            classRole = std::make_unique<LearnerRole>(db);
            if (!classRole->isValid())
                return;
            member = std::make_unique<ClassMember>(*classRole);
            if (!member->valid)
                return;
            auto opened = QuestionStore::open(member->settings);
            if (!opened.ok())
                return;
            drill = std::move(opened.value());
            learner = member->name;
        } else {
            drill = db.open();
            learner = QStringLiteral("（本机）");
        }
        if (!drill)
            return;
        auto round = drill->startRound(QStringLiteral("数学"), Scope::All);
        if (!round.ok())
            return;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const auto &[number, at] :
             { std::pair { numbers[0], now }, std::pair { numbers[1], now },
               std::pair { numbers[1], now.addDays(-1) } }) {
            if (!drill->recordShowing({ round.value(), number, at, std::nullopt, false }).ok())
                return;
        }
        // On a server the learner's own count, in 学员题记录.
        valid = drill->WriteCount(numbers[0], QStringLiteral("1")).ok()
            && drill->WriteCount(numbers[2], QStringLiteral("4")).ok();
    }

    TempDatabase db;
    std::unique_ptr<LearnerRole> classRole;
    std::unique_ptr<ClassMember> member;
    QList<qint64> numbers;
    QString learner;
    bool valid = false;
};

} // namespace

void TestClassStatsCli::figures_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QStringList>("args");
    // <learner>, <today>, <n1>… stand for their values; the byte-order mark of CSV is read away.
    QTest::addColumn<QStringList>("expected");
    const QStringList learnersText {
        QStringLiteral("1 名学员（看过：出过题的题数；标错：自己的标记次数不为 0 的题数）："),
        QStringLiteral("  看过    标错    最近练习    近30天  学员"),
        QStringLiteral("  2       2       <today>  2 天     <learner>"),
    };
    const QStringList learnersCsv {
        QStringLiteral("学员,看过的题数,标错的题数,最近练习日期,近30天练习天数"),
        QStringLiteral("\"<learner>\",2,2,<today>,2"),
    };
    const QStringList classText {
        QStringLiteral(
            "3 道题有学员看过或标错，标错的人多的在前（错误率 = 标错人数 ÷ 看过人数）："),
        QStringLiteral("  题号      看过  标错  错误率  题库  题目开头"),
        QStringLiteral("  <n1>  1     1     100%    数学  一加一 等于几"),
        QStringLiteral("  <n3>  0     1     —       数学  三加三"),
        QStringLiteral("  <n2>  1     0     0%      数学  =二加二"),
    };
    const QStringList classCsv {
        QStringLiteral("题号,题库,题目开头,看过人数,标错人数,错误率"),
        QStringLiteral("<n1>,\"数学\",\"一加一 等于几\",1,1,\"100%\""),
        QStringLiteral("<n3>,\"数学\",\"三加三\",0,1,\"—\""),
        // A text that a spreadsheet would take for a formula stays text.
        QStringLiteral("<n2>,\"数学\",\"'=二加二\",1,0,\"0%\""),
    };
    const QStringList csv { QStringLiteral("--format"), QStringLiteral("csv") };
    const QStringList bank { QStringLiteral("--bank"), QStringLiteral("数学") };
    for (const auto &[backend, name] :
         { std::pair { Backend::Sqlite, "file" }, std::pair { Backend::Postgres, "server" } }) {
        QTest::addRow("%s: learners", name)
            << backend << QStringList { QStringLiteral("--learners") } << learnersText;
        QTest::addRow("%s: learners csv", name)
            << backend << QStringList { QStringLiteral("--learners") } + csv << learnersCsv;
        QTest::addRow("%s: class", name)
            << backend << QStringList { QStringLiteral("--class") } << classText;
        QTest::addRow("%s: class of a bank, csv", name)
            << backend << QStringList { QStringLiteral("--class") } + bank + csv << classCsv;
    }
    QTest::newRow("file: class of another bank")
        << Backend::Sqlite
        << QStringList { QStringLiteral("--class") }
            + QStringList { QStringLiteral("--bank"), QStringLiteral("语文") }
        << QStringList { QStringLiteral("题库“语文”中还没有学员看过或标错的题。") };
}

void TestClassStatsCli::figures()
{
    QFETCH(Backend, backend);
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    if (backend == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    Class c(backend);
    QVERIFY(c.valid);
    QTemporaryDir dir;
    QVERIFY(!c.db.writeSettingsFile(dir.path()).isEmpty());
    const auto r
        = testsupport::runQuizbank(QStringList { QStringLiteral("stats") } + args, dir.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    for (QString &line : expected) {
        line.replace(QStringLiteral("<learner>"), c.learner);
        line.replace(QStringLiteral("<today>"), QDate::currentDate().toString(Qt::ISODate));
        for (int i = 0; i < c.numbers.size(); ++i) {
            const QString number = QString::number(c.numbers[i]);
            // The terminal's column is eight wide; CSV has the number alone.
            line.replace(QStringLiteral("  <n%1>  ").arg(i + 1),
                         QStringLiteral("  ") + number.leftJustified(8) + QStringLiteral("  "));
            line.replace(QStringLiteral("<n%1>").arg(i + 1), number);
        }
    }
    const QString separator
        = args.contains(QStringLiteral("csv")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QCOMPARE(r.out, expected.join(separator) + separator);
}

void TestClassStatsCli::classNotebook_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("printed"); // places in Class::numbers
    QTest::addColumn<QString>("says"); // on the first page
    for (const auto &[backend, name] :
         { std::pair { Backend::Sqlite, "file" }, std::pair { Backend::Postgres, "server" } }) {
        QTest::addRow("%s: every question marked", name)
            << backend << QStringList {} << QList<int> { 0, 2 }
            << QStringLiteral("学员标错的全部题目，共 2 题，标错的人多的在前。");
        QTest::addRow("%s: at least two learners", name)
            << backend << QStringList { QStringLiteral("--least"), QStringLiteral("2") }
            << QList<int> {} << QStringLiteral("没有至少 2 人标错的题。");
    }
}

void TestClassStatsCli::classNotebook()
{
    QFETCH(Backend, backend);
    QFETCH(QStringList, args);
    QFETCH(QList<int>, printed);
    QFETCH(QString, says);
    if (backend == Backend::Postgres && !TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    Class c(backend);
    QVERIFY(c.valid);
    QTemporaryDir dir;
    QVERIFY(!c.db.writeSettingsFile(dir.path()).isEmpty());
    const auto r = testsupport::runQuizbank(QStringList { QStringLiteral("notebook"),
                                                          QStringLiteral("讲评.pdf"),
                                                          QStringLiteral("--class") }
                                                + args,
                                            dir.path());
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const testsupport::PdfReader reader(QDir(dir.path()).filePath(QStringLiteral("讲评.pdf")));
    const QString text = reader.text();
    QVERIFY2(text.startsWith(QStringLiteral("全班错题本")), qPrintable(text));
    QVERIFY2(text.contains(says), qPrintable(text));
    QList<qint64> numbers;
    for (const int i : printed) {
        numbers << c.numbers[i];
        // Beside each question, how many learners marked it: here the one learner.
        const QString heading
            = QStringLiteral("第 %1 题 · 题库：数学 · 1 人标错").arg(c.numbers[i]);
        QVERIFY2(text.contains(heading), qPrintable(text));
    }
    QCOMPARE(testsupport::notebookNumbers(text), numbers);
}

void TestClassStatsCli::refusedForALearner()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    Class c(Backend::Postgres);
    QVERIFY(c.valid);
    QTemporaryDir dir;
    const QString ini = c.db.writeSettingsFile(dir.path());
    QVERIFY(!ini.isEmpty());
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    text.replace(QStringLiteral("user=") + c.db.settings().user + u'\n',
                 QStringLiteral("user=") + c.member->name + u'\n');
    text.replace(QStringLiteral("password=") + c.db.settings().password + u'\n',
                 QStringLiteral("password=") + c.member->settings.password + u'\n');
    QVERIFY(text.contains(c.member->name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    for (const QStringList &args :
         { QStringList { QStringLiteral("stats"), QStringLiteral("--learners") },
           QStringList { QStringLiteral("stats"), QStringLiteral("--class") },
           QStringList { QStringLiteral("notebook"), QStringLiteral("讲评.pdf"),
                         QStringLiteral("--class") } }) {
        const auto r = testsupport::runQuizbank(args, dir.path());
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("只有题库的所有者")), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("讲评.pdf"))));
    }
}

QTEST_GUILESS_MAIN(TestClassStatsCli)
#include "tst_quizbank_classstats.moc"
