// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"
#include "otherwriter.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

using store::QuestionRow;
using Action = EditorWindow::Action;

// Why a write failed, beneath the editor's fixed failure message: what the user can do about it
// differs (wait for another program, start the server), so "failed" alone is not enough.
class TestReasons : public QObject
{
    Q_OBJECT
private slots:
    void failureShowsReason_data();
    void failureShowsReason();

private:
    // Made on the first "server gone" row and kept for the later rows. Each of those rows halts
    // the server and then resumes it.
    std::unique_ptr<testsupport::PrivateServer> m_server;
};

void TestReasons::failureShowsReason_data()
{
    QTest::addColumn<Action>("action"); // add, modify or remove
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason"); // part of the second line

    struct Operation
    {
        Action action;
        const char *caption;
        QString message;
    };
    const Operation operations[] = {
        { Action::Add, "添加添加", QStringLiteral("添加失败！") },
        { Action::Modify, "确认修改", QStringLiteral("信息修改失败！") },
        { Action::Remove, "删除选中", QStringLiteral("删除失败!") },
    };
    // Three operations crossed with two situations give six rows. The reason is only checked as a
    // substring of the second line.
    for (const auto &[action, caption, message] : operations) {
        QTest::addRow("%s, file locked by another program", caption)
            << action << QStringLiteral("locked") << message << QStringLiteral("正被其他程序占用");
        QTest::addRow("%s, server gone", caption)
            << action << QStringLiteral("server gone") << message << QStringLiteral("连接已断开");
    }
}

void TestReasons::failureShowsReason()
{
    QFETCH(Action, action);
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QFETCH(QString, reason);

    // The file database is used by default; its settings are replaced by the private server's only
    // in the server case.
    testsupport::TempDatabase file;
    store::ConnectionSettings settings = file.settings();
    if (situation == QLatin1String("server gone")) {
        if (!testsupport::TestServer::available())
            QSKIP("no test server (scripts/test-postgres)");
        if (!m_server)
            m_server = std::make_unique<testsupport::PrivateServer>();
        QVERIFY(m_server->isValid());
        settings = m_server->settings();
    }
    {
        // Scoped so that the writing store is released before the editor opens its own connection.
        auto writer = store::QuestionStore::open(settings);
        QVERIFY(writer.ok());
        QVERIFY(writer.value()
                    ->AddRow(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"))
                    .ok());
    }
    EditorWindow editor;
    QVERIFY(editor.start(settings));
    editor.clickCell(0, 2);
    EditorWindow::type(editor.questionBox(), QStringLiteral("新问"));

    std::unique_ptr<testsupport::OtherWriter> other;
    // The failure is brought on only after the editor has started and row 0 is current, so
    // start-up succeeds and only the write meets it.
    if (situation == QLatin1String("locked")) {
        other = std::make_unique<testsupport::OtherWriter>(file.path());
        QVERIFY(other->isLocked());
    } else {
        QVERIFY(m_server->halt());
    }
    editor.messages.answers = { true };
    editor.press(action);
    // Resumes right after the press and before any check, so a failing check below still leaves
    // the shared server running for the next row.
    if (!other)
        QVERIFY(m_server->resume());

    QCOMPARE(editor.messages.informed.size(), 1);
    const QStringList lines = editor.messages.informed.first().split(u'\n');
    QCOMPARE(lines.first(), message);
    // Exactly two lines: the fixed message on the first, the reason on the second.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).contains(reason), qPrintable(lines.at(1)));
}

QTEST_MAIN(TestReasons)
#include "tst_bankeditor_reasons.moc"
