// SPDX-License-Identifier: GPL-3.0-or-later
#include "tform1.h"

#include "longtextdelegate.h"
#include "recordeditor.h"
#include "ui_tform1.h"

#include "desktop/application.h"
#include "desktop/keyboard.h"
#include "desktop/messages.h"

#include <QCompleter>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStringListModel>

#include <limits>

namespace bankeditor {

TForm1::TForm1(RecordEditor &editor, desktop::Messages &messages, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , m_editor(editor)
    , m_messages(messages)
    , m_longText(new LongTextDelegate(this))
    , m_banks(new QStringListModel(this))
{
    ui->setupUi(this);
    desktop::applyKeyboardConventions(this);
    setFont(desktop::interfaceFont(11));
    // Said once, where it stays in sight, rather than only in a box at every write that fails.
    if (m_editor.store().isReadOnly())
        setWindowTitle(windowTitle() + QStringLiteral("（只读）"));
    ui->ComboBox1->setCurrentIndex(-1);
    ui->ComboBox1->clearEditText();
    // A bank name is never cut: the line edit would keep only its first 32,767 characters and
    // so move the question to another bank on the next write.
    ui->ComboBox1->lineEdit()->setMaxLength(std::numeric_limits<int>::max());

    QTableView *grid = ui->DBGrid1;
    grid->setModel(m_editor.model());
    for (int column : { int(QuestionTableModel::Question), int(QuestionTableModel::Answer),
                        int(QuestionTableModel::Note) })
        grid->setItemDelegateForColumn(column, m_longText);
    // The style's minimum would widen the narrow number column.
    grid->horizontalHeader()->setMinimumSectionSize(8);
    for (int column = 0; column < QuestionTableModel::ColumnCount; ++column) {
        if (columnWidths[column] > 0)
            grid->setColumnWidth(column, columnWidths[column]);
    }
    // Uniform, fixed row heights let the view place a million rows without measuring any.
    QHeaderView *rows = grid->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(grid->fontMetrics().height() + 4);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Texts too long for their cell are cut at its edge, in every column, never shortened with
    // an ellipsis.
    grid->setTextElideMode(Qt::ElideNone);
    grid->installEventFilter(this);

    // The banks already used are offered while the user types, in a list beside the box: an
    // inline completion would change what was typed, and a typo would still start a bank.
    auto *completer = new QCompleter(m_banks, this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    ui->ComboBox1->setCompleter(completer);
    const auto refreshBanks = [this] { m_banks->setStringList(m_editor.model()->banks()); };
    connect(m_editor.model(), &QuestionTableModel::banksChanged, this, refreshBanks);
    refreshBanks();

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(grid, &QTableView::clicked, this, &TForm1::DBGrid1CellClick);
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TForm1::gridCurrentRowChanged);
    connect(&m_editor, &RecordEditor::currentRowChanged, this, &TForm1::showCurrentRow);
    showCurrentRow(m_editor.currentRow());

    if (const QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TForm1::~TForm1() = default;

void TForm1::Button1Click()
{
    const QString question = m_question.text(ui->Memo2->toPlainText());
    const QString bank = chosenBank(RecordEditor::checkQuestion(question).ok());
    QScopedValueRollback following(m_followingEditor, true);
    const store::Status added
        = m_editor.add(bank, question, m_answer.text(ui->memo1->toPlainText()));
    if (!added.ok()) {
        showFailure(QStringLiteral("添加失败！"), added.error());
        return;
    }
    clearQuestionAndAnswer();
}

void TForm1::Button2Click()
{
    const QString question = m_question.text(ui->Memo2->toPlainText());
    const QString bank
        = chosenBank(m_editor.currentRow() >= 0 && RecordEditor::checkQuestion(question).ok());
    QScopedValueRollback following(m_followingEditor, true);
    const store::Status modified
        = m_editor.modify(bank, question, m_answer.text(ui->memo1->toPlainText()));
    if (!modified.ok()) {
        showFailure(QStringLiteral("信息修改失败！"), modified.error());
        return;
    }
    m_messages.inform(QStringLiteral("信息修改成功！"));
    clearQuestionAndAnswer();
}

void TForm1::Button3Click()
{
    desktop::Confirmation question;
    question.title = QStringLiteral("系统提示");
    question.text = withCurrentRow(QStringLiteral("您确定要删除该记录？"));
    question.icon = QMessageBox::Critical;
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::No;
    question.accept = QMessageBox::Yes;
    if (!m_messages.confirm(question))
        return;
    QScopedValueRollback following(m_followingEditor, true);
    const store::Status deleted = m_editor.remove();
    if (deleted.ok())
        m_messages.inform(QStringLiteral("删除成功!"));
    else
        showFailure(QStringLiteral("删除失败!"), deleted.error());
    ui->DBGrid1->viewport()->update();
    ui->ComboBox1->clearEditText();
    m_bank.forget();
    clearQuestionAndAnswer();
}

void TForm1::Button4Click()
{
    clearQuestionAndAnswer();
}

void TForm1::DBGrid1CellClick(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    loadCurrentRow();
}

void TForm1::gridCurrentRowChanged(const QModelIndex &current)
{
    m_editor.setCurrentRow(current.isValid() ? current.row() : -1);
    // A move the user made (arrows, Page keys, Tab, typing a row's first letters) loads the row
    // as a click does: otherwise the boxes would still show the row left behind, and a change
    // confirmed now would overwrite the row the grid points at with it. Moves made by the
    // buttons follow their own rules for the boxes.
    if (!m_followingEditor)
        loadCurrentRow();
}

void TForm1::loadCurrentRow()
{
    const std::optional<store::QuestionRow> row = m_editor.currentRecord();
    if (!row)
        return;
    ui->ComboBox1->setEditText(store::orEmpty(row->bank));
    m_bank.remember(store::orEmpty(row->bank), ui->ComboBox1->currentText());
    ui->Memo2->setPlainText(store::orEmpty(row->question));
    m_question.remember(store::orEmpty(row->question), ui->Memo2->toPlainText());
    ui->memo1->setPlainText(store::orEmpty(row->answer));
    m_answer.remember(store::orEmpty(row->answer), ui->memo1->toPlainText());
}

void TForm1::DBGrid1DeleteRecord()
{
    if (m_editor.currentRow() < 0)
        return;
    desktop::Confirmation question;
    question.title = QStringLiteral("Confirm");
    question.text = withCurrentRow(QStringLiteral("Delete record?"));
    question.icon = QMessageBox::Question;
    question.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Ok;
    question.accept = QMessageBox::Ok;
    if (!m_messages.confirm(question))
        return;
    // The grid's own deletion has none of the buttons' messages; a failure is shown as the
    // store's error, as any error no handler expects.
    const qint64 before = m_editor.currentRecord()->number;
    store::Status deleted;
    {
        QScopedValueRollback following(m_followingEditor, true);
        deleted = m_editor.remove();
    }
    if (!deleted.ok())
        m_messages.inform(deleted.error().text());
    // When the grid moved on to another row, the boxes must show it: left as they were, they
    // would hold the deleted question, ready to be written over its neighbour.
    const std::optional<store::QuestionRow> now = m_editor.currentRecord();
    if (now && now->number != before)
        loadCurrentRow();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->DBGrid1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier) {
            DBGrid1DeleteRecord();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::showCurrentRow(int row)
{
    QScopedValueRollback following(m_followingEditor, true);
    QTableView *grid = ui->DBGrid1;
    QItemSelectionModel *selection = grid->selectionModel();
    if (row < 0) {
        selection->clear();
        return;
    }
    const QModelIndex target = m_editor.model()->index(row, 0);
    const int column = selection->currentIndex().isValid() ? selection->currentIndex().column() : 0;
    const QModelIndex cell = target.siblingAtColumn(column);
    if (selection->currentIndex() != cell || !selection->isRowSelected(row))
        selection->setCurrentIndex(cell,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid->scrollTo(cell);
}

void TForm1::LoadedText::remember(const QString &stored, const QString &shown)
{
    m_stored = stored;
    m_shown = shown;
    m_held = true;
}

void TForm1::LoadedText::forget()
{
    m_held = false;
    m_stored.clear();
    m_shown.clear();
}

QString TForm1::LoadedText::text(const QString &inBox) const
{
    return m_held && inBox == m_shown ? m_stored : inBox;
}

QString TForm1::chosenBank(bool ask)
{
    const QString typed = m_bank.text(ui->ComboBox1->currentText());
    const std::optional<QString> existing
        = ask ? m_editor.bankDifferingInBlanks(typed) : std::nullopt;
    if (!existing)
        return typed;
    // The two names look the same in the grid and in the practice program's list, yet make two
    // banks; a stray blank is far likelier than a wish for a second bank of the same name.
    desktop::Confirmation question;
    question.title = QStringLiteral("系统提示");
    question.text = QStringLiteral("已有题库“%1”，与输入的“%2”只差开头或结尾的空格。\n"
                                   "是：用已有的题库“%1”；否：另建题库“%2”。")
                        .arg(*existing, typed);
    question.icon = QMessageBox::Question;
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::Yes;
    question.accept = QMessageBox::Yes;
    if (!m_messages.confirm(question))
        return typed;
    ui->ComboBox1->setEditText(*existing);
    m_bank.remember(*existing, ui->ComboBox1->currentText());
    return *existing;
}

QString TForm1::withCurrentRow(const QString &question) const
{
    // After a delete the next row is current without having been opened, so the question says
    // which row it is about, beneath the fixed text: its number and how its question begins.
    const std::optional<store::QuestionRow> row = m_editor.currentRecord();
    if (!row)
        return question;
    constexpr int shownCharacters = 40;
    QString text = store::orEmpty(row->question);
    // One line, whatever breaks the question holds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar lineBreak : { u'\r', u'\n', u'\u2028', u'\u2029' })
        text.replace(lineBreak, u' ');
    qsizetype end = 0;
    for (int characters = 0; end < text.size() && characters < shownCharacters; ++characters)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
    const QString begins = end < text.size() ? text.left(end) + u'…' : text;
    return question + QStringLiteral("\n编号 %1：%2").arg(QString::number(row->number), begins);
}

void TForm1::showFailure(const QString &message, const store::Error &why)
{
    // The fixed message stays the first line, as the user knows it; the reason goes beneath.
    m_messages.inform(why.message.isEmpty() ? message : message + u'\n' + why.message);
}

void TForm1::clearQuestionAndAnswer()
{
    ui->Memo2->clear();
    ui->memo1->clear();
    m_question.forget();
    m_answer.forget();
}

} // namespace bankeditor
