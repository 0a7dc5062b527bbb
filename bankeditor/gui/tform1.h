// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBitArray>
#include <QWidget>

#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QSettings;
class QSplitter;
class QStringListModel;

namespace Ui {
class TForm1;
}

namespace desktop {
class Messages;
}

namespace store {
struct Error;
class Status;
} // namespace store

namespace bankeditor {

class LongTextDelegate;
class RecordEditor;

// The editor's one window: the three edit boxes, the four buttons and the grid of every question.
// It wires the widgets to the RecordEditor, which holds the rules, and shows the results.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // Neither `editor` nor `messages` is owned; both must outlive the window. The grid shows
    // `editor`'s rows as they are, so load them first.
    TForm1(RecordEditor &editor, desktop::Messages &messages, QWidget *parent = nullptr);
    ~TForm1() override;

    // The grid's designed column widths in pixels, in column order; 0: as wide as the title.
    // Columns widen to what they hold, and the note fills what the others leave.
    static constexpr int columnWidths[] = { 50, 30, 200, 280, 200, 0 };

    // The window's place and size and the grid's height as the user left them.
    void restoreLayout(const QSettings &settings);
    void saveLayout(QSettings &settings) const;

public slots:
    // 添加添加: adds the boxes' question as a new row.
    void Button1Click();
    // 确认修改: writes the boxes over the current row.
    void Button2Click();
    // 删除选中: deletes the current row, once the user confirms.
    void Button3Click();
    // 清空编辑框: empties the question and answer boxes, keeping the bank.
    void Button4Click();
    // A click on a grid cell: loads its row into the boxes.
    void DBGrid1CellClick(const QModelIndex &index);
    // Ctrl+Delete on the grid.
    void DBGrid1DeleteRecord();

    // Right-click on a grid row or on the bank filter: rename or delete the row's bank.
    void renameBank(const QString &bank);
    void deleteBank(const QString &bank);

    // Ctrl+Z and Ctrl+Shift+Z, also in the grid's right-click menu: take back the last change of
    // this run, or make it again.
    void undoStep();
    void redoStep();

    // F5, also in the grid's right-click menu: reads the table again, as at start-up, keeping
    // the current row, the search, the bank filter and the order. Asks first when the boxes
    // hold typing not yet written.
    void refresh();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void gridCurrentRowChanged(const QModelIndex &current);
    void searchChanged(const QString &text);
    void bankFilterChosen(int index);
    void headerClicked(int column);
    void showStatus();
    void refreshBankFilter();
    void refreshBankList();
    void loadEnded(const store::Status &status);
    void refreshEnded(const store::Status &status);

private:
    void buildFinding();
    void buildSplitter();
    void shareHeight();
    void buildColumnSizing();
    void buildClassMarks();
    void fitColumns();
    void stretchNote();
    void showBankMenu(const QPoint &at, QWidget *from, const std::optional<QString> &bank,
                      bool withSteps = false);
    void replayStep(bool undo);
    // Whether Ctrl+Z or Ctrl+Shift+Z in `box` is the box's own undo of typing rather than a step.
    bool boxTakesKey(QObject *box, const QKeyEvent &key) const;
    void showCurrentRow(int row);
    void loadCurrentRow();
    void showFirstRow();
    void clearQuestionAndAnswer();
    // Whether a box holds text other than the row it was loaded with, or, not loaded, any text.
    bool boxesHoldTyping() const;
    // The bank to write: the typed name, or the existing bank it differs from only by blanks
    // if the user, asked when `ask` holds, says that one is meant.
    QString chosenBank(bool ask);
    // Whether the user means `existing` where `typed` differs from it only by blanks at its
    // ends; `yes` and `no` say what each answer does (%1: existing, %2: typed).
    bool askExistingBank(const QString &existing, const QString &typed, const QString &yes,
                         const QString &no);
    QString withCurrentRow(const QString &question) const;

    // What a box was loaded with. The text boxes turn CR LF, lone CR and the Unicode line and
    // paragraph separators into plain line breaks and no-break spaces into spaces; a box the
    // user has not touched since must write back the stored text, not that rewriting of it.
    class LoadedText
    {
    public:
        // `shown` is what the box holds right after being given `stored`.
        void remember(const QString &stored, const QString &shown);
        void forget();
        // The text to write for a box that now holds `inBox`.
        QString text(const QString &inBox) const;
        // Whether `inBox` is typing of the user's: other than what was loaded, or anything when
        // nothing was.
        bool typedOver(const QString &inBox) const;

    private:
        QString m_stored;
        QString m_shown;
        bool m_held = false;
    };

    std::unique_ptr<Ui::TForm1> ui;
    RecordEditor &m_editor;
    desktop::Messages &m_messages;
    LongTextDelegate *m_longText;
    QStringListModel *m_banks; // the banks in the grid, offered as the user types
    QLineEdit *m_find = nullptr; // 查找
    QComboBox *m_bankFilter = nullptr; // 全部题库, or one bank
    QLabel *m_status = nullptr; // how many rows are read, found, shown
    QSplitter *m_splitter = nullptr; // between the answer box and the buttons with the grid
    // The designed heights: the window's, the question box's, the buttons' with the grid's.
    int m_designHeight = 0;
    int m_designQuestion = 0;
    int m_designBottom = 0;
    int m_questionMinimum = 0;
    // Height the user dragged to the grid beyond its share (negative: taken from it).
    int m_gridExtra = 0;
    bool m_sharing = false;
    QBitArray m_handSized; // columns the user sized by hand
    int m_noteFloor = 0; // the note column's least width: its title's, or as sized by hand
    bool m_sizingColumns = false;
    LoadedText m_bank;
    LoadedText m_question;
    LoadedText m_answer;
    // Set while the grid's current row moves because of an operation rather than the user.
    bool m_followingEditor = false;
    bool m_firstRowShown = false;
    int m_presetCount = 0; // the bank box's preset names, its first items
    QStringList m_boxesAtRefresh; // what the three boxes held when a refresh began
    QAction *m_classMarks = nullptr; // 错题人数 in the header's menu; none where not offered
};

} // namespace bankeditor
