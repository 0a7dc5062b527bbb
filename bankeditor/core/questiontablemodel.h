#pragma once

#include "store/questionrow.h"

#include <QAbstractTableModel>
#include <QList>

namespace bankeditor {

// The editor's grid: every row of table 题 as it was read at start-up, with this program's own
// additions, changes and deletions applied on top. Changes other programs make later do not show
// until the next start; that is the snapshot the editor works on.
//
// The rows are kept as they came from the store, one compact struct each; cell values are made
// only when the view asks for them, so a million rows cost little more than their texts.
class QuestionTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Bank, Number, Question, Answer, Note, Count, ColumnCount };

    explicit QuestionTableModel(QObject *parent = nullptr);

    void setRows(QList<store::QuestionRow> rows);
    const QList<store::QuestionRow> &rows() const { return m_rows; }
    // row must be in range.
    const store::QuestionRow &rowAt(int row) const { return m_rows.at(row); }

    void appendRow(const store::QuestionRow &row);
    // Bank, question and answer of one row; the note and the count stay as they were read.
    void setTexts(int row, const QString &bank, const QString &question, const QString &answer);
    void removeRowAt(int row);

    // The row marked in the row indicator (the vertical header); -1 for none.
    void setIndicatorRow(int row);
    int indicatorRow() const { return m_indicatorRow; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<store::QuestionRow> m_rows;
    int m_indicatorRow = -1;
};

} // namespace bankeditor
