// SPDX-License-Identifier: GPL-3.0-or-later
#include "otheruser.h"

#include "store/questionstore.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using store::QuestionStore;

// A database that one user owns and another may only read: in a folder the reader cannot write,
// or as a file the reader cannot write in a folder all may write. The reader runs the store's
// probe and quizbank check as a user of its own (root would ignore every file mode).
class TestReadOnly : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readerLeavesOwnersFileAlone_data();
    void readerLeavesOwnersFileAlone();
};

namespace {

constexpr uid_t kOwner = 1; // daemon: the teacher who owns the file
constexpr uid_t kReader = 65534; // nobody: the learner who may only read it

struct Run
{
    int code = -1;
    QString out;
};

// Runs `program` as the user `uid`, with its group and no others.
Run runAs(uid_t uid, const QString &program, const QStringList &args)
{
    testsupport::OtherUser user(uid, uid);
    if (!user.isValid())
        return {};
    QProcess process;
    user.prepare(process, program, args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return {};
    return { process.exitCode(), QString::fromUtf8(process.readAll()) };
}

// The files in `dir` with their owners.
QStringList listing(const QString &dir)
{
    QStringList files;
    for (const QFileInfo &info : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
        files.append(QStringLiteral("%1:%2").arg(info.fileName()).arg(info.ownerId()));
    return files;
}

} // namespace

void TestReadOnly::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("switching to the owner's and the reader's users needs root");
}

void TestReadOnly::readerLeavesOwnersFileAlone_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<bool>("ownerHasItOpen"); // with rows in the log that only the log holds

    QTest::newRow("folder the reader cannot write") << 0755 << 0666 << false;
    QTest::newRow("folder the reader cannot write, in use") << 0755 << 0644 << true;
    QTest::newRow("file the reader cannot write, shared folder") << 0777 << 0644 << false;
    QTest::newRow("file the reader cannot write, shared folder, in use") << 0777 << 0644 << true;
}

void TestReadOnly::readerLeavesOwnersFileAlone()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(bool, ownerHasItOpen);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 0755) == 0);
    const QString folder = base.filePath(QStringLiteral("bank"));
    QVERIFY(QDir().mkdir(folder));
    store::ConnectionSettings settings;
    settings.fileName = folder + QStringLiteral("/db.DLL");
    QVERIFY(QuestionStore::create(settings).ok());
    {
        auto db = QuestionStore::open(settings);
        QVERIFY(db.ok());
        QVERIFY(db.value()->AddRow(QStringLiteral("b"), QStringLiteral("一"), {}).ok());
        QVERIFY(db.value()->AddRow(QStringLiteral("b"), QStringLiteral("二"), {}).ok());
    }
    const QByteArray file = QFile::encodeName(settings.fileName);
    const QByteArray dir = QFile::encodeName(folder);
    QVERIFY(::chown(dir.constData(), kOwner, kOwner) == 0);
    QVERIFY(::chown(file.constData(), kOwner, kOwner) == 0);
    QVERIFY(::chmod(dir.constData(), mode_t(folderMode)) == 0);
    QVERIFY(::chmod(file.constData(), mode_t(fileMode)) == 0);

    // The owner's program: as root, SQLite gives the log and its index to the file's owner.
    std::unique_ptr<QuestionStore> owner;
    int rows = 2;
    if (ownerHasItOpen) {
        auto opened = QuestionStore::open(settings);
        QVERIFY(opened.ok());
        owner = std::move(opened).value();
        QVERIFY(owner->AddRow(QStringLiteral("b"), QStringLiteral("在日志中"), {}).ok());
        ++rows;
        QVERIFY(QFileInfo(settings.fileName + QStringLiteral("-wal")).size() > 0);
    }
    const QStringList before = listing(folder);

    const Run probe = runAs(kReader, QStringLiteral(PROBE_PATH), { settings.fileName, "write" });
    QCOMPARE(probe.code, 0);
    const QStringList lines = probe.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0), QStringLiteral("readonly=1"));
    QCOMPARE(lines.value(1), QStringLiteral("rows=%1").arg(rows));
    QVERIFY2(lines.value(2).startsWith(QStringLiteral("write="))
                 && lines.value(2).contains(QStringLiteral("只读")),
             qPrintable(probe.out));

    const Run check = runAs(kReader, QStringLiteral(QUIZBANK_PATH),
                            { QStringLiteral("check"), settings.fileName });
    QVERIFY2(check.code == 0, qPrintable(check.out));

    // Nothing made or removed beside the file, nothing that the reader owns.
    QCOMPARE(listing(folder), before);

    // The owner still writes, in its running program and in a new one.
    if (owner)
        QVERIFY(owner->AddRow(QStringLiteral("b"), QStringLiteral("又一道"), {}).ok());
    if (folderMode & 0200) {
        const Run write = runAs(kOwner, QStringLiteral(PROBE_PATH), { settings.fileName, "write" });
        QVERIFY2(write.out.contains(QStringLiteral("write=ok")), qPrintable(write.out));
    }
}

QTEST_GUILESS_MAIN(TestReadOnly)
#include "tst_readonly.moc"
