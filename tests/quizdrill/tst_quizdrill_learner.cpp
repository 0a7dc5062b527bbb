// SPDX-License-Identifier: GPL-3.0-or-later
#include "drillwindow.h"
#include "learnerrole.h"

#include <QTest>

using quizdrilltest::DrillWindow;

// The practice program logged in as a learner's role on the server: everything it writes (notes
// and marks) is stored, as for the table's owner.
class TestLearner : public QObject
{
    Q_OBJECT
private slots:
    void notesAndMarksStored();
};

void TestLearner::notesAndMarksStored()
{
    if (!testsupport::TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    testsupport::TempDatabase db(testsupport::Backend::Postgres);
    QVERIFY(db.isValid());
    const qint64 number = db.add(QStringLiteral("数学"), QStringLiteral("一"), QStringLiteral("甲"),
                                 QStringLiteral("旧"), QStringLiteral("0"));
    testsupport::LearnerRole learner(db);
    QVERIFY(learner.isValid());
    auto opened = store::QuestionStore::open(learner.settings());
    QVERIFY2(opened.ok(), qPrintable(opened.error().text()));

    DrillWindow window(std::move(opened).value());
    window.load(QStringLiteral("数学"));
    window.draw();
    window.reveal();
    window.noteBox()->moveCursor(QTextCursor::End);
    quizdrilltest::typeText(window.noteBox(), QStringLiteral("记住"));
    QCOMPARE(quizdrilltest::storedRow(db, number)->note, store::Text(QStringLiteral("旧记住")));
    window.mark();
    window.mark();
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("2")));
    window.clearMark();
    QCOMPARE(quizdrilltest::storedRow(db, number)->count, store::Text(QStringLiteral("0")));
    QVERIFY2(window.messages.informed.isEmpty(), qPrintable(window.messages.informed.join(u'|')));
    // Nothing but the note and the count changed.
    const auto row = quizdrilltest::storedRow(db, number);
    QCOMPARE(row->question, store::Text(QStringLiteral("一")));
    QCOMPARE(row->answer, store::Text(QStringLiteral("甲")));
}

QTEST_MAIN(TestLearner)
#include "tst_quizdrill_learner.moc"
