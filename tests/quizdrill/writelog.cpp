// SPDX-License-Identifier: GPL-3.0-or-later
#include "writelog.h"

#include "tempdatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace quizdrilltest {

// m_valid is true only if both statements succeed. The trigger records every update of a row of 题,
// not inserts, with the row's number, note and count as they were after the update.
WriteLog::WriteLog(const testsupport::TempDatabase &db)
    : m_db(db)
{
    m_valid = m_db.execute(QStringLiteral("CREATE TABLE test_write_log (seq INTEGER PRIMARY KEY, "
                                          "number INTEGER, note TEXT, count TEXT)"))
        && m_db.execute(QStringLiteral("CREATE TRIGGER test_log_update AFTER UPDATE ON 题 BEGIN "
                                       "INSERT INTO test_write_log (number, note, count) "
                                       "VALUES (NEW.编号, NEW.自我备注, NEW.标记次数); END"));
}

QList<RowWrite> WriteLog::writes() const
{
    QList<RowWrite> result;
    // A unique connection name keeps this connection apart from any other connection the test has
    // open.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        connection.setDatabaseName(m_db.path());
        // If the file cannot be opened, the result is an empty list.
        if (connection.open()) {
            QSqlQuery query(connection);
            query.exec(
                QStringLiteral("SELECT number, note, count FROM test_write_log ORDER BY seq"));
            while (query.next()) {
                auto text = [&query](int column) -> store::Text {
                    // A NULL column becomes an empty optional, which is kept apart from an empty
                    // string.
                    return query.isNull(column) ? store::Text() : query.value(column).toString();
                };
                result.append({ query.value(0).toLongLong(), text(1), text(2) });
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

QStringList WriteLog::notes() const
{
    QStringList result;
    // A write whose note was NULL appears as an empty string.
    for (const RowWrite &write : writes())
        result.append(write.note.value_or(QString()));
    return result;
}

} // namespace quizdrilltest
