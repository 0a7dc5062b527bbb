// SPDX-License-Identifier: GPL-3.0-or-later
// The notebook's file dialog as the learner sees it where the desktop offers none of its own:
// Qt's dialog, in Chinese, with its columns wide enough for what they show.
#include "tempdatabase.h"
#include "tform1.h"

#include "quizdrill/drill.h"

#include "desktop/application.h"
#include "desktop/messages.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

class TestNotebookFileDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void folderAndDateShownWhole();

private:
    QTemporaryDir m_home;
};

void TestNotebookFileDialog::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The dialog starts in the documents folder, here the home folder, which holds a folder and
    // an older notebook.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    QVERIFY(QDir(m_home.path()).mkdir(QStringLiteral("复习资料")));
    QFile older(m_home.filePath(QStringLiteral("旧错题本.pdf")));
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("%PDF-1.4\n");
}

void TestNotebookFileDialog::folderAndDateShownWhole()
{
    testsupport::TempDatabase db;
    db.add(QStringLiteral("数学"), QStringLiteral("一加一"), QStringLiteral("二"), std::nullopt,
           QStringLiteral("1"));
    auto store = db.open();
    QVERIFY(store);
    quizdrill::Drill drill(*store);
    desktop::BoxMessages boxes;
    quizdrill::TForm1 form(drill, boxes);
    form.show();
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("Button5")), Qt::LeftButton);

    // Read off the dialog once it lists the folder, then cancelled; left at once should it never
    // list it, so that the test fails instead of waiting on the dialog.
    QString type;
    QString date;
    int dateWidth = -1;
    int dateNeeded = -1;
    int typeWidth = -1;
    int typeNeeded = -1;
    bool dialogSeen = false;
    const QDeadlineTimer giveUp(60000);
    QTimer look;
    connect(&look, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialogSeen = true;
        auto *files = dialog->findChild<QTreeView *>();
        if (!files || !files->model()) {
            dialog->reject();
            return;
        }
        const QAbstractItemModel *model = files->model();
        for (int row = 0; row < model->rowCount(files->rootIndex()); ++row) {
            if (model->index(row, 0, files->rootIndex()).data().toString()
                != QStringLiteral("复习资料"))
                continue;
            type = model->index(row, 2, files->rootIndex()).data().toString();
            date = model->index(row, 3, files->rootIndex()).data().toString();
        }
        if ((type.isEmpty() || date.isEmpty()) && !giveUp.hasExpired())
            return;
        // What each column's cells need, as the view measures them.
        QAbstractItemView *view = files;
        view->doItemsLayout();
        dateWidth = files->header()->sectionSize(3);
        dateNeeded = view->sizeHintForColumn(3);
        typeWidth = files->header()->sectionSize(2);
        typeNeeded = view->sizeHintForColumn(2);
        dialog->reject();
    });
    look.start(10);
    QTest::mouseClick(form.findChild<QPushButton *>(QStringLiteral("notebookButton")),
                      Qt::LeftButton);
    look.stop();

    QVERIFY(dialogSeen);
    QCOMPARE(type, QStringLiteral("文件夹"));
    QVERIFY(!date.isEmpty());
    QVERIFY2(dateWidth >= dateNeeded,
             qPrintable(QStringLiteral("%1 < %2").arg(dateWidth).arg(dateNeeded)));
    QVERIFY2(typeWidth >= typeNeeded,
             qPrintable(QStringLiteral("%1 < %2").arg(typeWidth).arg(typeNeeded)));
}

int main(int argc, char **argv)
{
    // As the program starts: its translations among them.
    desktop::Application app(argc, argv, QStringLiteral("Tavrin出题系统"));
    QApplication::setStyle(QStringLiteral("Windows"));
    TestNotebookFileDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quizdrill_filedialog.moc"
