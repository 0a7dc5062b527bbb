// SPDX-License-Identifier: GPL-3.0-or-later
// 错题人数 in the editor's grid: how many learners' own counts mark each row, read for the
// table's owner on a thread and a connection of its own.
#include "bankeditor/recordeditor.h"

#include <QtConcurrent/QtConcurrentRun>

namespace bankeditor {

bool RecordEditor::offersClassMarks()
{
    if (!m_offersClassMarks) {
        auto kept = m_store->keepsClassMarks();
        m_offersClassMarks = kept.ok() && kept.value();
    }
    return *m_offersClassMarks;
}

void RecordEditor::readClassMarks()
{
    m_classMarksWanted = true;
    if (m_classMarksJob.isRunning()) {
        m_classMarksAgain = true;
        return;
    }
    connect(&m_classMarksJob, &QFutureWatcherBase::finished, this, &RecordEditor::classMarksJobDone,
            Qt::UniqueConnection);
    if (!m_canReread) {
        // An editor given an open store has no settings to connect again with: read here.
        ClassMarksRead read
            = std::make_shared<store::Result<QList<store::ClassMarks>>>(m_store->countClassMarks());
        m_classMarksJob.setFuture(QtFuture::makeReadyFuture(read));
        return;
    }
    const store::ConnectionSettings settings = m_settings;
    m_classMarksJob.setFuture(QtConcurrent::run([settings]() -> ClassMarksRead {
        auto opened = store::QuestionStore::open(settings);
        if (!opened.ok())
            return std::make_shared<store::Result<QList<store::ClassMarks>>>(opened.error());
        return std::make_shared<store::Result<QList<store::ClassMarks>>>(
            opened.value()->countClassMarks());
    }));
}

void RecordEditor::hideClassMarks()
{
    m_classMarksWanted = false;
    m_classMarksAgain = false;
    m_model.hideClassMarks();
}

void RecordEditor::classMarksJobDone()
{
    const ClassMarksRead read = m_classMarksJob.result();
    if (m_classMarksAgain) {
        m_classMarksAgain = false;
        readClassMarks();
        return;
    }
    if (!m_classMarksWanted)
        return;
    if (!read->ok()) {
        emit classMarksRead(read->error());
        return;
    }
    m_model.showClassMarks(read->value());
    emit classMarksRead(store::Status());
}

} // namespace bankeditor
