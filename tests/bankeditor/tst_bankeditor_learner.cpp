// SPDX-License-Identifier: GPL-3.0-or-later
#include "editorwindow.h"
#include "learnerrole.h"

using store::QuestionRow;
using Action = EditorWindow::Action;

// The editor opened by a learner's role on the server: it shows every question, and each of its
// writes is refused saying that the user has no right to it, with every row left as it was.
class TestLearner : public QObject
{
    Q_OBJECT
private slots:
    void writesRefused_data();
    void writesRefused();
};

// One row for each write the editor offers (add, modify, remove), each paired with the fixed first
// line that its failure message must show.
void TestLearner::writesRefused_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("message");
    QTest::newRow("添加添加") << Action::Add << QStringLiteral("添加失败！");
    QTest::newRow("确认修改") << Action::Modify << QStringLiteral("信息修改失败！");
    QTest::newRow("删除选中") << Action::Remove << QStringLiteral("删除失败!");
}

void TestLearner::writesRefused()
{
    QFETCH(Action, action);
    QFETCH(QString, message);
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");

    testsupport::TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    // There are two rows, so a grid count of 2 shows that nothing was added or removed. The first
    // row also carries a note and a count, so the last comparison covers those columns too.
    db.add(QStringLiteral("题库1"), QStringLiteral("一"), QStringLiteral("甲"),
           QStringLiteral("记"), QStringLiteral("2"));
    db.add(QStringLiteral("题库1"), QStringLiteral("二"), QStringLiteral("乙"));
    testsupport::LearnerRole learner(db);
    QVERIFY(learner.isValid());
    // Read through the test's own connection, not the learner's, before the editor starts, so the
    // final check compares against what is actually stored.
    const QList<QuestionRow> before = db.open()->ListAllRows().value();

    EditorWindow editor;
    QVERIFY(editor.start(learner.settings()));
    QCOMPARE(editor.rowCount(), 2);
    // Row 0 is made current so that modify and remove have a target. The boxes then get texts that
    // would change that row if a write went through.
    editor.clickCell(0, 2);
    EditorWindow::type(editor.bankBox(), QStringLiteral("题库2"));
    EditorWindow::type(editor.questionBox(), QStringLiteral("新问"));
    EditorWindow::type(editor.answerBox(), QStringLiteral("新答"));
    // One yes is queued for any confirmation the action asks for, so a remove fails because the
    // server refuses it, not because the user said no.
    editor.messages.answers = { true };
    editor.press(action);

    QCOMPARE(editor.messages.informed.size(), 1);
    const QStringList lines = editor.messages.informed.first().split(u'\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), message);
    QVERIFY2(lines.at(1).contains(QStringLiteral("没有权限")), qPrintable(lines.at(1)));
    // The reason shown must not contain the learner's password.
    QVERIFY(!lines.at(1).contains(learner.settings().password));
    QCOMPARE(editor.rowCount(), 2);
    // Row 0 still shows its question "一", so a refused modify left the grid unchanged as well.
    QCOMPARE(editor.cell(0, 2), QStringLiteral("一"));
    QCOMPARE(db.open()->ListAllRows().value(), before);
}

QTEST_MAIN(TestLearner)
#include "tst_bankeditor_learner.moc"
