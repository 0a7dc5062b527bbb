// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/questionrow.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QStringList>

namespace bankeditor {

// The editor's grid: every row of table 题 as it was read at start-up, with this program's own
// additions, changes and deletions applied on top. Changes other programs make later do not show
// until the next start; that is the snapshot the editor works on.
//
// A million rows must not cost much more than their texts: each row is one compact struct that
// holds the long texts as they came from the store (moved, not copied) and refers to its bank and
// count, of which there are few distinct values, in a shared pool. Cell values are made only when
// the view asks for them.
class QuestionTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Bank, Number, Question, Answer, Note, Count, ColumnCount };

    explicit QuestionTableModel(QObject *parent = nullptr);

    void setRows(QList<store::QuestionRow> rows);
    // Every row, made on request: for checks and copies, not for drawing.
    QList<store::QuestionRow> rows() const;
    // row must be in range.
    store::QuestionRow rowAt(int row) const;
    qint64 numberAt(int row) const { return m_rows.at(row).number; }

    void appendRow(const store::QuestionRow &row);
    // Bank, question and answer of one row; the note and the count stay as they were read.
    void setTexts(int row, const QString &bank, const QString &question, const QString &answer);
    void removeRowAt(int row);

    // Every bank name some row carries, sorted; no empty name.
    QStringList banks() const;

    // The row marked in the row indicator (the vertical header); -1 for none.
    void setIndicatorRow(int row);
    int indicatorRow() const { return m_indicatorRow; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // A bank got its first row or lost its last one.
    void banksChanged();

private:
    // Which of a row's columns are missing (NULL), as opposed to empty text.
    enum Missing : quint8 {
        NoBank = 1,
        NoQuestion = 2,
        NoAnswer = 4,
        NoNote = 8,
        NoCount = 16,
    };
    struct Row
    {
        qint64 number = 0;
        QString question;
        QString answer;
        QString note;
        quint32 bank = 0; // index into m_pool
        quint32 count = 0; // index into m_pool
        quint8 missing = 0;
    };

    Row compact(store::QuestionRow &&row);
    quint32 pooled(QString &&text);
    void useBank(quint32 bank, int change);
    QString text(const Row &row, Column column) const;

    QList<Row> m_rows;
    QList<QString> m_pool;
    QHash<QString, quint32> m_poolIndex;
    // How many rows carry each pooled text as their bank, by pool index.
    QList<qsizetype> m_bankUses;
    int m_indicatorRow = -1;
};

} // namespace bankeditor
