// SPDX-License-Identifier: GPL-3.0-or-later
#include "recordeditor.h"

namespace bankeditor {

namespace {
store::Error noCurrentRow()
{
    return store::Error::notFound(QStringLiteral("没有选中的题目。"));
}
} // namespace

// A question of nothing but blanks cannot be told from a question never typed: the boxes are
// emptied after every add and modify, and storing them then would blank a real question.
store::Status RecordEditor::checkQuestion(const QString &question)
{
    if (!question.trimmed().isEmpty())
        return store::Status();
    return store::Error::failed(QStringLiteral("题目是空的，请先输入题目。"));
}

RecordEditor::RecordEditor(std::unique_ptr<store::QuestionStore> store, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
{
}

RecordEditor::~RecordEditor() = default;

store::Result<std::unique_ptr<RecordEditor>>
RecordEditor::open(const store::ConnectionSettings &settings)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return opened.error();
    auto editor = std::make_unique<RecordEditor>(std::move(opened).value());
    const store::Status loaded = editor->load();
    if (!loaded.ok())
        return loaded.error();
    return editor;
}

store::Status RecordEditor::load()
{
    auto rows = m_store->ListAllRows();
    if (!rows.ok())
        return rows.status();
    m_changingRows = true;
    m_model.setRows(std::move(rows).value());
    m_changingRows = false;
    moveCurrent(m_model.rowCount() > 0 ? 0 : -1, Announce::Always);
    return store::Status();
}

void RecordEditor::setCurrentRow(int row)
{
    if (m_changingRows)
        return;
    moveCurrent(row);
}

void RecordEditor::moveCurrent(int row, Announce announce)
{
    if (row < 0 || row >= m_model.rowCount())
        row = -1;
    m_model.setIndicatorRow(row);
    if (row == m_currentRow && announce == Announce::IfMoved)
        return;
    m_currentRow = row;
    emit currentRowChanged(row);
}

std::optional<QString> RecordEditor::bankDifferingInBlanks(const QString &bank) const
{
    const QStringList banks = m_model.banks();
    if (banks.contains(bank))
        return std::nullopt;
    const QString core = bank.trimmed();
    if (core.isEmpty())
        return std::nullopt;
    // Of several look-alikes, the one without blanks is the likelier meant.
    if (banks.contains(core))
        return core;
    for (const QString &existing : banks) {
        if (existing.trimmed() == core)
            return existing;
    }
    return std::nullopt;
}

std::optional<store::QuestionRow> RecordEditor::currentRecord() const
{
    if (m_currentRow < 0)
        return std::nullopt;
    return m_model.rowAt(m_currentRow);
}

store::Status RecordEditor::add(const QString &bank, const QString &question, const QString &answer)
{
    if (store::Status checked = checkQuestion(question); !checked.ok())
        return checked;
    auto number = m_store->AddRow(bank, question, answer);
    if (!number.ok())
        return number.status();
    store::QuestionRow row;
    row.number = number.value();
    row.bank = bank;
    row.question = question;
    row.answer = answer;
    row.count = QStringLiteral("0");
    m_changingRows = true;
    m_model.appendRow(row);
    m_changingRows = false;
    moveCurrent(m_model.rowCount() - 1);
    return store::Status();
}

store::Status RecordEditor::modify(const QString &bank, const QString &question,
                                   const QString &answer)
{
    if (m_currentRow < 0)
        return noCurrentRow();
    if (store::Status checked = checkQuestion(question); !checked.ok())
        return checked;
    const int row = m_currentRow;
    const store::Status written = m_store->ModifyRow(m_model.numberAt(row), bank, question, answer);
    if (!written.ok()) {
        if (written.error().kind == store::Error::Kind::NotFound)
            dropRow(row);
        return written;
    }
    m_model.setTexts(row, bank, question, answer);
    return store::Status();
}

store::Status RecordEditor::remove()
{
    if (m_currentRow < 0)
        return noCurrentRow();
    const int row = m_currentRow;
    const store::Status deleted = m_store->DeleteRow(m_model.numberAt(row));
    if (deleted.ok() || deleted.error().kind == store::Error::Kind::NotFound)
        dropRow(row);
    return deleted;
}

void RecordEditor::dropRow(int row)
{
    m_changingRows = true;
    m_model.removeRowAt(row);
    m_changingRows = false;
    // The row that took its place becomes current, or the new last row.
    const int next = qMin(row, m_model.rowCount() - 1);
    moveCurrent(next, Announce::Always);
}

} // namespace bankeditor
