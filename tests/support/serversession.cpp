// SPDX-License-Identifier: GPL-3.0-or-later
#include "serversession.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace testsupport {

// The connection name carries a random number, so several sessions and the store's own connections
// can be registered at once under distinct names. A failed open is kept for openError() and warned
// about; the object then stays with isOpen() false.
ServerSession::ServerSession(const store::ConnectionSettings &settings)
    : m_name(QStringLiteral("session-%1").arg(QRandomGenerator::global()->generate()))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setDatabaseName(settings.databaseName);
    if (!db.open()) {
        m_openError = db.lastError().text();
        qWarning("%s", qPrintable(m_openError));
    }
}

ServerSession::~ServerSession()
{
    // database(name, false) looks the connection up without trying to open it again. It is closed
    // before its name is removed.
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

bool ServerSession::isOpen() const
{
    return QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase ServerSession::database() const
{
    return QSqlDatabase::database(m_name, false);
}

QString ServerSession::run(const QString &sql) const
{
    QSqlQuery query(database());
    return query.exec(sql) ? QString() : query.lastError().text();
}

QStringList ServerSession::lines(const QString &sql) const
{
    QSqlQuery query(database());
    // A failed statement yields one line starting with "ERROR: ", so a test comparing lines shows
    // the reason in its failure.
    if (!query.exec(sql))
        return { QStringLiteral("ERROR: ") + query.lastError().text() };
    QStringList out;
    while (query.next())
        out.append(query.value(0).toString());
    return out;
}

} // namespace testsupport
