// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/recordeditor.h"

#include "store/showntext.h"

namespace bankeditor {

namespace {
store::Error noCurrentRow()
{
    return store::Error::notFound(QStringLiteral("没有选中的题目。"));
}

QString rowLabel(qint64 number)
{
    return QStringLiteral("第 %1 题").arg(number);
}

QString bankLabel(const QString &bank)
{
    return QStringLiteral("题库“%1”").arg(store::editorBankName(bank));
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

RecordEditor::~RecordEditor()
{
    // The read has a connection of its own, but reports to this object.
    m_classMarksJob.disconnect(this);
    m_classMarksJob.waitForFinished();
}

store::Result<std::unique_ptr<RecordEditor>>
RecordEditor::open(const store::ConnectionSettings &settings)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return opened.error();
    auto editor = std::make_unique<RecordEditor>(std::move(opened).value());
    editor->m_settings = settings;
    editor->m_canReread = true;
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
    editor->m_canReread = true;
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

void RecordEditor::refresh()
{
    if (busyWithRows() || !m_canReread)
        return;
    m_refreshing = true;
    m_touched.clear();
    m_rowsRead = 0;
    m_model.beginReplacement();
    m_loader = std::make_unique<RowLoader>(m_settings);
    connect(m_loader.get(), &RowLoader::chunkReady, this, &RecordEditor::takeRefreshChunk);
    connect(m_loader.get(), &RowLoader::loaded, this, &RecordEditor::refreshRead);
    connect(&m_model, &QuestionTableModel::replacementReady, this, &RecordEditor::showRefresh,
            Qt::UniqueConnection);
    m_loader->start();
}

void RecordEditor::takeRefreshChunk(const std::shared_ptr<RowChunk> &chunk)
{
    m_rowsRead += qsizetype(chunk->rows.size());
    m_model.appendReplacement(std::move(*chunk));
    emit loadProgress(m_rowsRead);
}

void RecordEditor::refreshRead(const store::Status &status)
{
    m_loader.reset();
    if (!status.ok()) {
        m_model.cancelReplacement();
        m_refreshing = false;
        m_touched.clear();
        emit refreshed(status);
        return;
    }
    // The view of the rows read is worked out beside the window; showRefresh() follows.
    m_model.finishReplacement();
}

void RecordEditor::showRefresh()
{
    if (!m_refreshing)
        return;
    const std::optional<qint64> number = m_currentNumber;
    const int row = m_currentRow;
    m_changingRows = true;
    m_model.takeReplacement();
    // This program's writes since the table began to be read, as stored now: the rows read may
    // hold them or the rows as they were before.
    QList<qint64> gone;
    QList<store::QuestionRow> present;
    store::Status reread;
    bool currentWritten = false;
    for (const qint64 written : std::as_const(m_touched)) {
        const auto fetched = m_store->FetchQuestion(written);
        if (!fetched.ok()) {
            reread = fetched.status();
            continue;
        }
        if (fetched.value())
            present.append(*fetched.value());
        else
            gone.append(written);
        currentWritten = currentWritten || (number && *number == written && fetched.value());
    }
    m_touched.clear();
    if (!gone.isEmpty() || !present.isEmpty())
        m_model.applyRows(gone, present);
    m_changingRows = false;
    m_refreshing = false;
    if (number && (currentWritten || m_model.isBusy())) {
        // The view is still being worked out (rows written meanwhile, a search typed): the row
        // becomes current when it shows, found by its number.
        m_currentNumber = number;
        followLayout();
    } else if (number) {
        int now = m_model.rowOfNumber(*number);
        // Deleted by another program: the row now at its place, as after a delete.
        if (now < 0 && row >= 0)
            now = qMin(row, m_model.rowCount() - 1);
        if (now >= 0 || row >= 0)
            moveCurrent(now, Announce::Always);
        else
            followLayout(); // hidden by the search before and still: kept by its number
    } else {
        moveCurrent(m_model.rowCount() > 0 ? 0 : -1, Announce::Always);
    }
    emit refreshed(reread);
}

void RecordEditor::touched(qint64 number)
{
    if (m_refreshing)
        m_touched.insert(number);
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
    if (busyWithRows())
        return store::Error::busy(QStringLiteral("题目还没有读完，请稍后再试。"));
    auto renamed = m_store->renameBank(from, to);
    if (!renamed.ok())
        return renamed;
    remember(
        { (renamed.value().removed.isEmpty() ? QStringLiteral("重命名") : QStringLiteral("合并"))
              + bankLabel(from),
          bankLabel(from) + QStringLiteral("的题目"), true, renamed.value().rows });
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
    dropEmptiedFilter();
    return renamed;
}

store::Result<qint64> RecordEditor::deleteBank(const QString &bank)
{
    if (busyWithRows())
        return store::Error::busy(QStringLiteral("题目还没有读完，请稍后再试。"));
    QList<store::QuestionRow> rows;
    auto deleted = m_store->deleteBank(bank, &rows);
    if (!deleted.ok())
        return deleted;
    Step step { QStringLiteral("删除") + bankLabel(bank),
                bankLabel(bank) + QStringLiteral("的题目"),
                true,
                {} };
    for (const store::QuestionRow &row : std::as_const(rows))
        step.rows.append({ row.number, row, std::nullopt });
    remember(std::move(step));
    m_changingRows = true;
    m_model.removeBank(bank);
    m_changingRows = false;
    followLayout();
    dropEmptiedFilter();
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
    touched(number.value());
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
    remember({ QStringLiteral("添加") + rowLabel(row.number),
               rowLabel(row.number),
               false,
               { { row.number, std::nullopt, row } } });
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
    const qint64 number = m_model.numberAt(row);
    // The note and count as stored, which the practice program may have written since the grid
    // was read: undo puts back exactly what this write found.
    const auto stored = m_store->FetchQuestion(number);
    const store::Status written = m_store->ModifyRow(number, bank, question, answer);
    touched(number);
    if (!written.ok()) {
        if (written.error().kind == store::Error::Kind::NotFound)
            dropRow(row);
        return written;
    }
    m_model.setTexts(row, bank, question, answer);
    const store::QuestionRow before
        = stored.ok() && stored.value() ? *stored.value() : m_model.rowAt(row);
    store::QuestionRow after = before;
    after.bank = bank;
    after.question = question;
    after.answer = answer;
    remember({ QStringLiteral("修改") + rowLabel(number),
               rowLabel(number),
               false,
               { { number, before, after } } });
    return store::Status();
}

store::Status RecordEditor::remove()
{
    if (m_currentRow < 0)
        return noCurrentRow();
    const int row = m_currentRow;
    const qint64 number = m_model.numberAt(row);
    // The row as stored, not as the grid read it: undo brings back the note and count the
    // practice program wrote since.
    const auto stored = m_store->FetchQuestion(number);
    const store::QuestionRow before
        = stored.ok() && stored.value() ? *stored.value() : m_model.rowAt(row);
    const store::Status deleted = m_store->DeleteRow(number);
    touched(number);
    if (deleted.ok() || deleted.error().kind == store::Error::Kind::NotFound)
        dropRow(row);
    if (deleted.ok())
        remember({ QStringLiteral("删除") + rowLabel(number),
                   rowLabel(number),
                   false,
                   { { number, before, std::nullopt } } });
    return deleted;
}

void RecordEditor::remember(Step step)
{
    m_undo.append(std::move(step));
    m_redo.clear();
}

QString RecordEditor::undoText() const
{
    return m_undo.isEmpty() ? QString() : QStringLiteral("撤销") + m_undo.last().what;
}

QString RecordEditor::redoText() const
{
    return m_redo.isEmpty() ? QString() : QStringLiteral("重做") + m_redo.last().what;
}

store::Status RecordEditor::undo()
{
    return replay(m_undo, m_redo, store::QuestionStore::Direction::Back);
}

store::Status RecordEditor::redo()
{
    return replay(m_redo, m_undo, store::QuestionStore::Direction::Forward);
}

store::Status RecordEditor::replay(QList<Step> &from, QList<Step> &to,
                                   store::QuestionStore::Direction way)
{
    const bool back = way == store::QuestionStore::Direction::Back;
    const QString verb = back ? QStringLiteral("撤销") : QStringLiteral("重做");
    if (from.isEmpty())
        return store::Error::notFound(QStringLiteral("没有可以%1的操作。").arg(verb));
    const Step &step = from.last();
    if (step.bankOperation && busyWithRows())
        return store::Error::busy(QStringLiteral("题目还没有读完，请稍后再试。"));
    const auto done = m_store->restoreRows(step.rows, way);
    if (!done.ok())
        return done.status();
    for (const store::RowChange &change : step.rows)
        touched(change.number);
    if (!done.value()) {
        const QString rows = step.rowsOf;
        from.removeLast();
        return store::Error::failed(
            QStringLiteral("%1已被其他程序修改或删除，不能%2。").arg(rows, verb));
    }
    QList<qint64> gone;
    QList<store::QuestionRow> present;
    for (const store::RowChange &change : step.rows) {
        const std::optional<store::QuestionRow> &now = back ? change.before : change.after;
        if (now)
            present.append(*now);
        else
            gone.append(change.number);
    }
    const int row = m_currentRow;
    const bool currentGone = m_currentNumber && gone.contains(*m_currentNumber);
    m_changingRows = true;
    m_model.applyRows(gone, present);
    m_changingRows = false;
    if (present.size() == 1 && gone.isEmpty()) {
        // With a search or an order the row takes its place once the view is worked out, and
        // becomes current then (followLayout()).
        m_currentNumber = present.first().number;
        if (!m_model.isBusy())
            moveCurrent(m_model.rowOfNumber(present.first().number), Announce::Always);
    } else if (currentGone)
        moveCurrent(qMin(row, m_model.rowCount() - 1), Announce::Always);
    else
        followLayout();
    if (step.bankOperation)
        dropEmptiedFilter();
    to.append(from.takeLast());
    return store::Status();
}

void RecordEditor::dropEmptiedFilter()
{
    // A bank that an operation on whole banks left without questions is gone as far as the user
    // can tell: the grid shows every bank again rather than an empty bank that is no longer
    // listed. A row deleted on its own leaves the filter where it is.
    const std::optional<QString> filter = m_model.bankFilter();
    if (filter && m_model.bankSize(*filter) == 0)
        m_model.setBankFilter(std::nullopt);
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
