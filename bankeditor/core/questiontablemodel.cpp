// SPDX-License-Identifier: GPL-3.0-or-later
#include "questiontablemodel.h"

#include <QSignalBlocker>

namespace bankeditor {

QuestionTableModel::QuestionTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void QuestionTableModel::setRows(QList<store::QuestionRow> rows)
{
    beginResetModel();
    m_rows.clear();
    m_pool.clear();
    m_poolIndex.clear();
    m_bankUses.clear();
    m_rows.reserve(rows.size());
    {
        const QSignalBlocker quiet(this); // one report for the whole set, below
        for (store::QuestionRow &row : rows) {
            m_rows.append(compact(std::move(row)));
            useBank(m_rows.last().bank, +1);
        }
    }
    m_indicatorRow = -1;
    endResetModel();
    emit banksChanged();
}

QStringList QuestionTableModel::banks() const
{
    QStringList names;
    for (qsizetype i = 0; i < m_bankUses.size(); ++i) {
        if (m_bankUses.at(i) > 0 && !m_pool.at(i).isEmpty())
            names.append(m_pool.at(i));
    }
    names.sort();
    return names;
}

void QuestionTableModel::useBank(quint32 bank, int change)
{
    if (m_bankUses.size() <= qsizetype(bank))
        m_bankUses.resize(m_pool.size());
    qsizetype &uses = m_bankUses[bank];
    const bool wasUsed = uses > 0;
    uses += change;
    if (wasUsed != (uses > 0))
        emit banksChanged();
}

QList<store::QuestionRow> QuestionTableModel::rows() const
{
    QList<store::QuestionRow> all;
    all.reserve(m_rows.size());
    for (int i = 0; i < m_rows.size(); ++i)
        all.append(rowAt(i));
    return all;
}

store::QuestionRow QuestionTableModel::rowAt(int row) const
{
    const Row &from = m_rows.at(row);
    const auto column = [&](Column c, Missing flag) -> store::Text {
        if (from.missing & flag)
            return std::nullopt;
        return text(from, c);
    };
    return store::QuestionRow { from.number,
                                column(Bank, NoBank),
                                column(Question, NoQuestion),
                                column(Answer, NoAnswer),
                                column(Note, NoNote),
                                column(Count, NoCount) };
}

QuestionTableModel::Row QuestionTableModel::compact(store::QuestionRow &&row)
{
    Row to;
    to.number = row.number;
    const auto take = [&](store::Text &from, Missing flag) {
        if (!from) {
            to.missing |= flag;
            return QString();
        }
        return std::move(*from);
    };
    to.bank = pooled(take(row.bank, NoBank));
    to.question = take(row.question, NoQuestion);
    to.answer = take(row.answer, NoAnswer);
    to.note = take(row.note, NoNote);
    to.count = pooled(take(row.count, NoCount));
    return to;
}

quint32 QuestionTableModel::pooled(QString &&text)
{
    const auto found = m_poolIndex.constFind(text);
    if (found != m_poolIndex.cend())
        return *found;
    const auto index = quint32(m_pool.size());
    m_poolIndex.insert(text, index);
    m_pool.append(std::move(text));
    return index;
}

QString QuestionTableModel::text(const Row &row, Column column) const
{
    switch (column) {
    case Bank:
        return m_pool.at(row.bank);
    case Number:
        return QString::number(row.number);
    case Question:
        return row.question;
    case Answer:
        return row.answer;
    case Note:
        return row.note;
    case Count:
        return m_pool.at(row.count);
    case ColumnCount:
        break;
    }
    return QString();
}

void QuestionTableModel::appendRow(const store::QuestionRow &row)
{
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    m_rows.append(compact(store::QuestionRow(row)));
    endInsertRows();
    useBank(m_rows.last().bank, +1);
}

void QuestionTableModel::setTexts(int row, const QString &bank, const QString &question,
                                  const QString &answer)
{
    Row &target = m_rows[row];
    const quint32 oldBank = target.bank;
    target.bank = pooled(QString(bank));
    target.question = question;
    target.answer = answer;
    target.missing &= ~quint8(NoBank | NoQuestion | NoAnswer);
    emit dataChanged(index(row, Bank), index(row, Answer), { Qt::DisplayRole });
    if (target.bank != oldBank) {
        useBank(target.bank, +1);
        useBank(oldBank, -1);
    }
}

void QuestionTableModel::removeRowAt(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    const quint32 bank = m_rows.at(row).bank;
    m_rows.removeAt(row);
    if (m_indicatorRow == row)
        m_indicatorRow = -1;
    else if (m_indicatorRow > row)
        --m_indicatorRow;
    endRemoveRows();
    useBank(bank, -1);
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
    // A missing value is held as empty text, which is how it shows.
    return text(m_rows.at(index.row()), Column(index.column()));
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
