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
    // A new search or order moves rows: the current row is found again by its number.
    connect(&m_model, &QAbstractItemModel::layoutChanged, this, &RecordEditor::followLayout);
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

store::Result<std::unique_ptr<RecordEditor>>
RecordEditor::openForLoading(const store::ConnectionSettings &settings)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return opened.error();
    auto editor = std::make_unique<RecordEditor>(std::move(opened).value());
    editor->m_settings = settings;
    return editor;
}

store::Status RecordEditor::load()
{
    std::vector<std::unique_ptr<RowChunk>> chunks;
    const store::Status read = RowLoader::readAll(
        *m_store, [&](std::unique_ptr<RowChunk> chunk) { chunks.push_back(std::move(chunk)); });
    if (!read.ok())
        return read;
    m_changingRows = true;
    m_model.setRows({});
    for (auto &chunk : chunks)
        m_model.appendChunk(std::move(*chunk));
    m_changingRows = false;
    moveCurrent(m_model.rowCount() > 0 ? 0 : -1, Announce::Always);
    return store::Status();
}

void RecordEditor::startLoading()
{
    m_loader = std::make_unique<RowLoader>(m_settings);
    m_rowsRead = 0;
    connect(m_loader.get(), &RowLoader::chunkReady, this, &RecordEditor::takeChunk);
    connect(m_loader.get(), &RowLoader::loaded, this, &RecordEditor::loadEnded);
    m_loader->start();
}

void RecordEditor::takeChunk(const std::shared_ptr<RowChunk> &chunk)
{
    m_rowsRead += qsizetype(chunk->rows.size());
    const bool first = m_model.rowCount() == 0;
    m_changingRows = true;
    m_model.appendChunk(std::move(*chunk));
    m_changingRows = false;
    if (first && m_currentRow < 0 && m_model.rowCount() > 0)
        moveCurrent(0, Announce::Always);
    emit loadProgress(m_rowsRead);
}

void RecordEditor::loadEnded(const store::Status &status)
{
    // Chunks still queued behind this report arrive first: the loader emitted them earlier.
    m_loader.reset();
    // Rows that came in after an order was chosen take their places now.
    if (status.ok() && m_model.sortColumn() >= 0)
        m_model.refreshView();
    emit loaded(status);
}

void RecordEditor::followLayout()
{
    if (m_changingRows)
        return;
    // A row the search hides is no longer current, but becomes so again when it shows: the
    // number is kept.
    const int row = m_currentNumber ? m_model.rowOfNumber(*m_currentNumber) : -1;
    m_model.setIndicatorRow(row);
    m_currentRow = row;
    // Always told, even at the same index: the row under it may be another one now.
    emit currentRowChanged(row);
}

store::Result<store::BankRename> RecordEditor::renameBank(const QString &from, const QString &to)
{
    if (isLoading())
        return store::Error::busy(QStringLiteral("题目还没有读完，请稍后再试。"));
    auto renamed = m_store->renameBank(from, to);
    if (!renamed.ok())
        return renamed;
    QList<store::QuestionRow> changed;
    for (qint64 number : renamed.value().changed) {
        auto row = m_store->FetchQuestion(number);
        if (row.ok() && row.value())
            changed.append(*row.value());
    }
    m_changingRows = true;
    m_model.renameBank(from, to, renamed.value().removed, changed);
    m_changingRows = false;
    followLayout();
    return renamed;
}

store::Result<qint64> RecordEditor::deleteBank(const QString &bank)
{
    if (isLoading())
        return store::Error::busy(QStringLiteral("题目还没有读完，请稍后再试。"));
    auto deleted = m_store->deleteBank(bank);
    if (!deleted.ok())
        return deleted;
    m_changingRows = true;
    m_model.removeBank(bank);
    m_changingRows = false;
    followLayout();
    return deleted;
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
    if (row >= 0)
        m_currentNumber = m_model.numberAt(row);
    else
        m_currentNumber.reset();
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
