// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QRect>
#include <QWidget>

#include "notebook/notebookpdf.h"

#include "store/status.h"

#include <memory>
#include <optional>
#include <utility>

namespace Ui {
class TForm1;
}

namespace desktop {
class Messages;
}
class QAction;
class QProgressDialog;

namespace quizdrill {

class Drill;

// The practice window. It shows the drill's state in the controls of its form and passes the
// learner's presses to the drill; the rules themselves live in Drill.
//
// The drill and the messages are not owned and must outlive the window.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    TForm1(Drill &drill, desktop::Messages &messages, QWidget *parent = nullptr);
    ~TForm1() override;

public slots:
    // The first show: fills the drop-down box with the banks.
    void FormShow();
    // 确定: loads the bank typed or picked, in the scope chosen.
    void Button5Click();
    // 继续上次（还剩 N 题）, right of 确定: goes on with the round of the bank and scope chosen
    // that was left unfinished.
    void continueButtonClick();
    // 出问题: draws the next question.
    void Button1Click();
    // 看答案: shows the answer, the note and the count.
    void Button2Click();
    // The note box: every edit the learner makes is written at once.
    void Memo3Change();
    // 错题标注: adds 1 to the question's count of wrong answers.
    void Button3Click();
    // 清除标注: sets the count back to 0.
    void Button4Click();
    // Ctrl+Z right after 错题标注 or 清除标注: takes that press back.
    void undoMark();
    // 错题本… beneath the drill's buttons, or the right-click menu's 错题本 (Ctrl+P): the loaded
    // bank's marked questions, those marked at least as often as the learner asks, as a PDF in a
    // file the learner picks; written on another thread while the drill goes on, then offered
    // to open.
    void writeNotebook();

    // Whether a notebook is being written; for tests, which wait for it.
    bool isWritingNotebook() const;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyFonts();
    void fitToSmallWindows();
    void placePanel1Controls();
    void paintEmptyBox(QWidget *box, QWidget *memo);
    void addNotebookAction();
    void notebookWritten();
    // The least count of the questions the notebook takes in, asked when there is a choice; none
    // when the learner cancels.
    std::optional<qint64> askLeastCount(const QString &bank, const notebook::Figures &figures);
    void openNotebook(const QString &path);
    void addDrillKeys();
    // Gives the focus to `preferred`, or to `otherwise` when that one cannot take it.
    void focusNext(QWidget *preferred, QWidget *otherwise);
    void showCounters();
    void showStates();
    void removeRemainingLine(qsizetype index);
    void clearQuietly(std::initializer_list<QWidget *> boxes);
    void tellFailure(const QString &text, const std::optional<store::Error> &reason);
    // Shows 继续上次 when the bank and scope chosen have a round left unfinished, else hides it.
    void offerToContinue();
    // After a load: the remaining list, the counters, the buttons, and why no record is kept.
    void showLoaded();

    std::unique_ptr<Ui::TForm1> ui;
    Drill &m_drill;
    desktop::Messages &m_messages;
    bool m_shown = false;
    // Set while the window itself fills or empties the note box: that is not an edit of the note.
    bool m_quiet = false;
    // Set from a failed note write until one succeeds: a box for every keystroke would take the
    // following keys and the focus away from the note.
    bool m_noteFailing = false;
    // Set by a press of 错题标注 or 清除标注 that stored a count, until the next draw, load or note
    // edit: Ctrl+Z then takes the press back, in the note box too.
    bool m_undoMarkFirst = false;
    // Why the drill keeps no record is said once, at the first load that keeps none.
    bool m_recordNoticeShown = false;

    // The right-hand panel's controls where the form puts them; on a window too short for them
    // they move up together into the free space above the counters.
    QList<std::pair<QWidget *, QRect>> m_panel1Places;
    int m_panel1Bottom = 0;
    int m_panel1Rise = 0;

    QAction *m_notebookAction = nullptr;
    QProgressDialog *m_notebookProgress = nullptr;
    QString m_notebookPath;
    QFutureWatcher<store::Result<notebook::NotebookWritten>> m_notebookJob;
};

} // namespace quizdrill
