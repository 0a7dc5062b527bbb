#include "tempdatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace testsupport {

TempDatabase::TempDatabase()
{
    m_settings.fileName = m_dir.filePath(QStringLiteral("db.DLL"));
    const store::Status created = store::QuestionStore::create(m_settings);
    if (!created.ok())
        qWarning("cannot create test database: %s", qPrintable(created.error().text()));
    m_created = created.ok();
}

std::unique_ptr<store::QuestionStore> TempDatabase::open() const
{
    auto opened = store::QuestionStore::open(m_settings);
    if (!opened.ok()) {
        qWarning("cannot open test database: %s", qPrintable(opened.error().text()));
        return nullptr;
    }
    return std::move(opened).value();
}

qint64 TempDatabase::add(const QString &bank, const QString &question, const QString &answer,
                         const store::Text &note, const store::Text &count) const
{
    auto db = open();
    if (!db)
        return -1;
    auto number = db->AddRow(bank, question, answer);
    if (!number.ok())
        return -1;
    if (note && !db->WriteNote(number.value(), *note).ok())
        return -1;
    if (count && !db->WriteCount(number.value(), *count).ok())
        return -1;
    if (!count
        && !execute(QStringLiteral("UPDATE 题 SET 标记次数 = NULL WHERE 编号 = ?"),
                    { number.value() }))
        return -1;
    return number.value();
}

bool TempDatabase::failWrites(bool fail) const
{
    static const char *const events[] = { "INSERT", "UPDATE", "DELETE" };
    for (const char *event : events) {
        const QString name = QStringLiteral("test_fail_%1").arg(QString::fromLatin1(event).toLower());
        const QString sql = fail ? QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 BEFORE %2 ON 题 "
                                                  "BEGIN SELECT RAISE(ABORT, 'simulated write "
                                                  "failure'); END")
                                       .arg(name, QLatin1String(event))
                                 : QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(name);
        if (!execute(sql))
            return false;
    }
    return true;
}

bool TempDatabase::execute(const QString &sql, const QVariantList &values) const
{
    const QString name = QUuid::createUuid().toString();
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_settings.fileName);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(sql);
            for (const QVariant &value : values)
                query.addBindValue(value);
            ok = query.exec();
            if (!ok)
                qWarning("fixture statement failed: %s", qPrintable(query.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace testsupport
