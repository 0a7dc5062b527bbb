// SPDX-License-Identifier: GPL-3.0-or-later
#include "tempdatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using store::ConnectionSettings;
using store::QuestionStore;
using testsupport::PrivateServer;
using testsupport::TestServer;

// Encrypted connections to a server of the test's own, on 127.0.0.1 with TLS on and a
// certificate for "localhost" signed by an authority the test makes: the settings of
// quizbank.ini reach libpq, the right root certificate lets the connection through, and a
// certificate that is not the server's, or not signed by the authority named, is refused saying
// so, with no password and no key in the message.
class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connects_data();
    void connects();

private:
    bool openssl(const QStringList &args);
    // Settings read from a quizbank.ini of these [database] lines, beside the certificates.
    store::Result<ConnectionSettings> load(const QByteArray &lines);

    QTemporaryDir m_certs;
    std::unique_ptr<PrivateServer> m_server;
    int m_port = 0;
};

namespace {

// A TCP port on the loopback that nothing listens on now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

bool TestTls::openssl(const QStringList &args)
{
    QProcess process;
    process.setWorkingDirectory(m_certs.path());
    process.start(QStringLiteral("openssl"), args);
    const bool ok = process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (!ok)
        qWarning("openssl %s: %s", qPrintable(args.join(u' ')),
                 process.readAllStandardError().constData());
    return ok;
}

void TestTls::initTestCase()
{
    if (!TestServer::available())
        QSKIP("no PostgreSQL test server (scripts/test starts one)");
    // An authority and the server's certificate it signs, for the name localhost only; another
    // authority that signed nothing here; a client certificate of the first.
    const auto authority = [this](const QString &name, const QString &subject) {
        return openssl({ "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         name + QStringLiteral(".key"), "-out", name + QStringLiteral(".crt"),
                         "-days", "2", "-subj", subject });
    };
    const auto signedBy = [this](const QString &name, const QString &subject, const QString &san) {
        QFile extensions(m_certs.filePath(name + QStringLiteral(".ext")));
        return openssl({ "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
                         name + QStringLiteral(".key"), "-out", name + QStringLiteral(".csr"),
                         "-subj", subject })
            && extensions.open(QIODevice::WriteOnly) && extensions.write(san.toUtf8()) > 0
            && (extensions.close(), true)
            && openssl({ "x509", "-req", "-in", name + QStringLiteral(".csr"), "-CA", "ca.crt",
                         "-CAkey", "ca.key", "-CAcreateserial", "-out",
                         name + QStringLiteral(".crt"), "-days", "2", "-extfile",
                         name + QStringLiteral(".ext") });
    };
    QVERIFY(authority(QStringLiteral("ca"), QStringLiteral("/CN=quizbank test authority")));
    QVERIFY(authority(QStringLiteral("other-ca"), QStringLiteral("/CN=another authority")));
    QVERIFY(signedBy(QStringLiteral("server"), QStringLiteral("/CN=localhost"),
                     QStringLiteral("subjectAltName=DNS:localhost\n")));
    QVERIFY(signedBy(QStringLiteral("client"), QStringLiteral("/CN=quiztest"),
                     QStringLiteral("basicConstraints=CA:FALSE\n")));
    QFile::setPermissions(m_certs.filePath(QStringLiteral("client.key")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    m_port = freePort();
    QVERIFY(m_port > 0);
    m_server = std::make_unique<PrivateServer>(m_certs.path(), m_port);
    QVERIFY(m_server->isValid());
    // libpq's default host, for settings that name none, is the server's socket: a host lost on
    // the way to libpq would reach the server anyway, unencrypted, and the test would see it.
    qputenv("PGHOST", QFile::encodeName(m_server->settings().host));
}

store::Result<ConnectionSettings> TestTls::load(const QByteArray &lines)
{
    const ConnectionSettings &owner = m_server->settings();
    // A file of its own each time: QSettings keeps what it read of a path, and takes a file
    // rewritten within the same tick, of the same size, for the one it read.
    static int files = 0;
    const QString path = m_certs.filePath(QStringLiteral("quizbank-%1.ini").arg(++files));
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return store::Error::failed(QStringLiteral("cannot write quizbank.ini"));
    ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    ini.write("[database]\nbackend=postgresql\nport=" + QByteArray::number(m_port)
              + "\nname=" + owner.databaseName.toUtf8() + "\nuser=" + owner.user.toUtf8()
              + "\npassword=" + owner.password.toUtf8() + "\n" + lines);
    ini.close();
    return ConnectionSettings::loadFile(path);
}

void TestTls::connects_data()
{
    QTest::addColumn<QByteArray>("lines"); // of [database], besides the login
    QTest::addColumn<QString>("refusal"); // empty: the connection opens

    QTest::newRow("verify-full, the right authority")
        << QByteArray("host=localhost\nsslmode=verify-full\nsslrootcert=ca.crt\n") << QString();
    QTest::newRow("verify-full, with a client certificate")
        << QByteArray("host=localhost\nsslmode=verify-full\nsslrootcert=ca.crt\n"
                      "sslcert=client.crt\nsslkey=client.key\n")
        << QString();
    QTest::newRow("verify-ca, any name")
        << QByteArray("host=127.0.0.1\nsslmode=verify-ca\nsslrootcert=ca.crt\n") << QString();
    QTest::newRow("require, no authority named")
        << QByteArray("host=127.0.0.1\nsslmode=require\n") << QString();
    QTest::newRow("verify-full, certificate for another name")
        << QByteArray("host=127.0.0.1\nsslmode=verify-full\nsslrootcert=ca.crt\n")
        << QStringLiteral("与设置的主机名（host）不符");
    QTest::newRow("verify-full, another authority")
        << QByteArray("host=localhost\nsslmode=verify-full\nsslrootcert=other-ca.crt\n")
        << QStringLiteral("不是由设置的根证书（sslrootcert）签发的");
    QTest::newRow("verify-full, no root certificate file")
        << QByteArray("host=localhost\nsslmode=verify-full\nsslrootcert=missing.crt\n")
        << QStringLiteral("根证书文件（sslrootcert）");
    QTest::newRow("client certificate without its key")
        << QByteArray("host=localhost\nsslmode=verify-full\nsslrootcert=ca.crt\n"
                      "sslcert=client.crt\nsslkey=missing.key\n")
        << QStringLiteral("私钥文件（sslkey）");
    // libpq leaves a client certificate it cannot find out, and the server asks for none here.
    QTest::newRow("verify-full, no client certificate file")
        << QByteArray("host=localhost\nsslmode=verify-full\nsslrootcert=ca.crt\n"
                      "sslcert=missing.crt\nsslkey=client.key\n")
        << QStringLiteral("客户端证书文件（sslcert）");
    // libpq's own list of hosts, tried in turn.
    QTest::newRow("verify-full, a list of hosts, the first not listening")
        << QByteArray("host=127.0.0.2,localhost\nsslmode=verify-full\nsslrootcert=ca.crt\n")
        << QString();
    QTest::newRow("verify-full, a list of hosts, none listening")
        << QByteArray("host=127.0.0.2,127.0.0.3\nsslmode=verify-full\nsslrootcert=ca.crt\n")
        << QStringLiteral("无法连接数据库服务器");
    // Over a socket libpq encrypts nothing and reads none of the files: a missing one would go
    // unnoticed until the settings are used over the network.
    QTest::newRow("verify-full on the socket, no root certificate file")
        << QByteArray("sslmode=verify-full\nsslrootcert=missing.crt\n")
        << QStringLiteral("根证书文件（sslrootcert）");
    QTest::newRow("on the socket, client certificate without its key")
        << QByteArray("sslmode=verify-full\nsslrootcert=ca.crt\nsslcert=client.crt\n"
                      "sslkey=missing.key\n")
        << QStringLiteral("私钥文件（sslkey）");
    QTest::newRow("on the socket, no client certificate file")
        << QByteArray("sslmode=require\nsslcert=missing.crt\nsslkey=client.key\n")
        << QStringLiteral("客户端证书文件（sslcert）");
}

void TestTls::connects()
{
    QFETCH(QByteArray, lines);
    QFETCH(QString, refusal);

    auto settings = load(lines);
    QVERIFY2(settings.ok(), qPrintable(settings.error().text()));
    auto opened = QuestionStore::open(settings.value());
    if (refusal.isEmpty()) {
        QVERIFY2(opened.ok(), qPrintable(opened.error().text()));
        QuestionStore &db = *opened.value();
        const auto number = db.AddRow(QStringLiteral("加密"), QStringLiteral("问"), QString());
        QVERIFY(number.ok());
        QVERIFY(db.DeleteRow(number.value()).ok());
        return;
    }
    QVERIFY(!opened.ok());
    const store::Error &error = opened.error();
    QVERIFY2(error.message.contains(refusal), qPrintable(error.text()));
    QVERIFY2(error.message.startsWith(QStringLiteral("无法打开题库")), qPrintable(error.message));
    QVERIFY(!error.message.contains(u'\n'));
    // No secret in what is shown or could be logged: not the password, not a line of a key.
    QVERIFY(!error.text().contains(m_server->settings().password));
    for (const char *key : { "client.key", "server.key", "ca.key" }) {
        QFile file(m_certs.filePath(QLatin1String(key)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> keyLines = file.readAll().split('\n');
        QVERIFY(keyLines.size() > 3);
        QVERIFY(!error.text().contains(QString::fromLatin1(keyLines.at(2))));
    }
}

QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
