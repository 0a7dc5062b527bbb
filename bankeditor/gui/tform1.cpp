// SPDX-License-Identifier: GPL-3.0-or-later
#include "tform1.h"

#include "store/showntext.h"

#include "longtextdelegate.h"
#include "ui_tform1.h"

#include "bankeditor/recordeditor.h"

#include "desktop/application.h"
#include "desktop/keyboard.h"
#include "desktop/messages.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStringListModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QVBoxLayout>

#include <limits>

namespace bankeditor {

namespace {

// The pointer shows the wait while a bank's rows or a step over them are written: seconds for
// a large bank on a server.
class WaitCursor
{
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// How many questions, as every text of the window writes a count: with the thousands marked, as
// the status line always did, and in the Chinese way whatever the system's locale, since the
// texts around it are Chinese.
QString counted(qint64 count)
{
    return QLocale(QLocale::Chinese, QLocale::China).toString(count);
}

// A deletion asked about: a question like every other the window asks, with No unless the user
// says Yes. The error icon would say something went wrong before anything did.
desktop::Confirmation deleteQuestion(const QString &text)
{
    desktop::Confirmation question;
    question.title = QStringLiteral("系统提示");
    question.text = text;
    question.icon = QMessageBox::Question;
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::No;
    question.accept = QMessageBox::Yes;
    return question;
}

} // namespace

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
    // The indicator's column keeps its width when no row shown is current.
    rows->setMinimumWidth(grid->fontMetrics().horizontalAdvance(QStringLiteral("▶")) + 8);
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
    const auto refreshBanks = [this] {
        m_banks->setStringList(m_editor.model()->banks());
        refreshBankList();
    };
    m_presetCount = ui->ComboBox1->count();
    connect(m_editor.model(), &QuestionTableModel::banksChanged, this, refreshBanks);
    refreshBanks();

    buildSplitter();
    buildFinding();
    buildColumnSizing();

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(grid, &QTableView::clicked, this, &TForm1::DBGrid1CellClick);
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TForm1::gridCurrentRowChanged);
    connect(&m_editor, &RecordEditor::currentRowChanged, this, &TForm1::showCurrentRow);
    showCurrentRow(m_editor.currentRow());
    // The first row is current from the start, highlighted in the grid; the boxes show it too,
    // so that 确认修改 and 删除选中 act on what the user sees. Rows read behind the window
    // show it as soon as it is there.
    connect(&m_editor, &RecordEditor::loadProgress, this, &TForm1::showFirstRow);
    showFirstRow();

    if (const QScreen *screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TForm1::~TForm1() = default;

// The answer box, and the buttons with the grid, lie on the two sides of a splitter whose
// boundary the user can drag; at the window's designed size every part has its designed height.
void TForm1::buildSplitter()
{
    auto *form = static_cast<QVBoxLayout *>(layout());
    m_designHeight = height();
    m_designQuestion = ui->GroupBox1->height();
    m_designBottom = ui->GroupBox5->height() + ui->DBGrid1->height();
    m_splitter = new QSplitter(Qt::Vertical, this);
    m_splitter->setObjectName(QStringLiteral("gridSplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(4);
    auto *bottom = new QWidget(m_splitter);
    bottom->setObjectName(QStringLiteral("gridPart"));
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(0);
    form->removeWidget(ui->GroupBox2);
    form->removeWidget(ui->GroupBox5);
    form->removeWidget(ui->DBGrid1);
    m_splitter->addWidget(ui->GroupBox2);
    m_splitter->addWidget(bottom);
    bottomLayout->addWidget(ui->GroupBox5);
    bottomLayout->addWidget(ui->DBGrid1);
    // The grid may now grow: its fixed height is where it starts.
    ui->DBGrid1->setMinimumHeight(3 * ui->DBGrid1->verticalHeader()->defaultSectionSize());
    ui->DBGrid1->setMaximumHeight(QWIDGETSIZE_MAX);
    ui->DBGrid1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Neither text box is ever squeezed to nothing: two lines of text stay in sight.
    const auto boxMinimum = [](const QGroupBox *box, const QPlainTextEdit *memo) {
        return box->fontMetrics().height() + 2 * memo->fontMetrics().lineSpacing()
            + memo->horizontalScrollBar()->sizeHint().height() + 2 * memo->frameWidth()
            + 2 * int(memo->document()->documentMargin()) + 4;
    };
    m_questionMinimum = boxMinimum(ui->GroupBox1, ui->Memo2);
    ui->GroupBox2->setMinimumHeight(boxMinimum(ui->GroupBox2, ui->memo1));
    form->addWidget(m_splitter, 1);
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        // The boundary dragged: the grid keeps the height the user gave it, and the two text
        // boxes share what is left.
        m_gridExtra
            = m_splitter->sizes().at(1) - m_designBottom - qMax(0, height() - m_designHeight) / 2;
        shareHeight();
    });
    shareHeight();
}

// How the window's height is shared. At the designed size each part has its designed height.
// A taller window gives half of what it adds to the buttons with the grid, a quarter to each text
// box; a shorter one takes from the answer box first, as it always did. Height the user drags
// to the grid comes from both text boxes alike, and neither goes below two lines.
void TForm1::shareHeight()
{
    if (m_sharing || !m_splitter)
        return;
    QScopedValueRollback sharing(m_sharing, true);
    const int handle = m_splitter->handleWidth();
    const int rest = height() - ui->GroupBox3->height() - handle;
    const int added = qMax(0, height() - m_designHeight);
    const int missing = qMax(0, m_designHeight - height());
    const int designAnswer
        = m_designHeight - ui->GroupBox3->height() - handle - m_designQuestion - m_designBottom;
    const int toBoxes = added - added / 2 - qMin(0, m_gridExtra);
    const int toGrid = qMax(0, m_gridExtra);
    int question = m_designQuestion + toBoxes / 2 - toGrid / 2;
    int answer = designAnswer + (toBoxes - toBoxes / 2) - (toGrid - toGrid / 2) - missing;
    const int answerMinimum = ui->GroupBox2->minimumHeight();
    if (answer < answerMinimum) {
        question -= answerMinimum - answer;
        answer = answerMinimum;
    }
    question = qMax(question, m_questionMinimum);
    const int bottom = qMax(0, rest - question - answer);
    if (ui->GroupBox1->height() != question || ui->GroupBox1->minimumHeight() != question) {
        ui->GroupBox1->setFixedHeight(question);
        layout()->activate();
    }
    m_splitter->setSizes({ qMax(answerMinimum, rest - question - bottom), bottom });
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    shareHeight();
}

// The columns start at their designed widths and widen to what they hold: the bank names, the
// numbers and the counts shown whole (a number cut short reads as another), and every title.
// The count column, which had the grid's default width, is as wide as its title and counts. The
// last text column, the note, takes the width the others leave, so that the count column is in
// sight: wider in a wider window, narrower (down to its title) when the others widen. A column
// the user sized by hand keeps the width given; the note then no less.
void TForm1::buildColumnSizing()
{
    QTableView *grid = ui->DBGrid1;
    QHeaderView *header = grid->horizontalHeader();
    m_handSized = QBitArray(QuestionTableModel::ColumnCount + 1);
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (m_sizingColumns)
            return;
        m_handSized.setBit(column);
        if (column == QuestionTableModel::Note)
            m_noteFloor = width;
        stretchNote();
    });
    grid->viewport()->installEventFilter(this);
    QuestionTableModel *model = m_editor.model();
    connect(model, &QuestionTableModel::bankSizesChanged, this, &TForm1::fitColumns);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TForm1::fitColumns);
    connect(&m_editor, &RecordEditor::loadProgress, this, &TForm1::fitColumns);
    fitColumns();
}

void TForm1::fitColumns()
{
    QTableView *grid = ui->DBGrid1;
    QHeaderView *header = grid->horizontalHeader();
    const QuestionTableModel *model = m_editor.model();
    // A cell's text with the margins the grid draws it with, as its delegate measures it, and
    // the grid's line.
    QStyleOptionViewItem option;
    option.initFrom(grid);
    option.font = grid->font();
    option.fontMetrics = grid->fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const auto cell = [&](const QString &text) {
        option.text = text;
        return grid->style()
                   ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), grid)
                   .width()
            + (grid->showGrid() ? 1 : 0);
    };
    // A bank name of a page is not worth a grid of pages: past the question column's width the
    // name is cut, as long texts are.
    const int widestBank = columnWidths[QuestionTableModel::Question];
    QScopedValueRollback sizing(m_sizingColumns, true);
    for (int column = 0; column < model->columnCount(); ++column) {
        if (m_handSized.testBit(column))
            continue;
        // 错题人数, when shown, is as wide as its title.
        int width = qMax(column < QuestionTableModel::ColumnCount ? columnWidths[column] : 0,
                         header->sectionSizeHint(column));
        if (column == QuestionTableModel::Number) {
            const QString largest = QString::number(model->largestNumber());
            width
                = qMax(width, qMax(cell(largest), cell(QString(largest.size(), QLatin1Char('0')))));
        } else if (column == QuestionTableModel::Bank) {
            for (const QString &bank : model->banks())
                width = qMax(width, qMin(widestBank, cell(bank.left(widestBank))));
        } else if (column == QuestionTableModel::Count) {
            for (const QString &count : model->countTexts())
                width = qMax(width, cell(count.left(widestBank)));
        }
        if (column == QuestionTableModel::Note)
            m_noteFloor = header->sectionSizeHint(column);
        else if (header->sectionSize(column) != width)
            header->resizeSection(column, width);
    }
    stretchNote();
}

void TForm1::stretchNote()
{
    QHeaderView *header = ui->DBGrid1->horizontalHeader();
    int others = 0;
    for (int column = 0; column < m_editor.model()->columnCount(); ++column) {
        if (column != QuestionTableModel::Note)
            others += header->sectionSize(column);
    }
    const int width = qMax(m_noteFloor, ui->DBGrid1->viewport()->width() - others);
    if (header->sectionSize(QuestionTableModel::Note) != width) {
        QScopedValueRollback sizing(m_sizingColumns, true);
        header->resizeSection(QuestionTableModel::Note, width);
    }
}

// Finding lives in the free left part of the button row, and the figures of what the grid shows
// in the free right part.
void TForm1::buildFinding()
{
    QWidget *row = ui->GroupBox5;
    m_find = new QLineEdit(row);
    m_find->setObjectName(QStringLiteral("findBox"));
    m_find->setAccessibleName(QStringLiteral("查找"));
    m_find->setPlaceholderText(QStringLiteral("查找（Ctrl+F）"));
    m_find->setToolTip(QStringLiteral("在题库名、题目、答案和备注中查找；Esc 清除"));
    m_find->setClearButtonEnabled(true);
    // A pasted text is searched whole, as for the bank box.
    m_find->setMaxLength(std::numeric_limits<int>::max());
    m_find->setGeometry(8, 17, 128, 23);
    m_bankFilter = new QComboBox(row);
    m_bankFilter->setObjectName(QStringLiteral("bankFilter"));
    m_bankFilter->setAccessibleName(QStringLiteral("题库筛选"));
    m_bankFilter->setToolTip(QStringLiteral("只显示一个题库的题目；右键可重命名或删除题库"));
    m_bankFilter->setGeometry(140, 17, 124, 23);
    m_bankFilter->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
    m_bankFilter->view()->setMinimumWidth(200);
    m_bankFilter->setContextMenuPolicy(Qt::CustomContextMenu);
    m_status = new QLabel(row);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setGeometry(626, 17, 240, 23);
    // Keyboard users reach the search at once, and the tab order runs search, filter, buttons.
    auto *findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        m_find->setFocus(Qt::ShortcutFocusReason);
        m_find->selectAll();
    });
    setTabOrder(m_find, m_bankFilter);
    setTabOrder(m_bankFilter, ui->Button1);
    m_find->installEventFilter(this);

    auto *refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refreshKey, &QShortcut::activated, this, &TForm1::refresh);
    auto *undoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this);
    connect(undoKey, &QShortcut::activated, this, &TForm1::undoStep);
    auto *redoKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this);
    connect(redoKey, &QShortcut::activated, this, &TForm1::redoStep);
    // In a box with typing to take back, the keys are the box's own.
    for (QObject *box : { static_cast<QObject *>(ui->Memo2), static_cast<QObject *>(ui->memo1),
                          static_cast<QObject *>(ui->ComboBox1->lineEdit()) })
        box->installEventFilter(this);

    QTableView *grid = ui->DBGrid1;
    QHeaderView *header = grid->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    grid->setContextMenuPolicy(Qt::CustomContextMenu);

    // Every change of the text searches, not only typing: the clear button, and an on-screen
    // keyboard or voice input that sets the whole text through the accessibility interface.
    connect(m_find, &QLineEdit::textChanged, this, &TForm1::searchChanged);
    connect(m_bankFilter, &QComboBox::activated, this, &TForm1::bankFilterChosen);
    connect(header, &QHeaderView::sectionClicked, this, &TForm1::headerClicked);
    buildClassMarks();
    connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint &at) {
        const QModelIndex index = grid->indexAt(at);
        showBankMenu(grid->viewport()->mapToGlobal(at), grid,
                     index.isValid() ? std::optional<QString>(
                         store::orEmpty(m_editor.model()->rowAt(index.row()).bank))
                                     : std::nullopt,
                     true);
    });
    connect(m_bankFilter, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QVariant bank = m_bankFilter->currentData();
        showBankMenu(m_bankFilter->mapToGlobal(at), m_bankFilter,
                     bank.isValid() ? std::optional<QString>(bank.toString()) : std::nullopt);
    });
    QuestionTableModel *model = m_editor.model();
    connect(model, &QuestionTableModel::bankSizesChanged, this, &TForm1::refreshBankFilter);
    connect(model, &QuestionTableModel::bankFilterChanged, this, &TForm1::refreshBankFilter);
    connect(model, &QuestionTableModel::bankSizesChanged, this, &TForm1::showStatus);
    connect(model, &QuestionTableModel::viewChanged, this, &TForm1::showStatus);
    connect(model, &QAbstractItemModel::rowsInserted, this, &TForm1::showStatus);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &TForm1::showStatus);
    connect(&m_editor, &RecordEditor::loadProgress, this, &TForm1::showStatus);
    connect(&m_editor, &RecordEditor::loaded, this, &TForm1::loadEnded);
    connect(&m_editor, &RecordEditor::refreshed, this, &TForm1::refreshEnded);
    refreshBankFilter();
    showStatus();
}

void TForm1::restoreLayout(const QSettings &settings)
{
    const QByteArray geometry = settings.value(QStringLiteral("editor/geometry")).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    const QByteArray splitter = settings.value(QStringLiteral("editor/splitter")).toByteArray();
    if (!splitter.isEmpty() && m_splitter->restoreState(splitter)) {
        // The grid's height as the user left it; the text boxes share the rest.
        m_gridExtra
            = m_splitter->sizes().at(1) - m_designBottom - qMax(0, height() - m_designHeight) / 2;
        shareHeight();
    }
}

void TForm1::saveLayout(QSettings &settings) const
{
    settings.setValue(QStringLiteral("editor/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("editor/splitter"), m_splitter->saveState());
}

void TForm1::searchChanged(const QString &text)
{
    QuestionTableModel *model = m_editor.model();
    if (text == model->search())
        return;
    model->setSearch(text);
    model->refreshView();
}

void TForm1::bankFilterChosen(int index)
{
    const QVariant bank = m_bankFilter->itemData(index);
    m_editor.model()->setBankFilter(bank.isValid() ? std::optional<QString>(bank.toString())
                                                   : std::nullopt);
}

// On a server, for the table's owner: the header's right-click menu offers 错题人数, unchecked, so
// that the grid is as it always was until asked. Elsewhere the header has no menu of its own.
void TForm1::buildClassMarks()
{
    if (!m_editor.offersClassMarks())
        return;
    QHeaderView *header = ui->DBGrid1->horizontalHeader();
    m_classMarks = new QAction(QStringLiteral("错题人数"), this);
    m_classMarks->setObjectName(QStringLiteral("classMarksAction"));
    m_classMarks->setCheckable(true);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint &at) {
        QMenu menu(header);
        menu.addAction(m_classMarks);
        menu.exec(header->viewport()->mapToGlobal(at));
    });
    // 错题人数: shows or hides how many learners marked each question.
    connect(m_classMarks, &QAction::toggled, this, [this](bool shown) {
        if (shown)
            m_editor.readClassMarks();
        else
            m_editor.hideClassMarks();
    });
    connect(&m_editor, &RecordEditor::classMarksRead, this, [this](const store::Status &status) {
        if (!status.ok()) {
            m_messages.informFailure(QStringLiteral("无法显示错题人数！"), status.error().message);
            return;
        }
        fitColumns();
    });
}

void TForm1::headerClicked(int column)
{
    // 错题人数 gives no order of its own.
    if (column >= QuestionTableModel::ColumnCount)
        return;
    QuestionTableModel *model = m_editor.model();
    // The first click orders ascending, the next one descending, and so on.
    const Qt::SortOrder order
        = model->sortColumn() == column && model->sortOrder() == Qt::AscendingOrder
        ? Qt::DescendingOrder
        : Qt::AscendingOrder;
    QHeaderView *header = ui->DBGrid1->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, order);
    // The order's arrow takes room beside the title it is shown by.
    fitColumns();
    model->sort(column, order);
}

void TForm1::refreshBankList()
{
    // After the presets, which stay first and as they are, the banks of the table, each once:
    // an existing bank is then picked with two clicks rather than typed.
    QComboBox *box = ui->ComboBox1;
    QStringList presets;
    for (int i = 0; i < m_presetCount; ++i)
        presets.append(box->itemText(i));
    QStringList banks;
    const auto sizes = m_editor.model()->bankSizes();
    for (const auto &[bank, size] : sizes) {
        if (!bank.isEmpty() && !presets.contains(bank))
            banks.append(bank);
    }
    QStringList listed;
    for (int i = m_presetCount; i < box->count(); ++i)
        listed.append(box->itemText(i));
    if (listed == banks)
        return;
    // What the box holds stays, even when it was picked from the items that change.
    const QString text = box->currentText();
    const int cursor = box->lineEdit()->cursorPosition();
    {
        const QSignalBlocker quiet(box);
        while (box->count() > m_presetCount)
            box->removeItem(box->count() - 1);
        box->addItems(banks);
    }
    if (box->currentText() != text) {
        box->setEditText(text);
        box->lineEdit()->setCursorPosition(cursor);
    }
}

void TForm1::refreshBankFilter()
{
    // The grid's filter decides: a bank merged into another is followed there.
    const std::optional<QString> filter = m_editor.model()->bankFilter();
    const QVariant chosen = filter ? QVariant(*filter) : QVariant();
    const QSignalBlocker quiet(m_bankFilter);
    m_bankFilter->clear();
    m_bankFilter->addItem(QStringLiteral("全部题库"));
    const auto sizes = m_editor.model()->bankSizes();
    for (const auto &[bank, size] : sizes) {
        m_bankFilter->addItem(
            QStringLiteral("%1（%2）").arg(store::editorBankName(bank), counted(size)), bank);
    }
    // The bank chosen stays chosen, even when its last row went: the grid then shows none.
    const int at = chosen.isValid() ? m_bankFilter->findData(chosen) : 0;
    if (at >= 0) {
        m_bankFilter->setCurrentIndex(at);
    } else {
        m_bankFilter->addItem(QStringLiteral("%1（0）").arg(chosen.toString()), chosen);
        m_bankFilter->setCurrentIndex(m_bankFilter->count() - 1);
    }
}

void TForm1::showStatus()
{
    const QuestionTableModel *model = m_editor.model();
    const QString total = counted(model->totalRows());
    QString text;
    if (m_editor.isLoading())
        text = QStringLiteral("正在读取题目：已读 %1 题").arg(total);
    else if (m_editor.isRefreshing())
        text = QStringLiteral("正在刷新：已读 %1 题").arg(counted(m_editor.rowsRead()));
    else if (model->isBusy())
        text = model->isFiltered() ? QStringLiteral("正在查找…") : QStringLiteral("正在排序…");
    else if (model->isFiltered())
        text = QStringLiteral("找到 %1 题，共 %2 题").arg(counted(model->rowCount()), total);
    else
        text = QStringLiteral("共 %1 题").arg(total);
    m_status->setText(text);
}

void TForm1::loadEnded(const store::Status &status)
{
    showStatus();
    if (status.ok())
        return;
    // What the grid holds is not the whole table: working on with it would mislead, so the
    // editor ends as it does when the rows cannot be read at start-up.
    m_messages.inform(status.error().text());
    close();
}

void TForm1::refresh()
{
    if (m_editor.isLoading() || m_editor.isRefreshing())
        return;
    // The refresh shows the current row in the boxes as it is stored now; typing not yet
    // written would be lost without a word.
    if (boxesHoldTyping()) {
        desktop::Confirmation question;
        question.title = QStringLiteral("系统提示");
        question.text = QStringLiteral("编辑框中的修改还没有保存，刷新后将丢失。要刷新吗？");
        question.icon = QMessageBox::Question;
        question.buttons = QMessageBox::Yes | QMessageBox::No;
        question.defaultButton = QMessageBox::No;
        question.accept = QMessageBox::Yes;
        if (!m_messages.confirm(question))
            return;
    }
    m_boxesAtRefresh
        = { ui->ComboBox1->currentText(), ui->Memo2->toPlainText(), ui->memo1->toPlainText() };
    m_editor.refresh();
    showStatus();
}

void TForm1::refreshEnded(const store::Status &status)
{
    showStatus();
    if (!status.ok()) {
        m_messages.informFailure(QStringLiteral("刷新失败！"), status.error().message);
        return;
    }
    // The rows read afresh come without the figures; and the learners marked meanwhile.
    if (m_classMarks && m_classMarks->isChecked())
        m_editor.readClassMarks();
    // What the user typed while the table was read stays; otherwise the boxes show the current
    // row as now stored.
    const QStringList boxes { ui->ComboBox1->currentText(), ui->Memo2->toPlainText(),
                              ui->memo1->toPlainText() };
    if (boxes == m_boxesAtRefresh)
        loadCurrentRow();
}

bool TForm1::boxesHoldTyping() const
{
    return m_bank.typedOver(ui->ComboBox1->currentText())
        || m_question.typedOver(ui->Memo2->toPlainText())
        || m_answer.typedOver(ui->memo1->toPlainText());
}

void TForm1::showBankMenu(const QPoint &at, QWidget *from, const std::optional<QString> &bank,
                          bool withSteps)
{
    if (!bank && !withSteps)
        return;
    QMenu menu(from);
    if (withSteps) {
        const QString undo = m_editor.undoText();
        QAction *undoAction = menu.addAction(undo.isEmpty() ? QStringLiteral("撤销") : undo, this,
                                             &TForm1::undoStep);
        undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
        undoAction->setEnabled(!undo.isEmpty());
        const QString redo = m_editor.redoText();
        QAction *redoAction = menu.addAction(redo.isEmpty() ? QStringLiteral("重做") : redo, this,
                                             &TForm1::redoStep);
        redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
        redoAction->setEnabled(!redo.isEmpty());
        menu.addSeparator();
        QAction *refreshAction = menu.addAction(QStringLiteral("刷新"), this, &TForm1::refresh);
        refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
        refreshAction->setEnabled(!m_editor.isLoading() && !m_editor.isRefreshing());
        if (!bank) {
            menu.exec(at);
            return;
        }
        menu.addSeparator();
    }
    const QString shown = store::editorBankName(*bank);
    menu.addAction(QStringLiteral("重命名题库“%1”…").arg(shown), this,
                   [this, bank] { renameBank(*bank); });
    menu.addAction(QStringLiteral("删除题库“%1”…").arg(shown), this,
                   [this, bank] { deleteBank(*bank); });
    menu.exec(at);
}

void TForm1::renameBank(const QString &bank)
{
    const QuestionTableModel &model = *m_editor.model();
    const qsizetype size = model.bankSize(bank);
    const std::optional<QString> typed = m_messages.askText(
        QStringLiteral("重命名题库"),
        QStringLiteral("把题库“%1”（%2 题）改名为：\n（改为已有的题库名时，两个题库合并）")
            .arg(bank, counted(size)),
        bank);
    if (!typed || *typed == bank)
        return;
    if (typed->trimmed().isEmpty()) {
        m_messages.inform(QStringLiteral("重命名题库失败！\n题库名称不能为空。"));
        return;
    }
    QString name = *typed;
    // As in the bank box: a name that differs from a bank only by blanks at its ends looks the
    // same everywhere, yet would be another bank.
    if (const std::optional<QString> existing = m_editor.bankDifferingInBlanks(name); existing
        && *existing != bank
        && askExistingBank(*existing, name, QStringLiteral("并入已有的题库“%1”"),
                           QStringLiteral("改名为“%2”")))
        name = *existing;
    if (name == bank)
        return;
    const qsizetype into = model.bankSize(name);
    if (into > 0) {
        desktop::Confirmation question;
        question.title = QStringLiteral("系统提示");
        question.text = QStringLiteral("题库“%1”已经有 %2 题。要把题库“%3”的 %4 题并入其中吗？\n"
                                       "题目和答案都相同的题只留一道，备注和标记次数并在一起。")
                            .arg(name, counted(into), bank, counted(size));
        question.icon = QMessageBox::Question;
        if (!m_messages.confirm(question))
            return;
    }
    const auto renamed = [&] {
        WaitCursor waiting;
        return m_editor.renameBank(bank, name);
    }();
    if (!renamed.ok()) {
        m_messages.informFailure(QStringLiteral("重命名题库失败！"), renamed.error().message);
        return;
    }
    // A bank box still showing the old name, as loaded with a row of the bank, would write it
    // back with the next 确认修改 and bring the old bank back: it follows the rename.
    if (m_bank.text(ui->ComboBox1->currentText()) == bank) {
        ui->ComboBox1->setEditText(name);
        m_bank.remember(name, ui->ComboBox1->currentText());
    }
    const store::BankRename &done = renamed.value();
    m_messages.inform(
        done.removed.isEmpty()
            ? QStringLiteral("题库“%1”已改名为“%2”，共 %3 题。")
                  .arg(bank, name, counted(done.moved))
            : QStringLiteral("题库“%1”已并入“%2”：移入 %3 题，相同的 %4 题已合并。")
                  .arg(bank, name, counted(done.moved), counted(done.removed.size())));
    refreshBankFilter();
}

void TForm1::deleteBank(const QString &bank)
{
    const qsizetype size = m_editor.model()->bankSize(bank);
    // What is true: the deletion is one step of this run, which Ctrl+Z takes back.
    if (!m_messages.confirm(deleteQuestion(QStringLiteral("您确定要删除题库“%1”的全部 %2 道题？\n"
                                                          "删除后，关闭本程序之前可以用 Ctrl+Z "
                                                          "撤销。")
                                               .arg(store::editorBankName(bank), counted(size)))))
        return;
    const auto deleted = [&] {
        WaitCursor waiting;
        return m_editor.deleteBank(bank);
    }();
    if (!deleted.ok()) {
        m_messages.informFailure(QStringLiteral("删除题库失败！"), deleted.error().message);
        return;
    }
    m_messages.inform(
        QStringLiteral("已删除题库“%1”的 %2 道题。\n关闭本程序之前可以用 Ctrl+Z 撤销。")
            .arg(store::editorBankName(bank), counted(deleted.value())));
}

void TForm1::undoStep()
{
    replayStep(true);
}

void TForm1::redoStep()
{
    replayStep(false);
}

void TForm1::replayStep(bool undo)
{
    // With nothing to take back the keys do nothing, as in any editor.
    if ((undo ? m_editor.undoText() : m_editor.redoText()).isEmpty())
        return;
    const store::Status done = [&] {
        WaitCursor waiting;
        return undo ? m_editor.undo() : m_editor.redo();
    }();
    if (!done.ok()) {
        m_messages.informFailure(undo ? QStringLiteral("撤销失败！") : QStringLiteral("重做失败！"),
                                 done.error().message);
        return;
    }
    // The boxes show what the step brought back, as a click on the row would: left as they
    // were, they would hold a row that is no longer so, ready to be written over this one.
    loadCurrentRow();
}

void TForm1::Button1Click()
{
    const QString question = m_question.text(ui->Memo2->toPlainText());
    const QString bank = chosenBank(RecordEditor::checkQuestion(question).ok());
    QScopedValueRollback following(m_followingEditor, true);
    const store::Status added
        = m_editor.add(bank, question, m_answer.text(ui->memo1->toPlainText()));
    if (!added.ok()) {
        m_messages.informFailure(QStringLiteral("添加失败！"), added.error().message);
        return;
    }
    // The bank stays for the next question; it is the bank of the row now current.
    m_bank.remember(bank, ui->ComboBox1->currentText());
    clearQuestionAndAnswer();
}

void TForm1::Button2Click()
{
    const QString question = m_question.text(ui->Memo2->toPlainText());
    const QString bank
        = chosenBank(m_editor.currentRow() >= 0 && RecordEditor::checkQuestion(question).ok());
    const QString answer = m_answer.text(ui->memo1->toPlainText());
    QScopedValueRollback following(m_followingEditor, true);
    const store::Status modified = m_editor.modify(bank, question, answer);
    if (!modified.ok()) {
        m_messages.informFailure(QStringLiteral("信息修改失败！"), modified.error().message);
        return;
    }
    m_messages.inform(QStringLiteral("信息修改成功！"));
    // The row stays in the boxes, now as stored, so that a second correction of the same
    // question needs no new click.
    m_bank.remember(bank, ui->ComboBox1->currentText());
    m_question.remember(question, ui->Memo2->toPlainText());
    m_answer.remember(answer, ui->memo1->toPlainText());
}

void TForm1::Button3Click()
{
    if (!m_messages.confirm(deleteQuestion(withCurrentRow(QStringLiteral("您确定要删除该记录？")))))
        return;
    QScopedValueRollback following(m_followingEditor, true);
    const store::Status deleted = m_editor.remove();
    if (deleted.ok())
        m_messages.inform(QStringLiteral("删除成功!"));
    else
        m_messages.informFailure(QStringLiteral("删除失败!"), deleted.error().message);
    ui->DBGrid1->viewport()->update();
    ui->ComboBox1->clearEditText();
    m_bank.forget();
    clearQuestionAndAnswer();
}

void TForm1::showFirstRow()
{
    if (m_firstRowShown || m_editor.currentRow() < 0)
        return;
    m_firstRowShown = true;
    // Whatever the user typed before the first rows came in stays.
    if (ui->ComboBox1->currentText().isEmpty() && ui->Memo2->document()->isEmpty()
        && ui->memo1->document()->isEmpty())
        loadCurrentRow();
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
    // A move the grid makes to follow the editor is the editor's already: told back, the
    // selection cleared for a current row the search hides would make the editor forget it.
    if (m_followingEditor)
        return;
    m_editor.setCurrentRow(current.isValid() ? current.row() : -1);
    // A move the user made (arrows, Page keys, Tab, typing a row's first letters) loads the row
    // as a click does: otherwise the boxes would still show the row left behind, and a change
    // confirmed now would overwrite the row the grid points at with it.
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

bool TForm1::boxTakesKey(QObject *box, const QKeyEvent &key) const
{
    const QKeyCombination combination = key.keyCombination();
    const bool undo = combination == QKeyCombination(Qt::ControlModifier, Qt::Key_Z);
    const bool redo
        = combination == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z);
    if (!undo && !redo)
        return true;
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(box))
        return undo ? text->document()->isUndoAvailable() : text->document()->isRedoAvailable();
    if (const auto *line = qobject_cast<const QLineEdit *>(box))
        return undo ? line->isUndoAvailable() : line->isRedoAvailable();
    return true;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->DBGrid1->viewport() && event->type() == QEvent::Resize)
        stretchNote();
    if (event->type() == QEvent::ShortcutOverride
        && !boxTakesKey(watched, *static_cast<QKeyEvent *>(event))) {
        // Not taken by the box: the window's shortcut runs.
        event->ignore();
        return true;
    }
    if (watched == m_find && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !m_find->text().isEmpty()) {
        m_find->clear();
        return true;
    }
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

bool TForm1::LoadedText::typedOver(const QString &inBox) const
{
    return m_held ? inBox != m_shown : !inBox.isEmpty();
}

QString TForm1::chosenBank(bool ask)
{
    const QString typed = m_bank.text(ui->ComboBox1->currentText());
    const std::optional<QString> existing
        = ask ? m_editor.bankDifferingInBlanks(typed) : std::nullopt;
    if (!existing)
        return typed;
    if (!askExistingBank(*existing, typed, QStringLiteral("用已有的题库“%1”"),
                         QStringLiteral("另建题库“%2”")))
        return typed;
    ui->ComboBox1->setEditText(*existing);
    m_bank.remember(*existing, ui->ComboBox1->currentText());
    return *existing;
}

bool TForm1::askExistingBank(const QString &existing, const QString &typed, const QString &yes,
                             const QString &no)
{
    // The two names look the same in the grid and in the practice program's list, yet make two
    // banks; a stray blank is far likelier than a wish for a second bank of the same name.
    desktop::Confirmation question;
    question.title = QStringLiteral("系统提示");
    question.text = (QStringLiteral("已有题库“%1”，与输入的“%2”只差开头或结尾的空格。\n是：") + yes
                     + QStringLiteral("；否：") + no + QStringLiteral("。"))
                        .arg(existing, typed);
    question.icon = QMessageBox::Question;
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::Yes;
    question.accept = QMessageBox::Yes;
    return m_messages.confirm(question);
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

void TForm1::clearQuestionAndAnswer()
{
    ui->Memo2->clear();
    ui->memo1->clear();
    m_question.forget();
    m_answer.forget();
}

} // namespace bankeditor
