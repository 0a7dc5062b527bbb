#include "questiontablemodel.h"

namespace bankeditor {

QuestionTableModel::QuestionTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void QuestionTableModel::setRows(QList<store::QuestionRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    m_indicatorRow = -1;
    endResetModel();
}

void QuestionTableModel::appendRow(const store::QuestionRow &row)
{
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.append(row);
    endInsertRows();
}

void QuestionTableModel::setTexts(int row, const QString &bank, const QString &question,
                                  const QString &answer)
{
    store::QuestionRow &target = m_rows[row];
    target.bank = bank;
    target.question = question;
    target.answer = answer;
    emit dataChanged(index(row, Bank), index(row, Answer), { Qt::DisplayRole });
}

void QuestionTableModel::removeRowAt(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    if (m_indicatorRow == row)
        m_indicatorRow = -1;
    else if (m_indicatorRow > row)
        --m_indicatorRow;
    endRemoveRows();
}

void QuestionTableModel::setIndicatorRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        row = -1;
    if (row == m_indicatorRow)
        return;
    const int old = m_indicatorRow;
    m_indicatorRow = row;
    if (old >= 0)
        emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0)
        emit headerDataChanged(Qt::Vertical, row, row);
}

int QuestionTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int QuestionTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QuestionTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    if (role != Qt::DisplayRole)
        return QVariant();
    const store::QuestionRow &row = m_rows.at(index.row());
    switch (index.column()) {
    case Bank:
        return store::orEmpty(row.bank);
    case Number:
        return QString::number(row.number);
    case Question:
        return store::orEmpty(row.question);
    case Answer:
        return store::orEmpty(row.answer);
    case Note:
        return store::orEmpty(row.note);
    case Count:
        return store::orEmpty(row.count);
    }
    return QVariant();
}

QVariant QuestionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= m_rows.size())
            return QVariant();
        // The row indicator: an arrow on the current row, nothing on the others.
        return section == m_indicatorRow ? QStringLiteral("▶") : QString();
    }
    switch (section) {
    case Bank:
        return QStringLiteral("所属题库");
    case Number:
        return QStringLiteral("编号");
    case Question:
        return QStringLiteral("题目");
    case Answer:
        return QStringLiteral("答案");
    case Note:
        return QStringLiteral("自我备注");
    case Count:
        return QStringLiteral("标记次数");
    }
    return QVariant();
}

Qt::ItemFlags QuestionTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Never editable: rows change only through the buttons.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace bankeditor
