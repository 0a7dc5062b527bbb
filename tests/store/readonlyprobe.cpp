// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: opens a question database as the user it runs as, the way the windows and
// quizbank do, reads every row and, when asked, tries one write. Prints what it saw, one item a
// line, for the test to compare.
//
// usage: store_readonlyprobe DB [write]

#include "store/questionstore.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || args.size() > 3) {
        std::fprintf(stderr, "usage: store_readonlyprobe DB [write]\n");
        return 2;
    }
    store::ConnectionSettings settings;
    settings.fileName = args[1];
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok()) {
        std::printf("open=%s\n", qPrintable(opened.error().text()));
        return 1;
    }
    store::QuestionStore &db = *opened.value();
    std::printf("readonly=%d\n", db.isReadOnly() ? 1 : 0);
    auto rows = db.ListAllRows();
    std::printf("rows=%s\n",
                rows.ok() ? qPrintable(QString::number(rows.value().size()))
                          : qPrintable(rows.error().text()));
    if (args.size() == 3) {
        auto added = db.AddRow(QStringLiteral("b"), QStringLiteral("写入"), QString());
        std::printf("write=%s\n", added.ok() ? "ok" : qPrintable(added.error().message));
    }
    return 0;
}
