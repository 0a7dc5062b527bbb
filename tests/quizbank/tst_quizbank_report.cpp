// SPDX-License-Identifier: GPL-3.0-or-later
// quizbank stats and quizbank notebook, run as the real program: the figures of the marks, and
// the wrong-question notebook read back out of its PDF.
#include "otheruser.h"
#include "pdfreader.h"
#include "quizbankrun.h"
#include "smallfilesystem.h"
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using testsupport::Backend;
using testsupport::PdfReader;

Q_DECLARE_METATYPE(testsupport::Backend)

namespace {

const QString unnamedBank = QStringLiteral("（无题库名）");

// 数学, 英语, 语文 and the unnamed bank, with counts of every kind: "0", missing, numbers, a
// count that is no number. Numbers are given in the order of the rows, from 1.
void addBanks(const testsupport::TempDatabase &db)
{
    const QString math = QStringLiteral("数学");
    db.add(math, QStringLiteral("一加一"), QStringLiteral("二"), std::nullopt,
           QStringLiteral("0")); // 1
    db.add(math, QStringLiteral("二加二"), QStringLiteral("四"), std::nullopt,
           QStringLiteral("3")); // 2
    db.add(math, QStringLiteral("第一行\n第二行"), QStringLiteral("答"), QStringLiteral("我的备注"),
           QStringLiteral("12")); // 3
    db.add(math, QStringLiteral("无次数"), QString(), std::nullopt, std::nullopt); // 4
    db.add(math, QStringLiteral("x 次"), QString(), std::nullopt, QStringLiteral("x")); // 5
    db.add(math, QStringLiteral("一次"), QString(), std::nullopt, QStringLiteral("1")); // 6
    db.add(QStringLiteral("语文"), QStringLiteral("语文题"), QString()); // 7
    // The missing name and the empty one are one bank.
    QVERIFY(
        db.execute(QStringLiteral("INSERT INTO 题 (题目, 标记次数) VALUES ('无名一', '2')"))); // 8
    db.add(QString(), QStringLiteral("无名二"), QString()); // 9
    for (int i = 1; i <= 12; ++i) // 10 to 21, counted 1 to 12
        db.add(QStringLiteral("英语"),
               i == 12 ? QStringLiteral("最长的一道题") + QString(40, u'长')
                       : QStringLiteral("英语 %1").arg(i),
               QString(), std::nullopt, QString::number(i));
}

QString line(const QString &number, const QString &count, const QString &question)
{
    return QStringLiteral("    ") + number.leftJustified(8) + QStringLiteral("  ")
        + count.leftJustified(6) + QStringLiteral("  ") + question;
}

// The other end of a terminal of the test's own, for quizbank's standard error: on a terminal it
// shows its progress line, as a user sees it.
class Terminal
{
public:
    Terminal()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        if (const char *name = ::ptsname(m_master))
            m_name = name;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~Terminal()
    {
        if (m_master >= 0)
            ::close(m_master);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool isValid() const { return !m_name.isEmpty(); }

    // The process, when started, writes its standard error to the terminal.
    void attach(QProcess &process) const
    {
        const QByteArray name = m_name;
        process.setChildProcessModifier([name] {
            const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY);
            if (fd >= 0) {
                ::dup2(fd, STDERR_FILENO);
                ::close(fd);
            }
        });
    }

    // Everything written to it so far.
    QString text()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_text.append(buffer, n);
        }
        return QString::fromUtf8(m_text);
    }

private:
    int m_master = -1;
    QByteArray m_name;
    QByteArray m_text;
};

// Whether the process has a handler of its own for SIGINT, as the kernel shows it.
bool catchesInterrupt(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGINT - 1)) & 1;
    }
    return false;
}

} // namespace

class TestQuizbankReport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void stats_data();
    void stats();
    void storedTextsPrintedSafely_data();
    void storedTextsPrintedSafely();
    void notebookOrder_data();
    void notebookOrder();
    void notebookPrintsTextsExactly();
    void notebookPrintsLongTextsWhole_data();
    void notebookPrintsLongTextsWhole();
    void notebookRefuses_data();
    void notebookRefuses();
    void notebookRefusesReadOnlyFolder();
    void notebookOnFullDisk_data();
    void notebookOnFullDisk();
    void notebookStoppedLeavesNothing_data();
    void notebookStoppedLeavesNothing();

private:
    using Run = testsupport::QuizbankRun;
    Run run(const QStringList &args) { return testsupport::runQuizbank(args, m_dir->path()); }
    // The database's own arguments: --from FILE, or none when the settings name the server.
    QStringList from(const testsupport::TempDatabase &db) const;
    QStringList filesIn(const QString &folder) const
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestQuizbankReport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QStringList TestQuizbankReport::from(const testsupport::TempDatabase &db) const
{
    if (db.backend() == Backend::Sqlite)
        return { QStringLiteral("--from"), db.path() };
    db.writeSettingsFile(m_dir->path());
    return {};
}

void TestQuizbankReport::stats_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out"); // every line printed, exactly

    const QStringList unnamed {
        QStringLiteral("题库（无题库名）：共 2 题，错题 1 题，标记共 2 次"),
        QStringLiteral("  最常错的题（题号  标记次数  题目开头）："),
        line(QStringLiteral("8"), QStringLiteral("2"), QStringLiteral("无名一")),
    };
    // Most often first; equal counts by number; a count that is no number last. A missing count
    // is not marked.
    const QStringList math {
        QStringLiteral("题库“数学”：共 6 题，错题 4 题，标记共 16 次"),
        QStringLiteral("  最常错的题（题号  标记次数  题目开头）："),
        line(QStringLiteral("3"), QStringLiteral("12"), QStringLiteral("第一行 第二行")),
        line(QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("二加二")),
        line(QStringLiteral("6"), QStringLiteral("1"), QStringLiteral("一次")),
        line(QStringLiteral("5"), QStringLiteral("x"), QStringLiteral("x 次")),
    };
    // Ten of twelve; the question cut at 30 characters.
    QStringList english { QStringLiteral("题库“英语”：共 12 题，错题 12 题，标记共 78 次"),
                          QStringLiteral("  最常错的题（题号  标记次数  题目开头）："),
                          line(QStringLiteral("21"), QStringLiteral("12"),
                               QStringLiteral("最长的一道题") + QString(24, u'长')) };
    for (int i = 11; i >= 3; --i)
        english << line(QString::number(i + 9), QString::number(i),
                        QStringLiteral("英语 %1").arg(i));
    const QStringList chinese { QStringLiteral("题库“语文”：共 1 题，错题 0 题，标记共 0 次") };

    for (Backend backend : { Backend::Sqlite, Backend::Postgres }) {
        const char *name = backend == Backend::Sqlite ? "sqlite" : "server";
        QTest::addRow("%s: every bank, in pinyin order", name)
            << backend << QStringList() << 0 << unnamed + math + english + chinese;
        QTest::addRow("%s: one bank", name)
            << backend << QStringList { QStringLiteral("--bank"), QStringLiteral("数学") } << 0
            << math;
        QTest::addRow("%s: the unnamed bank", name)
            << backend << QStringList { QStringLiteral("--bank"), QString() } << 0 << unnamed;
        QTest::addRow("%s: a bank without marks", name)
            << backend << QStringList { QStringLiteral("--bank"), QStringLiteral("语文") } << 0
            << chinese;
        QTest::addRow("%s: a bank without questions", name)
            << backend << QStringList { QStringLiteral("--bank"), QStringLiteral("数") } << 1
            << QStringList();
        QTest::addRow("%s: csv", name)
            << backend
            << QStringList { QStringLiteral("--bank"), QStringLiteral("数学"),
                             QStringLiteral("--format"), QStringLiteral("csv") }
            << 0
            << QStringList {
                   QStringLiteral("题库,题数,错题数,标记总次数,名次,题号,标记次数,题目开头"),
                   QStringLiteral("\"数学\",6,4,16,1,3,\"12\",\"第一行 第二行\""),
                   QStringLiteral("\"数学\",6,4,16,2,2,\"3\",\"二加二\""),
                   QStringLiteral("\"数学\",6,4,16,3,6,\"1\",\"一次\""),
                   QStringLiteral("\"数学\",6,4,16,4,5,\"x\",\"x 次\""),
               };
        QTest::addRow("%s: csv of a bank without marks", name)
            << backend
            << QStringList { QStringLiteral("--bank"), QStringLiteral("语文"),
                             QStringLiteral("--format"), QStringLiteral("csv") }
            << 0
            << QStringList {
                   QStringLiteral("题库,题数,错题数,标记总次数,名次,题号,标记次数,题目开头"),
                   QStringLiteral("\"语文\",1,0,0,,,,"),
               };
    }
    QTest::newRow("unknown format")
        << Backend::Sqlite << QStringList { QStringLiteral("--format"), QStringLiteral("tsv") } << 2
        << QStringList();
    QTest::newRow("a file argument")
        << Backend::Sqlite << QStringList { QStringLiteral("db.DLL") } << 2 << QStringList();
}

void TestQuizbankReport::stats()
{
    QFETCH(Backend, backend);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    if (backend == Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(backend);
    QVERIFY(db.isValid());
    addBanks(db);

    const Run r = run(QStringList { QStringLiteral("stats") } + from(db) + args);
    QCOMPARE(r.code, code);
    if (code != 0) {
        QVERIFY(!r.err.isEmpty());
        QVERIFY(r.out.isEmpty());
        return;
    }
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // The byte-order mark that spreadsheet programs want goes with the decoding.
    QString printed = r.out;
    printed.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(printed.split(u'\n', Qt::SkipEmptyParts), out);
}

void TestQuizbankReport::storedTextsPrintedSafely_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("shown"); // each printed as it is

    // A bank whose name retitles the terminal, a question that clears the screen and writes the
    // clipboard (OSC 52), a count that is an 8-bit CSI.
    const QString bank = QStringLiteral("␛]0;标题␇古诗");
    const QString question = QStringLiteral("␛[2J␛]52;c;ZXZpbA==␇清屏");
    QTest::newRow("stats") << QStringList { QStringLiteral("stats") }
                           << QStringList { QStringLiteral("题库“%1”：共 1 题").arg(bank),
                                            QStringLiteral("�31m"), question };
    QTest::newRow("check") << QStringList { QStringLiteral("check") }
                           << QStringList { bank + QStringLiteral("\t1 道题") };
    // Cells that Excel and WPS would take as formulas stay text.
    QTest::newRow("stats as csv")
        << QStringList { QStringLiteral("stats"), QStringLiteral("--format"),
                         QStringLiteral("csv") }
        << QStringList { QStringLiteral("\"%1\",1,1,0,1,1,\"�31m\",\"%2\"").arg(bank, question),
                         QStringLiteral("\"'=HYPERLINK(\"\"http://example.com\"\",\"\"点我\"\")\""),
                         QStringLiteral("\"'+1\""),
                         QStringLiteral("\"'-1+1\""),
                         QStringLiteral("\"'@SUM(A1)\""),
                         QStringLiteral("\"'␉=1\"") };
}

void TestQuizbankReport::storedTextsPrintedSafely()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, shown);
    testsupport::TempDatabase db(Backend::Sqlite);
    QVERIFY(db.isValid());
    db.add(QStringLiteral("\x1b]0;标题\x07古诗"),
           QStringLiteral("\x1b[2J\x1b]52;c;ZXZpbA==\x07清屏"), QString(), std::nullopt,
           QStringLiteral("\u009b31m"));
    const QString formulas = QStringLiteral("=HYPERLINK(\"http://example.com\",\"点我\")");
    db.add(formulas, QStringLiteral("+1"), QString(), std::nullopt, QStringLiteral("-1+1"));
    db.add(formulas, QStringLiteral("@SUM(A1)"), QString(), std::nullopt, QStringLiteral("\t=1"));

    const QStringList database = args.first() == QStringLiteral("check")
        ? QStringList { db.path() }
        : QStringList { QStringLiteral("--from"), db.path() };
    const Run r = run(args + database);
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    for (const QString &text : shown)
        QVERIFY2(r.out.contains(text), qPrintable(text + QStringLiteral(" not in:\n") + r.out));
    for (QChar c : r.out) {
        const char16_t code = c.unicode();
        const bool control = (code < 0x20 && code != u'\n' && code != u'\r' && code != u'\t')
            || (code >= 0x7f && code < 0xa0);
        QVERIFY2(!control, qPrintable(QStringLiteral("U+%1 printed").arg(int(code), 4, 16)));
    }
}

void TestQuizbankReport::notebookOrder_data()
{
    QTest::addColumn<Backend>("backend");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<qint64>>("numbers"); // the questions printed, in order
    QTest::addColumn<QString>("says"); // on the first page

    for (Backend backend : { Backend::Sqlite, Backend::Postgres }) {
        const char *name = backend == Backend::Sqlite ? "sqlite" : "server";
        // Equal counts: banks in pinyin order (the unnamed one first), then by number.
        QTest::addRow("%s: every bank", name)
            << backend << QStringList()
            << QList<qint64> { 3, 21, 20, 19, 18, 17, 16, 15, 14, 13, 2, 12, 8, 11, 6, 10, 5 }
            << QStringLiteral("全部错题，共 17 题");
        QTest::addRow("%s: one bank", name)
            << backend << QStringList { QStringLiteral("--bank"), QStringLiteral("数学") }
            << QList<qint64> { 3, 2, 6, 5 } << QStringLiteral("题库：数学");
        QTest::addRow("%s: at least 10 marks", name)
            << backend << QStringList { QStringLiteral("--min-count"), QStringLiteral("10") }
            << QList<qint64> { 3, 21, 20, 19 }
            << QStringLiteral("标记次数不少于 10 的错题，共 4 题");
        QTest::addRow("%s: a bank without marks", name)
            << backend << QStringList { QStringLiteral("--bank"), QStringLiteral("语文") }
            << QList<qint64> {} << QStringLiteral("没有标记为错题的题目。");
        QTest::addRow("%s: nothing reaches the bar", name)
            << backend
            << QStringList { QStringLiteral("--bank"), QStringLiteral("数学"),
                             QStringLiteral("--min-count"), QStringLiteral("13") }
            << QList<qint64> {} << QStringLiteral("没有标记次数不少于 13 的错题。");
    }
}

void TestQuizbankReport::notebookOrder()
{
    QFETCH(Backend, backend);
    QFETCH(QStringList, args);
    QFETCH(QList<qint64>, numbers);
    QFETCH(QString, says);
    if (backend == Backend::Postgres && !testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(backend);
    QVERIFY(db.isValid());
    addBanks(db);

    const QString pdf = m_dir->filePath(QStringLiteral("错题本.pdf"));
    const Run r = run(QStringList { QStringLiteral("notebook"), pdf } + from(db) + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const PdfReader reader(pdf);
    const QString text = reader.text();
    QCOMPARE(testsupport::notebookNumbers(text), numbers);
    QVERIFY2(text.contains(says), qPrintable(text));
    const int pages = reader.pages();
    if (numbers.isEmpty()) {
        QCOMPARE(pages, 1);
        QVERIFY2(r.out.contains(QStringLiteral("只有一页")), qPrintable(r.out));
    } else {
        // The figures on a page of their own, then the questions.
        QVERIFY(pages >= 2);
        QVERIFY2(r.out.contains(QStringLiteral("已把 %1 道错题").arg(numbers.size())),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("共 %1 页").arg(pages)), qPrintable(r.out));
        QVERIFY(text.split(u'\f').first().contains(QStringLiteral("最常错的题")));
    }
    for (int page = 1; page <= pages; ++page)
        QVERIFY(text.contains(QRegularExpression(QStringLiteral("第 ?%1 ?页").arg(page))));
    // Each question with its bank, number, count, question, answer and note.
    if (numbers.contains(3))
        QVERIFY2(testsupport::withoutLayout(text).contains(testsupport::withoutLayout(
                     QStringLiteral("第 3 题 · 题库：数学 · 标记次数：12 题目：第一行\n第二行 "
                                    "答案：答 备注：我的备注"))),
                 qPrintable(text));
    if (numbers.contains(8))
        QVERIFY(text.contains(QStringLiteral("第 8 题 · 题库：") + unnamedBank));
    // Nothing beside the notebook.
    QCOMPARE(filesIn(m_dir->path()).filter(QStringLiteral(".pdf")),
             QStringList { QStringLiteral("错题本.pdf") });
}

// What a learner may have typed into a note or a teacher into a question: long texts, characters
// outside the BMP, markup-like text and line breaks of every kind. Each comes back out of the PDF
// as it was, whole and within the page.
void TestQuizbankReport::notebookPrintsTextsExactly()
{
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    QString longText;
    for (int i = 0; longText.size() < 20000; ++i)
        longText += QStringLiteral("第%1句：函数的最小值是多少？目录页眼睛。").arg(i);
    longText += QString(300, u'a') + QStringLiteral("末尾");
    const QStringList texts {
        longText,
        QStringLiteral("𠮷野家 𠀀𠀁 😀 𝐀 <b>粗体</b> &amp; a < b && c > d"),
        QStringLiteral("第一行\n第二行\r\n第三行\r第四行\u2028第五行"),
        QStringLiteral("<script>alert('x')</script>"),
    };
    for (int i = 0; i < texts.size(); ++i)
        db.add(QStringLiteral("数学"), texts.at(i), texts.at((i + 1) % texts.size()),
               texts.at((i + 2) % texts.size()), QString::number(10 - i));

    const QString pdf = m_dir->filePath(QStringLiteral("长.pdf"));
    const Run r = run({ QStringLiteral("notebook"), pdf, QStringLiteral("--from"), db.path() });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const PdfReader reader(pdf);
    const QString text = reader.text();
    QCOMPARE(testsupport::notebookNumbers(text), (QList<qint64> { 1, 2, 3, 4 }));
    // The questions, after the page of figures.
    const QString bare = testsupport::withoutLayout(text.section(u'\f', 1));
    for (const QString &sample : texts) {
        // Once as a question, once as an answer, once as a note.
        const QString expected = testsupport::withoutLayout(sample);
        QVERIFY2(bare.count(expected) == 3, qPrintable(sample.left(60)));
    }
    // A long text runs on over pages rather than being cut.
    QVERIFY(reader.pages() >= 10);

    // Real text in embedded fonts, set within the page.
    const QList<PdfReader::Font> fonts = reader.fonts();
    QVERIFY(!fonts.isEmpty());
    for (const PdfReader::Font &font : fonts)
        QVERIFY2(font.embedded, qPrintable(font.name));
    // 𠀀 and 𠀁 (CJK Extension B), which Noto CJK lacks, in the Hanazono face that holds them.
    QVERIFY2(std::any_of(fonts.begin(), fonts.end(),
                         [](const PdfReader::Font &font) {
                             return font.name.contains(QStringLiteral("HanaMin"));
                         }),
             qPrintable(reader.path));
    const QList<PdfReader::Word> words = reader.words();
    QVERIFY(words.size() > 100);
    for (const PdfReader::Word &word : words) {
        const QRectF page(QPointF(0, 0), word.page);
        QVERIFY2(page.marginsRemoved(QMarginsF(50, 40, 50, 20)).contains(word.box),
                 qPrintable(word.text));
    }
}

void TestQuizbankReport::notebookPrintsLongTextsWhole_data()
{
    QTest::addColumn<QString>("question");

    // Past some 196,000 of them, the line Pango would set them on is wider than it can measure.
    QTest::newRow("200,000 Chinese characters") << QString(200000, u'长');
    QString sentences;
    for (int i = 0; sentences.size() < 200000; ++i)
        sentences += QStringLiteral("第%1句：函数的最小值是多少？目录页眼睛。").arg(i);
    QTest::newRow("200,000 characters of sentences") << sentences;
    QTest::newRow("100,000 letters without a space")
        << QString(100000, u'a') + QStringLiteral("末");
}

// A question however long runs on over as many pages as it needs, every character of it there.
void TestQuizbankReport::notebookPrintsLongTextsWhole()
{
    QFETCH(QString, question);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    db.add(QStringLiteral("数学"), question, QStringLiteral("答案在此"), QStringLiteral("备注在此"),
           QStringLiteral("2"));

    const QString pdf = m_dir->filePath(QStringLiteral("长.pdf"));
    const Run r = run({ QStringLiteral("notebook"), pdf, QStringLiteral("--from"), db.path() });
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const PdfReader reader(pdf);
    const int pages = reader.pages();
    QVERIFY2(r.out.contains(QStringLiteral("共 %1 页").arg(pages)), qPrintable(r.out));
    const QString bare = testsupport::withoutLayout(reader.text().section(u'\f', 1));
    QVERIFY2(bare.contains(QStringLiteral("题目：") + question
                           + QStringLiteral("答案：答案在此备注：备注在此")),
             qPrintable(QStringLiteral("%1 characters of %2 in %3 pages")
                            .arg(bare.size())
                            .arg(question.size())
                            .arg(pages)));
    // About 45 characters a line and 50 lines a page at least: no page holds the text on lines
    // wider than it.
    QVERIFY2(pages >= 1 + question.size() / (100 * 60), qPrintable(QString::number(pages)));
    for (const PdfReader::Word &word : reader.words()) {
        const QRectF page(QPointF(0, 0), word.page);
        QVERIFY2(page.marginsRemoved(QMarginsF(50, 40, 50, 20)).contains(word.box),
                 qPrintable(word.text.left(40)));
    }
}

void TestQuizbankReport::notebookRefuses_data()
{
    QTest::addColumn<QString>("target"); // relative to the scratch folder
    QTest::addColumn<QString>("says");

    QTest::newRow("existing file") << QStringLiteral("old.pdf") << QStringLiteral("已存在");
    QTest::newRow("missing folder") << QStringLiteral("nowhere/x.pdf") << QStringLiteral("不存在");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("已存在");
    QTest::newRow("a dangling link") << QStringLiteral("link.pdf") << QStringLiteral("已存在");
}

void TestQuizbankReport::notebookRefuses()
{
    QFETCH(QString, target);
    QFETCH(QString, says);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    addBanks(db);
    {
        QFile old(m_dir->filePath(QStringLiteral("old.pdf")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("keep me");
    }
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone.pdf")),
                        m_dir->filePath(QStringLiteral("link.pdf"))));
    const QStringList before = filesIn(m_dir->path());

    const QString path = m_dir->filePath(target);
    const Run r = run({ QStringLiteral("notebook"), path, QStringLiteral("--from"), db.path() });
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(says) && r.err.contains(QDir::toNativeSeparators(path)),
             qPrintable(r.err));
    QCOMPARE(filesIn(m_dir->path()), before);
    QFile old(m_dir->filePath(QStringLiteral("old.pdf")));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("keep me"));
}

// A folder the learner may read but not write: refused, naming it, and nothing left there.
void TestQuizbankReport::notebookRefusesReadOnlyFolder()
{
    if (geteuid() != 0)
        QSKIP("runs quizbank as another user, which needs root");
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    addBanks(db);
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(db.dir(), readable));
    QVERIFY(QFile::setPermissions(
        db.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(m_dir->path(), readable));
    const QString folder = m_dir->filePath(QStringLiteral("shut"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, readable));

    testsupport::OtherUser learner(65534, 65534);
    QVERIFY(learner.isValid());
    QProcess process;
    const QString pdf = QDir(folder).filePath(QStringLiteral("错题本.pdf"));
    learner.prepare(process, QStringLiteral(QUIZBANK_PATH),
                    { QStringLiteral("notebook"), pdf, QStringLiteral("--from"), db.path() });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_dir->path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->path());
    process.setProcessEnvironment(environment);
    process.start();
    QVERIFY(process.waitForFinished(120000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(QDir::toNativeSeparators(folder)), qPrintable(err));
    QCOMPARE(filesIn(folder), QStringList());
}

void TestQuizbankReport::notebookOnFullDisk_data()
{
    QTest::addColumn<bool>("fullBefore"); // no room from the first byte on
    QTest::newRow("fills up while it is written") << false;
    QTest::newRow("full from the start") << true;
}

// A disk that fills up: said in Chinese with the system's reason, and nothing left on it.
void TestQuizbankReport::notebookOnFullDisk()
{
    QFETCH(bool, fullBefore);
    testsupport::SmallFilesystem disk(64 * 1024);
    if (!disk.isValid())
        QSKIP(qPrintable(disk.why()));
    if (fullBefore)
        QVERIFY(disk.fill(QStringLiteral("filler")));
    const QStringList before = filesIn(disk.path());
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // Some 150 KB of PDF, more than the disk holds.
    QVERIFY(db.execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
        "SELECT '数学', '第' || i || '题：' || replace(hex(zeroblob(60)), '00', '题'), "
        "'答案' || i, i % 9 + 1 FROM n")));

    const QString pdf = QDir(disk.path()).filePath(QStringLiteral("错题本.pdf"));
    const Run r = run({ QStringLiteral("notebook"), pdf, QStringLiteral("--from"), db.path() });
    QCOMPARE(r.code, 1);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(r.err.split(u'\n', Qt::SkipEmptyParts),
             (QStringList { QStringLiteral("quizbank: 磁盘已满，错题本“%1”没有写出。").arg(pdf),
                            QStringLiteral("  ") + QString::fromLocal8Bit(strerror(ENOSPC)) }));
    QCOMPARE(filesIn(disk.path()), before);
}

void TestQuizbankReport::notebookStoppedLeavesNothing_data()
{
    QTest::addColumn<bool>("whileWriting");
    // Once it shows on its terminal that it is writing.
    QTest::newRow("while it writes") << true;
    // As soon as it catches Ctrl+C, which it does from its start: the database may still be
    // read.
    QTest::newRow("as soon as it listens") << false;
}

// Ctrl+C stops the notebook cleanly, the half-written file going with it.
void TestQuizbankReport::notebookStoppedLeavesNothing()
{
    QFETCH(bool, whileWriting);
    testsupport::TempDatabase db;
    QVERIFY(db.isValid());
    // Enough text to take a few seconds.
    QVERIFY(db.execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
        "INSERT INTO 题 (所属题库, 题目, 答案, 标记次数) "
        "SELECT '数学', i || hex(randomblob(600)), '答案', '2' FROM n")));
    const QString folder = m_dir->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(folder));
    Terminal terminal;
    QVERIFY(terminal.isValid());
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    if (whileWriting)
        terminal.attach(process);
    process.start(QStringLiteral(QUIZBANK_PATH),
                  { QStringLiteral("notebook"), QDir(folder).filePath(QStringLiteral("错题本.pdf")),
                    QStringLiteral("--from"), db.path() });
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();
    if (whileWriting)
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return terminal.text().contains(QStringLiteral("正在写错题本"))
                             || process.state() != QProcess::Running;
                     },
                     120000)
                     && process.state() == QProcess::Running,
                 qPrintable(terminal.text()));
    else
        QVERIFY(QTest::qWaitFor(
            [&] { return catchesInterrupt(pid) || process.state() != QProcess::Running; }, 120000));
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid_t(pid), SIGINT);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err
        = whileWriting ? terminal.text() : QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("已取消")), qPrintable(err));
    QCOMPARE(filesIn(folder), QStringList());
}

QTEST_GUILESS_MAIN(TestQuizbankReport)
#include "tst_quizbank_report.moc"
