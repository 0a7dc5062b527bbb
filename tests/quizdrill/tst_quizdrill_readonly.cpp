// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "otheruser.h"
#include "tempdatabase.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <unistd.h>

using quizdrilltest::DrillWindow;

namespace {
const char learnerFlag[] = "--as-learner";
// nobody and nogroup: an account that owns no file, so file modes decide everything it may do.
constexpr uid_t learnerId = 65534;
const QString typed = QStringLiteral("一二三四五六七八九十");
const QString caption = QStringLiteral("Tavrin自动出题软件 V1.0   --考试竞赛辅助背记助手软件");

// The learner's side, in the child process: the window on the database at `path`, a draw, the
// answer revealed and ten keystrokes in the note box. What the window showed goes to standard
// output as one line of JSON, for the test to judge.
int runAsLearner(int argc, char **argv)
{
    QApplication app(argc, argv);
    store::ConnectionSettings settings;
    settings.fileName = QString::fromLocal8Bit(argv[2]);
    auto opened = store::QuestionStore::open(settings);
    QJsonObject result;
    if (!opened.ok()) {
        result[QStringLiteral("error")] = opened.error().text();
    } else {
        DrillWindow window(std::move(opened).value());
        window.load(QStringLiteral("数学"));
        window.draw();
        window.reveal();
        QPlainTextEdit *note = window.noteBox();
        note->moveCursor(QTextCursor::End);
        quizdrilltest::typeText(note, typed);
        result[QStringLiteral("caption")] = window.form().windowTitle();
        result[QStringLiteral("informed")] = QJsonArray::fromStringList(window.messages.informed);
        result[QStringLiteral("note")] = note->toPlainText();
    }
    const QByteArray line = QJsonDocument(result).toJson(QJsonDocument::Compact) + '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    return opened.ok() ? 0 : 2;
}
} // namespace

// The practice program on a database file the learner may only read, run as that learner. The
// tests run as root, whom file modes do not stop, so the window runs in a child process of this
// test under an unprivileged account.
class TestReadOnly : public QObject
{
    Q_OBJECT
private slots:
    void fileModesAsLearner_data();
    void fileModesAsLearner();
};

void TestReadOnly::fileModesAsLearner_data()
{
    QTest::addColumn<bool>("mayWrite");
    QTest::newRow("file the learner may only read") << false;
    QTest::newRow("file the learner may write") << true;
}

void TestReadOnly::fileModesAsLearner()
{
    QFETCH(bool, mayWrite);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("q"), QStringLiteral("a"),
                                 QStringLiteral("旧"), QStringLiteral("0"));
    const auto before = quizdrilltest::storedRow(db, number);
    QVERIFY(before);

    // A folder the learner may write in either case: only the file's own mode differs.
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
        | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(db.dir(), all));
    QFile::Permissions fileMode = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    if (mayWrite)
        fileMode |= QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    QVERIFY(QFile::setPermissions(db.path(), fileMode));

    QProcess child;
    const QStringList arguments = { QString::fromLatin1(learnerFlag), db.path() };
    const QString program = QCoreApplication::applicationFilePath();
    testsupport::OtherUser learner(learnerId, learnerId);
    if (geteuid() == 0) {
        QVERIFY(learner.isValid());
        learner.prepare(child, program, arguments);
    } else {
        child.setProgram(program);
        child.setArguments(arguments);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), db.dir());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start();
    QVERIFY2(child.waitForFinished(120000), qPrintable(child.errorString()));
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             errors.constData());
    const QJsonObject shown = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    QVERIFY2(!shown.isEmpty(), errors.constData());

    const QStringList informed = shown[QStringLiteral("informed")].toVariant().toStringList();
    // Every key typed is kept in the box, stored or not.
    QCOMPARE(shown[QStringLiteral("note")].toString(), QStringLiteral("旧") + typed);
    const auto after = quizdrilltest::storedRow(db, number);
    QVERIFY(after);
    if (mayWrite) {
        QCOMPARE(shown[QStringLiteral("caption")].toString(), caption);
        QCOMPARE(informed, QStringList());
        QCOMPARE(after->note, store::Text(QStringLiteral("旧") + typed));
    } else {
        // Said once in the caption at start, once at the load that keeps no record of the
        // drill, once in a box for the ten failing keystrokes.
        QCOMPARE(shown[QStringLiteral("caption")].toString(), caption + QStringLiteral("（只读）"));
        QCOMPARE(informed.size(), 2);
        QCOMPARE(informed.first(), QStringLiteral("题库文件是只读的，这次练习不做记录。"));
        const QStringList lines = informed.last().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("备注修改失败！"));
        QVERIFY2(lines.last().contains(QStringLiteral("只读")), qPrintable(lines.last()));
        QCOMPARE(after, before);
    }
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], learnerFlag) == 0)
        return runAsLearner(argc, argv);
    QApplication app(argc, argv);
    TestReadOnly test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quizdrill_readonly.moc"
