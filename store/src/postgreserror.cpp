// SPDX-License-Identifier: GPL-3.0-or-later
// How the server's errors read: by their SQLSTATE, or by libpq's text where it gives none.
#include "postgresbackend.h"
#include "postgresinternal.h"

namespace store::detail {

namespace {

// The user-facing reason for an error, by its SQLSTATE.
Error translateState(const QSqlError &error, const QString &what)
{
    QString state = error.nativeErrorCode();
    if (state.isEmpty()) {
        // libpq reports a refused connection with its text only.
        const QString text = error.databaseText();
        if (text.contains(QStringLiteral("authentication failed"))
            || text.contains(QStringLiteral("no password supplied")))
            state = QStringLiteral("28P01");
        else if (text.contains(QStringLiteral("too many clients"))
                 || text.contains(QStringLiteral("remaining connection slots are reserved")))
            state = QStringLiteral("53300");
        else if (text.contains(QStringLiteral("database \""))
                 && text.contains(QStringLiteral("does not exist")))
            state = QStringLiteral("3D000");
        if (const QString reason = tlsReason(text); !reason.isEmpty())
            return Error::failed(what + reason, error.text());
    }
    const QString detail = error.text();
    if (state == QStringLiteral("28P01") || state == QStringLiteral("28000"))
        return Error::badSettings(what + QStringLiteral("数据库服务器拒绝登录：用户名或密码不对。"),
                                  detail);
    if (state == QStringLiteral("3D000"))
        return Error::notFound(what + QStringLiteral("数据库服务器上没有这个数据库。"), detail);
    if (state == QStringLiteral("42P01"))
        return Error::notADatabase(what + QStringLiteral("数据库中没有表“题”。"), detail);
    // insufficient_privilege: a learner's role writing what only a teacher may.
    if (state == QStringLiteral("42501"))
        return Error::failed(
            what + QStringLiteral("没有权限，数据库服务器不允许登录的用户做这项操作。"), detail);
    if (state == QStringLiteral("40P01") || state == QStringLiteral("55P03")
        || state == QStringLiteral("40001"))
        return Error::busy(what + QStringLiteral("数据正被其他程序占用，请稍后再试。"), detail);
    QString reason;
    if (state == QStringLiteral("53100"))
        reason = QStringLiteral("数据库服务器的磁盘已满。");
    else if (state == QStringLiteral("53300"))
        reason = QStringLiteral("数据库服务器的连接数已满（max_connections），请稍后再试，"
                                "或请管理员调高它。");
    else if (state == QStringLiteral("25006"))
        reason = QStringLiteral("数据库是只读的。");
    else if (connectionLost(error))
        reason = QStringLiteral("无法连接数据库服务器，或与它的连接已断开。");
    else
        reason = QStringLiteral("数据库出错。");
    return Error::failed(what + reason, detail);
}

} // namespace

bool connectionLost(const QSqlError &error)
{
    const QString state = error.nativeErrorCode();
    return state.isEmpty() || state.startsWith(QStringLiteral("08"))
        || state.startsWith(QStringLiteral("57P"));
}

QString tlsReason(const QString &text)
{
    const auto has = [&text](const char *words) { return text.contains(QLatin1String(words)); };
    if (has("does not match host name"))
        return QStringLiteral("服务器的证书与设置的主机名（host）不符，连接已拒绝：它不是这台服务器"
                              "的证书。");
    if (has("certificate verify failed"))
        return QStringLiteral("服务器的证书无法验证，连接已拒绝：它不是由设置的根证书"
                              "（sslrootcert）签发的，或已过期。");
    if (has("root certificate file"))
        return QStringLiteral("找不到或读不了根证书文件（sslrootcert），无法验证服务器的证书。");
    if (has("private key file"))
        return QStringLiteral("用不了客户端证书的私钥文件（sslkey）：文件不存在、读不了，或其他用户"
                              "也能读它（请 chmod 600）。");
    if (has("certificate file"))
        return QStringLiteral("找不到或读不了客户端证书文件（sslcert）。");
    if (has("server does not support SSL"))
        return QStringLiteral("数据库服务器不支持加密连接，但设置要求加密（sslmode）。");
    if (has("SSL error") || has("SSL SYSCALL error"))
        return QStringLiteral("与数据库服务器的加密连接出错，或已断开。");
    return QString();
}

Error PostgresBackend::translate(const QSqlError &error, const QString &what)
{
    if (connectionLost(error))
        m_broken = true;
    return translateState(error, what);
}

// An error of libpq's own, as the driver's would read: its SQLSTATE decides the message.
Error PostgresBackend::translateResult(const PGresult *result, const QString &what)
{
    PGconn *conn = connection();
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const QString text = QString::fromUtf8(result ? PQresultErrorMessage(result)
                                                  : (conn ? PQerrorMessage(conn) : ""))
                             .trimmed();
    // Every error of the server's carries a state; one without comes from libpq itself, which
    // has lost the connection (a closed socket, a failed send), whatever PQstatus says yet.
    const QString code = QString::fromLatin1(state ? state : "");
    return translate(QSqlError(QStringLiteral("libpq"), text, QSqlError::StatementError, code),
                     what);
}

} // namespace store::detail
