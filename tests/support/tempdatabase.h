#pragma once

#include "store/questionstore.h"

#include <QTemporaryDir>
#include <QVariantList>

#include <memory>

namespace testsupport {

// A fresh, empty question database in a temporary folder, removed with the object.
class TempDatabase
{
public:
    TempDatabase();

    bool isValid() const { return m_created; }
    QString dir() const { return m_dir.path(); }
    QString path() const { return m_settings.fileName; }
    const store::ConnectionSettings &settings() const { return m_settings; }

    // A new connection to the database; fails the calling test through QVERIFY if it cannot.
    std::unique_ptr<store::QuestionStore> open() const;

    // Adds a row with every column set as given, straight through a new connection.
    qint64 add(const QString &bank, const QString &question, const QString &answer = QString(),
               const store::Text &note = std::nullopt,
               const store::Text &count = QStringLiteral("0")) const;

    // Runs one statement straight through Qt SQL on its own connection, for fixtures the store's
    // API cannot make (a missing count, a dropped column). Returns false on error.
    bool execute(const QString &sql, const QVariantList &values = {}) const;

    // Makes every later write to table 题 (insert, update, delete) fail inside SQLite, as a full
    // disk or a file made read-only would, until called again with false. Works as root too,
    // where file permissions would not stop a write.
    bool failWrites(bool fail = true) const;

private:
    QTemporaryDir m_dir;
    store::ConnectionSettings m_settings;
    bool m_created = false;
};

} // namespace testsupport
