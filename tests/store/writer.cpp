// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper: writes notes and counts to a range of rows of a question database, the way the
// practice program does on every keystroke and every mark, and fails on the first write that
// does not succeed.
//
// usage: store_writer DB FIRST_NUMBER ROWS ROUNDS TAG
// DB is a SQLite file, or a settings file (*.ini) naming the database.

#include "store/questionstore.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: store_writer DB FIRST_NUMBER ROWS ROUNDS TAG\n");
        return 2;
    }
    store::ConnectionSettings settings;
    settings.fileName = args[1];
    if (args[1].endsWith(QStringLiteral(".ini"))) {
        auto loaded = store::ConnectionSettings::loadFile(args[1]);
        if (!loaded.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(loaded.error().text()));
            return 1;
        }
        settings = loaded.value();
    }
    const qint64 first = args[2].toLongLong();
    const int rows = args[3].toInt();
    const int rounds = args[4].toInt();
    const QString tag = args[5];

    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(opened.error().text()));
        return 1;
    }
    store::QuestionStore &db = *opened.value();
    int writes = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < rows; ++i) {
            const qint64 number = first + i;
            const QString note = QStringLiteral("%1 第%2轮").arg(tag).arg(round);
            for (const store::Status &s :
                 { db.WriteNote(number, note), db.WriteCount(number, QString::number(round)) }) {
                if (!s.ok()) {
                    std::fprintf(stderr, "write %d to row %lld failed: %s\n", writes,
                                 static_cast<long long>(number), qPrintable(s.error().text()));
                    return 1;
                }
                ++writes;
            }
            // Read back as the drill does at the next draw.
            if (!db.FetchQuestion(number).ok())
                return 1;
        }
    }
    std::printf("%d writes\n", writes);
    return 0;
}
