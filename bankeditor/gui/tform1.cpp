#include "tform1.h"

#include "longtextdelegate.h"
#include "recordeditor.h"
#include "ui_tform1.h"

#include "desktop/application.h"
#include "desktop/keyboard.h"
#include "desktop/messages.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QScreen>

namespace bankeditor {

TForm1::TForm1(RecordEditor &editor, desktop::Messages &messages, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , m_editor(editor)
    , m_messages(messages)
    , m_longText(new LongTextDelegate(this))
{
    ui->setupUi(this);
    desktop::applyKeyboardConventions(this);
    setFont(desktop::interfaceFont(11));
    ui->ComboBox1->setCurrentIndex(-1);
    ui->ComboBox1->clearEditText();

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

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(grid, &QTableView::clicked, this, &TForm1::DBGrid1CellClick);
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, &m_editor,
            [this](const QModelIndex &current) {
                m_editor.setCurrentRow(current.isValid() ? current.row() : -1);
            });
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
    const store::Status added = m_editor.add(ui->ComboBox1->currentText(), ui->Memo2->toPlainText(),
                                             ui->memo1->toPlainText());
    if (!added.ok()) {
        m_messages.inform(QStringLiteral("添加失败！"));
        return;
    }
    clearQuestionAndAnswer();
}

void TForm1::Button2Click()
{
    const store::Status modified = m_editor.modify(
        ui->ComboBox1->currentText(), ui->Memo2->toPlainText(), ui->memo1->toPlainText());
    if (!modified.ok()) {
        m_messages.inform(QStringLiteral("信息修改失败！"));
        return;
    }
    m_messages.inform(QStringLiteral("信息修改成功！"));
    clearQuestionAndAnswer();
}

void TForm1::Button3Click()
{
    desktop::Confirmation question;
    question.title = QStringLiteral("系统提示");
    question.text = QStringLiteral("您确定要删除该记录？");
    question.icon = QMessageBox::Critical;
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::No;
    question.accept = QMessageBox::Yes;
    if (!m_messages.confirm(question))
        return;
    const store::Status deleted = m_editor.remove();
    m_messages.inform(deleted.ok() ? QStringLiteral("删除成功!") : QStringLiteral("删除失败!"));
    ui->DBGrid1->viewport()->update();
    ui->ComboBox1->clearEditText();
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
    const std::optional<store::QuestionRow> row = m_editor.currentRecord();
    if (!row)
        return;
    ui->ComboBox1->setEditText(store::orEmpty(row->bank));
    ui->Memo2->setPlainText(store::orEmpty(row->question));
    ui->memo1->setPlainText(store::orEmpty(row->answer));
}

void TForm1::DBGrid1DeleteRecord()
{
    if (m_editor.currentRow() < 0)
        return;
    desktop::Confirmation question;
    question.title = QStringLiteral("Confirm");
    question.text = QStringLiteral("Delete record?");
    question.icon = QMessageBox::Question;
    question.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Ok;
    question.accept = QMessageBox::Ok;
    if (!m_messages.confirm(question))
        return;
    // The grid's own deletion has none of the buttons' messages; a failure is shown as the
    // store's error, as any error no handler expects.
    const store::Status deleted = m_editor.remove();
    if (!deleted.ok())
        m_messages.inform(deleted.error().text());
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

void TForm1::clearQuestionAndAnswer()
{
    ui->Memo2->clear();
    ui->memo1->clear();
}

} // namespace bankeditor
