// SPDX-License-Identifier: GPL-3.0-or-later
#include "tform1.h"

#include "store/showntext.h"

#include "ui_tform1.h"

#include "notebook/notebookpdf.h"

#include "quizdrill/drill.h"

#include "desktop/application.h"
#include "desktop/keyboard.h"
#include "desktop/messages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QPromise>
#include <QProxyStyle>
#include <QScopeGuard>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStyleOptionComplex>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>
#include <qdrawutil.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace quizdrill {

namespace {
const QString noQuestionText = QStringLiteral("对不起，题库中是否没有题目了？");
const QString noteFailedText = QStringLiteral("备注修改失败！");
const QString markFailedText = QStringLiteral("标注保存失败！");
const QString notebookFailedText = QStringLiteral("错题本没有写出。");

// Where the file dialog starts: the documents folder, a name that says what and which bank.
QString suggestedNotebook(const QString &bank)
{
    // At most 60 characters, never half of one outside the BMP.
    QString name = bank.isEmpty() ? QStringLiteral("无题库名") : store::leftWhole(bank, 60);
    for (QChar &c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = u'_';
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return QDir(folder).filePath(QStringLiteral("错题本-%1.pdf").arg(name));
}

QString notAnIntegerText(const QString &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

// Room kept between the right-hand panel's controls and its edges when they move up.
constexpr int kPanelMargin = 8;

// Draws a group box's frame a little above its bottom edge: at the foot of the window the frame
// would otherwise run into the window's own.
class LiftedFrameStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl part,
                         const QWidget *widget) const override
    {
        QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
        if (control == CC_GroupBox && part == SC_GroupBoxFrame)
            rect.adjust(0, 0, 0, -3);
        return rect;
    }
};
} // namespace

TForm1::TForm1(Drill &drill, desktop::Messages &messages, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , m_drill(drill)
    , m_messages(messages)
{
    ui->setupUi(this);
    applyFonts();
    fitToSmallWindows();
    // Inline completion would turn a typed prefix into a longer bank name behind the learner's
    // back; the name typed is the name asked for.
    ui->ComboBox1->setCompleter(nullptr);
    // A bank's name has no length limit; the line edit's default of 32,767 characters would cut a
    // longer one, picked or typed, and load another bank or none.
    ui->ComboBox1->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    // The remaining list is rewritten by the program only; an undo history of it is dead weight.
    ui->Memo4->setUndoRedoEnabled(false);
    desktop::applyKeyboardConventions(this);

    // Said once, where it stays in sight, rather than in a box at every write that fails.
    if (m_drill.isReadOnly())
        setWindowTitle(windowTitle() + QStringLiteral("（只读）"));

    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    addDrillKeys();
    addNotebookAction();

    connect(ui->Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(ui->continueButton, &QPushButton::clicked, this, &TForm1::continueButtonClick);
    connect(ui->ComboBox1, &QComboBox::currentTextChanged, this, &TForm1::offerToContinue);
    connect(ui->RadioButton1, &QRadioButton::toggled, this, &TForm1::offerToContinue);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(ui->Memo3, &QPlainTextEdit::textChanged, this, &TForm1::Memo3Change);
    connect(ui->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(ui->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
}

TForm1::~TForm1()
{
    // The question still shown is recorded as the window goes.
    m_drill.leaveQuestion();
    // The job reads nothing of the window, but its file must be finished or taken away.
    m_notebookJob.cancel();
    m_notebookJob.waitForFinished();
}

// Out of the way of a learner who never uses it: a right-click on the window, or Ctrl+P.
void TForm1::addNotebookAction()
{
    m_notebookAction = new QAction(QStringLiteral("错题本（PDF）…"), this);
    m_notebookAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    m_notebookAction->setShortcutContext(Qt::WindowShortcut);
    m_notebookAction->setToolTip(
        QStringLiteral("把所选题库中标记为错题的题写成可打印的 PDF 错题本（Ctrl+P）"));
    m_notebookAction->setEnabled(false);
    addAction(m_notebookAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_notebookAction, &QAction::triggered, this, &TForm1::writeNotebook);
    // And in sight, in the free space beneath the drill's buttons, for a learner who looks there.
    ui->notebookButton->setToolTip(m_notebookAction->toolTip());
    connect(ui->notebookButton, &QPushButton::clicked, this, &TForm1::writeNotebook);
    connect(&m_notebookJob, &QFutureWatcherBase::finished, this, &TForm1::notebookWritten);
}

bool TForm1::isWritingNotebook() const
{
    return m_notebookProgress != nullptr;
}

void TForm1::writeNotebook()
{
    if (isWritingNotebook() || !m_drill.loadedBank())
        return;
    const QString bank = *m_drill.loadedBank();
    auto figures = m_drill.wrongQuestions();
    if (!figures.ok()) {
        tellFailure(notebookFailedText, figures.error());
        return;
    }
    if (figures.value().wrong.isEmpty()) {
        m_messages.inform(
            QStringLiteral("题库%1中没有标记为错题的题。").arg(store::quotedBank(bank)));
        return;
    }
    const auto least = askLeastCount(bank, figures.value());
    if (!least)
        return;
    const auto chosen = m_messages.askSaveFile(
        QStringLiteral("保存错题本"), suggestedNotebook(bank), QStringLiteral("PDF 文件 (*.pdf)"));
    if (!chosen)
        return;
    notebook::NotebookRequest request;
    request.path = *chosen;
    // The dialog asked before it let a file that is there be chosen; a name it did not see
    // (with .pdf added) is never replaced.
    request.replace = QFileInfo::exists(request.path);
    if (QFileInfo(request.path).suffix().isEmpty()) {
        request.path += QStringLiteral(".pdf");
        request.replace = false;
    }
    request.bank = bank;
    request.minCount = *least;
    request.date = QDate::currentDate();
    m_notebookPath = request.path;

    m_notebookProgress = new QProgressDialog(QStringLiteral("正在写错题本……"),
                                             QStringLiteral("取消"), 0, 1000, this);
    m_notebookProgress->setWindowModality(Qt::WindowModal);
    m_notebookProgress->setMinimumDuration(500);
    m_notebookProgress->setAutoClose(false);
    m_notebookProgress->setAutoReset(false);
    connect(m_notebookProgress, &QProgressDialog::canceled, &m_notebookJob,
            &QFutureWatcherBase::cancel);
    connect(&m_notebookJob, &QFutureWatcherBase::progressValueChanged, m_notebookProgress,
            &QProgressDialog::setValue);
    m_notebookAction->setEnabled(false);
    m_notebookJob.setFuture(
        QtConcurrent::run([request, figures = std::move(figures).value()](
                              QPromise<store::Result<notebook::NotebookWritten>> &promise) {
            promise.setProgressRange(0, 1000);
            promise.addResult(notebook::writeNotebook(request, figures, [&](int done) {
                promise.setProgressValue(done);
                return !promise.isCanceled();
            }));
        }));
}

void TForm1::notebookWritten()
{
    // Gone before the message comes: left for later, its timer or a progress report still
    // queued would show it again from inside the message's event loop, standing at 100%.
    delete m_notebookProgress;
    m_notebookProgress = nullptr;
    showStates();
    if (m_notebookJob.isCanceled() || m_notebookJob.future().resultCount() == 0)
        return;
    const auto written = m_notebookJob.result();
    if (!written.ok()) {
        tellFailure(notebookFailedText, written.error());
        return;
    }
    desktop::Confirmation offer;
    offer.title = desktop::applicationTitle();
    offer.text = QStringLiteral("已把 %1 道错题写入错题本（共 %2 页）：\n%3")
                     .arg(QString::number(written.value().questions),
                          QString::number(written.value().pages),
                          QDir::toNativeSeparators(m_notebookPath));
    offer.icon = QMessageBox::NoIcon;
    // Closed as the message it was by Enter or Escape; the viewer only when asked for.
    offer.buttons = QMessageBox::Open | QMessageBox::Close;
    offer.defaultButton = QMessageBox::Close;
    offer.accept = QMessageBox::Open;
    if (m_messages.confirm(offer))
        openNotebook(m_notebookPath);
}

std::optional<qint64> TForm1::askLeastCount(const QString &bank, const notebook::Figures &figures)
{
    // The counts that are numbers, in order: how many reach a bar is one search.
    auto counts = std::make_shared<std::vector<qint64>>();
    for (const notebook::WrongQuestion &question : figures.wrong) {
        if (question.times)
            counts->push_back(*question.times);
    }
    std::sort(counts->begin(), counts->end());
    const qint64 most = counts->empty() ? 1 : counts->back();
    // Marked once each, or with counts that are no number: there is nothing to choose.
    if (most <= 1)
        return 1;
    desktop::NumberQuestion question;
    question.title = QStringLiteral("错题本");
    question.label = QStringLiteral("题库%1中有 %2 道错题，最多的标记了 %3 次。\n"
                                    "只收录标记次数不少于几次的题？")
                         .arg(store::quotedBank(bank), QString::number(figures.wrong.size()),
                              QString::number(most));
    question.value = 1;
    question.minimum = 1;
    question.maximum = int(qMin<qint64>(most, std::numeric_limits<int>::max()));
    const qsizetype marked = figures.wrong.size();
    question.outcome = [counts, marked](int least) {
        // At 1 every marked question goes in, a count that is no number included.
        const qsizetype reaching = least <= 1
            ? marked
            : qsizetype(counts->end() - std::lower_bound(counts->begin(), counts->end(), least));
        return QStringLiteral("将收录 %1 道错题。").arg(QString::number(reaching));
    };
    const std::optional<int> chosen = m_messages.askNumber(question);
    if (!chosen)
        return std::nullopt;
    return *chosen;
}

void TForm1::openNotebook(const QString &path)
{
    // With the viewer the learner's desktop opens PDF files with.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        m_messages.inform(QStringLiteral("错题本没有打开。\n没有找到能打开 PDF 文件的程序；"
                                         "错题本在“%1”。")
                              .arg(QDir::toNativeSeparators(path)));
}

// A whole bank can be drilled from the keyboard: function keys, which nothing typed into the note
// box produces and no input method takes, press the four buttons of a drill from anywhere in
// the window; Enter in the bank box presses 确定. A key does what a click does, and nothing while
// its button is disabled or hidden.
void TForm1::addDrillKeys()
{
    const std::pair<QPushButton *, Qt::Key> keys[] = {
        { ui->Button1, Qt::Key_F2 },
        { ui->Button2, Qt::Key_F3 },
        { ui->Button3, Qt::Key_F4 },
        { ui->Button4, Qt::Key_F5 },
    };
    for (const auto &[button, key] : keys) {
        auto *shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        // The form's own tip, where a button has one, stays the first line.
        const QString keyName = QKeySequence(key).toString(QKeySequence::NativeText);
        const QString tip = button->toolTip();
        button->setToolTip(tip.isEmpty() ? QStringLiteral("%1（%2）").arg(button->text(), keyName)
                                         : tip + QStringLiteral("\n快捷键：%1").arg(keyName));
        connect(shortcut, &QShortcut::activated, button, [button] {
            if (button->isEnabled() && button->isVisible())
                button->click();
        });
    }
    ui->Button5->setToolTip(QStringLiteral("确定（在题库框中按 Enter）"));
    auto *undo = new QShortcut(QKeySequence::Undo, this);
    undo->setContext(Qt::WindowShortcut);
    connect(undo, &QShortcut::activated, this, &TForm1::undoMark);
    // The note box keeps Ctrl+Z for its own typing, except right after a mark.
    ui->Memo3->installEventFilter(this);
    // Taken before the box sees it: the line edit and the box around it would each report it.
    // Keys reach the box, which has the focus and hands them to its line edit; a test may send
    // them to the line edit itself.
    ui->ComboBox1->installEventFilter(this);
    ui->ComboBox1->lineEdit()->installEventFilter(this);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Panel1 && event->type() == QEvent::Resize)
        placePanel1Controls();
    // Drawn first: the group box draws its frame and title over it.
    if (event->type() == QEvent::Paint) {
        if (watched == ui->GroupBox1)
            paintEmptyBox(ui->GroupBox1, ui->Memo1);
        else if (watched == ui->GroupBox2)
            paintEmptyBox(ui->GroupBox2, ui->Memo2);
        else if (watched == ui->GroupBox3)
            paintEmptyBox(ui->GroupBox3, ui->Memo3);
    }
    if (watched == ui->Memo3 && event->type() == QEvent::ShortcutOverride && m_undoMarkFirst
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo)) {
        event->ignore();
        return true;
    }
    if ((watched == ui->ComboBox1 || watched == ui->ComboBox1->lineEdit())
        && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!key->isAutoRepeat() && ui->Button5->isEnabled())
                ui->Button5->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// After each step the focus waits where the next one is: a learner drills on with Enter and
// types a note straight away.
void TForm1::focusNext(QWidget *preferred, QWidget *otherwise)
{
    for (QWidget *next : { preferred, otherwise }) {
        if (next && next->isEnabled() && next->isVisible()) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void TForm1::applyFonts()
{
    // A .ui form holds point sizes only; the layout is given in pixels.
    setFont(desktop::interfaceFont(11));
    for (QWidget *label : { ui->Label1, ui->Label2, ui->Label3 })
        label->setFont(desktop::interfaceFont(16));
    for (QWidget *memo : { ui->Memo1, ui->Memo2, ui->Memo3 })
        memo->setFont(desktop::songFont(16));
    ui->Edit1->setFont(desktop::songFont(11));
}

// The layout of the form at its own size and larger. On a smaller window, a small screen or a
// large scale, the boxes give up height before any control leaves the window: the question box
// first, down to what its scroll bar needs, then the answer and the note box alike; the bank bar
// and the count bar keep theirs, and the right-hand panel's controls move up into the free space
// above the counters.
void TForm1::fitToSmallWindows()
{
    // The three boxes keep their place while hidden, so that the form's heights hold whatever is
    // shown; the empty box is drawn where the text will be.
    for (QWidget *memo : { ui->Memo1, ui->Memo2, ui->Memo3 }) {
        QSizePolicy policy = memo->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        memo->setSizePolicy(policy);
    }
    for (QWidget *box : { ui->GroupBox1, ui->GroupBox2, ui->GroupBox3 })
        box->installEventFilter(this);
    // At their smallest the boxes still show a line of text (the question two), and the scroll
    // bar its two arrows.
    for (QPlainTextEdit *memo : { ui->Memo1, ui->Memo2, ui->Memo3 }) {
        memo->ensurePolished();
        const int lines = memo == ui->Memo1 ? 2 : 1;
        const int text = lines * memo->fontMetrics().lineSpacing()
            + 2 * qCeil(memo->document()->documentMargin());
        const int arrows
            = 2 * memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memo);
        memo->setMinimumHeight(qMax(text, arrows) + 2 * memo->frameWidth());
    }

    // The bank bar and the count bar hold their controls at fixed places: never narrower.
    // 继续上次 is left out: it is hidden unless offered, and the bar stays as narrow as before.
    for (QWidget *bar : { ui->GroupBox5, ui->GroupBox4 }) {
        int right = 0;
        for (const QWidget *control : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (control != ui->continueButton)
                right = qMax(right, control->geometry().right() + 1);
        }
        bar->setMinimumWidth(right + kPanelMargin / 2);
    }

    int top = std::numeric_limits<int>::max();
    for (QWidget *control :
         { static_cast<QWidget *>(ui->drillOverLabel), static_cast<QWidget *>(ui->Label1),
           static_cast<QWidget *>(ui->Label2), static_cast<QWidget *>(ui->Label3),
           static_cast<QWidget *>(ui->Button1), static_cast<QWidget *>(ui->Button2),
           static_cast<QWidget *>(ui->notebookButton) }) {
        m_panel1Places.append({ control, control->geometry() });
        top = qMin(top, control->y());
        m_panel1Bottom = qMax(m_panel1Bottom, control->geometry().bottom() + 1 + kPanelMargin);
    }
    m_panel1Rise = top - kPanelMargin;
    ui->Panel1->setMinimumHeight(m_panel1Bottom - m_panel1Rise);
    ui->Panel1->installEventFilter(this);

    auto *lifted = new LiftedFrameStyle(QApplication::style()->name());
    lifted->setParent(this);
    ui->GroupBox4->setStyle(lifted);
}

void TForm1::placePanel1Controls()
{
    const int rise = std::clamp(m_panel1Bottom - ui->Panel1->height(), 0, m_panel1Rise);
    for (const auto &[control, place] : m_panel1Places)
        control->move(place.topLeft() - QPoint(0, rise));
}

// Before a draw an empty box reads as a place for text, not as grey on grey.
void TForm1::paintEmptyBox(QWidget *box, QWidget *memo)
{
    if (!memo->isHidden())
        return;
    QPainter painter(box);
    const QBrush fill = box->palette().brush(QPalette::Base);
    qDrawWinPanel(&painter, memo->geometry(), box->palette(), true, &fill);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shown && !event->spontaneous()) {
        m_shown = true;
        FormShow();
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    m_drill.leaveQuestion();
    QWidget::closeEvent(event);
}

void TForm1::FormShow()
{
    const auto names = m_drill.bankNames();
    if (!names.ok()) {
        m_messages.inform(names.error().text());
        return;
    }
    ui->ComboBox1->addItems(names.value());
    if (ui->ComboBox1->count() > 0)
        ui->ComboBox1->setCurrentIndex(0);
    offerToContinue();
}

void TForm1::offerToContinue()
{
    const store::Scope scope
        = ui->RadioButton2->isChecked() ? store::Scope::Marked : store::Scope::All;
    auto found = m_drill.unfinishedRound(ui->ComboBox1->currentText(), scope);
    // A round that cannot be read is not offered: 确定 still starts afresh.
    if (!found.ok() || !found.value()) {
        ui->continueButton->hide();
        return;
    }
    ui->continueButton->setText(
        QStringLiteral("继续上次（还剩 %1 题）").arg(found.value()->remaining.size()));
    ui->continueButton->show();
}

void TForm1::continueButtonClick()
{
    clearQuietly({ ui->Memo1, ui->Memo2, ui->Memo3, ui->Memo4, ui->Edit1 });
    m_undoMarkFirst = false;

    const store::Scope scope
        = ui->RadioButton2->isChecked() ? store::Scope::Marked : store::Scope::All;
    const store::Status resumed = m_drill.resume(ui->ComboBox1->currentText(), scope);
    if (!resumed.ok()) {
        offerToContinue();
        showStates();
        m_messages.inform(resumed.error().text());
        return;
    }
    showLoaded();
}

void TForm1::Button5Click()
{
    clearQuietly({ ui->Memo1, ui->Memo2, ui->Memo3, ui->Memo4, ui->Edit1 });
    m_undoMarkFirst = false;

    const store::Scope scope
        = ui->RadioButton2->isChecked() ? store::Scope::Marked : store::Scope::All;
    const store::Status loaded = m_drill.load(ui->ComboBox1->currentText(), scope);
    if (!loaded.ok()) {
        showStates();
        m_messages.inform(loaded.error().text());
        return;
    }
    showLoaded();
}

void TForm1::showLoaded()
{
    offerToContinue();
    QStringList lines;
    lines.reserve(m_drill.remaining());
    for (qint64 number : m_drill.remainingNumbers())
        lines.append(QString::number(number));
    ui->Memo4->setPlainText(lines.join(QLatin1Char('\n')));
    showCounters();
    showStates();
    if (const auto &why = m_drill.recordError(); why && !m_recordNoticeShown) {
        m_recordNoticeShown = true;
        if (why->kind == store::Error::Kind::ReadOnly)
            m_messages.inform(QStringLiteral("题库文件是只读的，这次练习不做记录。"));
        else
            m_messages.inform(QStringLiteral("这次练习不做记录。\n") + why->text());
    }
    focusNext(ui->Button1, nullptr);
}

void TForm1::Button1Click()
{
    m_undoMarkFirst = false;
    ui->Memo1->clear();
    const Draw drawn = m_drill.draw();
    if (drawn.index >= 0)
        removeRemainingLine(drawn.index);

    switch (drawn.outcome) {
    case Draw::Outcome::NoQuestion:
        m_messages.inform(noQuestionText);
        break;
    case Draw::Outcome::Deleted:
        clearQuietly({ ui->Memo2, ui->Memo3, ui->Edit1 });
        break;
    case Draw::Outcome::Shown: {
        ui->Memo1->setPlainText(store::orEmpty(drawn.row.question));
        ui->Memo2->setPlainText(store::orEmpty(drawn.row.answer));
        // The box shows what the row holds already: writing it back would cost a commit on every
        // draw, and fail on every draw where the database can only be read.
        {
            const auto restore = qScopeGuard([this, wasQuiet = m_quiet] { m_quiet = wasQuiet; });
            m_quiet = true;
            ui->Memo3->setPlainText(store::orEmpty(drawn.row.note));
        }
        ui->Edit1->setText(store::orEmpty(drawn.row.count));
        break;
    }
    }
    showCounters();
    showStates();
    focusNext(ui->Button2, ui->Button1);
}

void TForm1::Button2Click()
{
    m_drill.reveal();
    showStates();
    // After the last answer the next step is a new drill: Enter there loads again, and no key
    // lands in the last question's note unasked. The note is a click away.
    if (m_drill.isOver())
        focusNext(ui->Button5, nullptr);
    else
        focusNext(ui->Memo3, ui->Button1);
}

void TForm1::Memo3Change()
{
    if (m_quiet)
        return;
    // Ctrl+Z now takes back the typing, in the box itself.
    m_undoMarkFirst = false;
    // What was typed stays in the box, and every later keystroke tries again.
    const store::Status written = m_drill.writeNote(ui->Memo3->toPlainText());
    if (written.ok()) {
        m_noteFailing = false;
    } else if (!m_noteFailing) {
        m_noteFailing = true;
        tellFailure(noteFailedText, written.error());
    }
}

void TForm1::Button3Click()
{
    const QString shown = ui->Edit1->text();
    const Mark marked = m_drill.mark(shown);
    ui->Edit1->setText(marked.count);
    m_undoMarkFirst = m_drill.canUndoMark();
    if (marked.outcome == Mark::Outcome::NotANumber)
        m_messages.inform(notAnIntegerText(shown));
    else if (marked.outcome == Mark::Outcome::NotSaved)
        tellFailure(markFailedText, marked.error);
}

void TForm1::Button4Click()
{
    const Mark cleared = m_drill.clearMark(ui->Edit1->text());
    ui->Edit1->setText(cleared.count);
    m_undoMarkFirst = m_drill.canUndoMark();
    if (cleared.outcome != Mark::Outcome::Saved)
        tellFailure(markFailedText, cleared.error);
}

// Ctrl+Z right after 错题标注 or 清除标注: the count goes back, one press at a time.
void TForm1::undoMark()
{
    if (!m_undoMarkFirst)
        return;
    const MarkUndo undone = m_drill.undoMark(ui->Edit1->text());
    ui->Edit1->setText(undone.count);
    m_undoMarkFirst = m_drill.canUndoMark();
    if (undone.outcome == MarkUndo::Outcome::ChangedMeanwhile)
        m_messages.inform(
            QStringLiteral("错题标注没有撤销：另一个程序改过这道题的标记次数，现在是 %1。")
                .arg(undone.count));
    else if (undone.outcome == MarkUndo::Outcome::NotSaved)
        tellFailure(QStringLiteral("错题标注没有撤销。"), undone.error);
}

void TForm1::tellFailure(const QString &text, const std::optional<store::Error> &reason)
{
    // The box takes the activation; when it closes nothing is sure to hand it back, and the
    // learner's next keys would go nowhere.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    m_messages.informFailure(text, reason ? reason->message : QString());
    if (focused && isAncestorOf(focused)) {
        activateWindow();
        focused->setFocus();
    }
}

void TForm1::showCounters()
{
    ui->Label1->setText(QStringLiteral("共有题目：%1").arg(m_drill.total()));
    ui->Label2->setText(QStringLiteral("已答题目：%1").arg(m_drill.answered()));
    ui->Label3->setText(QStringLiteral("还剩题目：%1").arg(m_drill.remaining()));
}

void TForm1::showStates()
{
    ui->Button1->setEnabled(m_drill.canAsk());
    ui->Button2->setEnabled(m_drill.canSeeAnswer());
    m_notebookAction->setEnabled(m_drill.loadedBank().has_value() && !isWritingNotebook());
    ui->notebookButton->setEnabled(m_notebookAction->isEnabled());
    ui->drillOverLabel->setVisible(m_drill.isOver());
    ui->Memo1->setVisible(m_drill.questionShown());
    for (QWidget *control :
         { static_cast<QWidget *>(ui->Memo2), static_cast<QWidget *>(ui->Memo3),
           static_cast<QWidget *>(ui->Edit1), static_cast<QWidget *>(ui->Button3),
           static_cast<QWidget *>(ui->Button4) })
        control->setVisible(m_drill.answerShown());
}

void TForm1::removeRemainingLine(qsizetype index)
{
    // Removing the one line keeps a draw cheap however long the list is.
    const QTextBlock line = ui->Memo4->document()->findBlockByNumber(int(index));
    if (!line.isValid())
        return;
    QTextCursor cursor(line);
    if (line.next().isValid()) {
        cursor.setPosition(line.next().position(), QTextCursor::KeepAnchor);
    } else {
        if (line.previous().isValid())
            cursor.setPosition(line.position() - 1);
        cursor.setPosition(line.position() + line.length() - 1, QTextCursor::KeepAnchor);
    }
    cursor.removeSelectedText();
}

void TForm1::clearQuietly(std::initializer_list<QWidget *> boxes)
{
    const auto restore = qScopeGuard([this, wasQuiet = m_quiet] { m_quiet = wasQuiet; });
    m_quiet = true;
    for (QWidget *box : boxes) {
        if (auto *memo = qobject_cast<QPlainTextEdit *>(box))
            memo->clear();
        else if (auto *edit = qobject_cast<QLineEdit *>(box))
            edit->clear();
    }
}

} // namespace quizdrill
