// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "recordingmessages.h"
#include "tempdatabase.h"
#include "tform1.h"

#include "bankeditor/recordeditor.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

// The editor's window over a temporary database, as the program starts it: rows read first, then
// the window created and shown. Controls are found by their names, so a renamed control fails.
class EditorWindow
{
public:
    // Reads whatever `db` holds at this moment; fails the test through the returned false.
    bool start(const testsupport::TempDatabase &db) { return start(db.settings()); }
    // As the program starts: the window shown first, the rows read while it is on screen.
    bool startLoading(const testsupport::TempDatabase &db)
    {
        if (!show(bankeditor::RecordEditor::openForLoading(db.settings())))
            return false;
        editor->startLoading();
        return true;
    }
    // Waits until the rows are read.
    bool waitForRows(int timeout = 20000) const
    {
        return QTest::qWaitFor([this] { return !editor->isLoading(); }, timeout);
    }

    bool start(const store::ConnectionSettings &settings)
    {
        return show(bankeditor::RecordEditor::open(settings));
    }

    // The window over an editor just opened.
    bool show(store::Result<std::unique_ptr<bankeditor::RecordEditor>> opened)
    {
        if (!opened.ok()) {
            qWarning("cannot start the editor: %s", qPrintable(opened.error().text()));
            return false;
        }
        editor = std::move(opened).value();
        window = std::make_unique<bankeditor::TForm1>(*editor, messages);
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }

    template<typename T> T *control(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        if (!found)
            qWarning("no control %s", name);
        return found;
    }

    QComboBox *bankBox() const { return control<QComboBox>("ComboBox1"); }
    QPlainTextEdit *questionBox() const { return control<QPlainTextEdit>("Memo2"); }
    QPlainTextEdit *answerBox() const { return control<QPlainTextEdit>("memo1"); }
    QTableView *grid() const { return control<QTableView>("DBGrid1"); }
    QLineEdit *findBox() const { return control<QLineEdit>("findBox"); }
    QComboBox *bankFilter() const { return control<QComboBox>("bankFilter"); }
    QLabel *statusLine() const { return control<QLabel>("statusLine"); }

    // Types into the search box as the user does, and waits for the grid to show what it found.
    void find(const QString &text) const
    {
        QLineEdit *box = findBox();
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
        commit(box, text);
        settle();
    }
    // Picks an entry of the bank filter by its text, as a click in its list does.
    bool chooseBank(const QString &shown) const
    {
        QComboBox *box = bankFilter();
        const int at = box->findText(shown);
        if (at < 0)
            return false;
        box->setCurrentIndex(at);
        emit box->activated(at);
        settle();
        return true;
    }
    // A click on a column's title.
    void clickHeader(int column) const
    {
        QHeaderView *header = grid()->horizontalHeader();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        settle();
    }
    // The view being worked out on another thread, shown.
    void settle() const
    {
        editor->model()->waitForView();
        QCoreApplication::processEvents();
    }
    // Right-click on a grid row, and a click on the menu's entry whose text starts `entry`.
    bool contextMenu(int row, const QString &entry) const
    {
        QTableView *view = grid();
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        return contextMenu(view->viewport(), cell.center(), entry);
    }
    // The same on any widget, at `at` in it.
    bool contextMenu(QWidget *widget, const QPoint &at, const QString &entry) const
    {
        bool picked = false;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                if (action->text().startsWith(entry)) {
                    picked = true;
                    menu->close();
                    action->trigger();
                    return;
                }
            }
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
        QCoreApplication::sendEvent(widget, &event);
        settle();
        return picked;
    }
    // The four buttons, by what a click on them does.
    enum class Action { Add, Modify, Remove, Empty };
    QPushButton *button(Action action) const
    {
        switch (action) {
        case Action::Add:
            return control<QPushButton>("Button1");
        case Action::Modify:
            return control<QPushButton>("Button2");
        case Action::Remove:
            return control<QPushButton>("Button3");
        case Action::Empty:
            return control<QPushButton>("Button4");
        }
        return nullptr;
    }

    void press(Action action) const { QTest::mouseClick(button(action), Qt::LeftButton); }
    void add() const { press(Action::Add); } // 添加添加
    void modify() const { press(Action::Modify); } // 确认修改
    void remove() const { press(Action::Remove); } // 删除选中
    void empty() const { press(Action::Empty); } // 清空编辑框

    // A click on one data cell, scrolled into view first as a user would.
    void clickCell(int row, int column) const
    {
        QTableView *view = grid();
        const QModelIndex index = view->model()->index(row, column);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // Replaces the text of a box by typing, as the user would: everything selected and deleted
    // with the keyboard, then the new text committed by the input method, which is how Chinese
    // text arrives (QTest's key clicks know only Latin-1).
    static void type(QPlainTextEdit *box, const QString &text)
    {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
        commit(box, text);
    }
    static void type(QComboBox *box, const QString &text)
    {
        box->setFocus();
        QTest::keyClick(box->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        commit(box->lineEdit(), text);
    }
    static void commit(QWidget *target, const QString &text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(target, &event);
    }

    // The grid's text in one cell.
    QString cell(int row, int column) const
    {
        return grid()->model()->index(row, column).data().toString();
    }
    int rowCount() const { return grid()->model()->rowCount(); }

    testsupport::RecordingMessages messages;
    std::unique_ptr<bankeditor::RecordEditor> editor;
    std::unique_ptr<bankeditor::TForm1> window;
};

Q_DECLARE_METATYPE(EditorWindow::Action)
