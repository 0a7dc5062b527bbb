// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/settings.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace testsupport {

// A session of the test's own on the test server, as psql would have it: any statement, as the
// user the settings log in as, beside the store's own connections. Closed with the object.
class ServerSession
{
public:
    explicit ServerSession(const store::ConnectionSettings &settings);
    ~ServerSession();
    ServerSession(const ServerSession &) = delete;
    ServerSession &operator=(const ServerSession &) = delete;

    bool isOpen() const;
    // Why it could not be opened, or empty.
    QString openError() const { return m_openError; }
    QSqlDatabase database() const;

    // Empty when the statement ran; else the server's reason.
    QString run(const QString &sql) const;
    // Every line of the result's first column, or a line saying why there is none.
    QStringList lines(const QString &sql) const;

private:
    QString m_name;
    QString m_openError;
};

} // namespace testsupport
