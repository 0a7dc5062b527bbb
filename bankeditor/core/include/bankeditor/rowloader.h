// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "bankeditor/compactrows.h"

#include "store/questionstore.h"

#include "store/settings.h"
#include "store/status.h"

#include <QThread>

#include <atomic>
#include <memory>

namespace bankeditor {

// Reads every row of the table on a thread and a connection of its own, so that the window is
// on screen and answers while a large table comes in. Rows come in chunks (chunkReady), the first
// one small so that the grid fills at once, each in the compact form the grid keeps. The read is
// one snapshot of the table.
class RowLoader : public QThread
{
    Q_OBJECT
public:
    explicit RowLoader(const store::ConnectionSettings &settings, QObject *parent = nullptr);
    // Stops the read and waits for the thread.
    ~RowLoader() override;

    // Reads every row into chunks on the calling thread, handing each to `take`: the same read,
    // without a thread.
    static store::Status readAll(store::QuestionStore &store,
                                 const std::function<void(std::unique_ptr<RowChunk>)> &take,
                                 const std::atomic<bool> *stop = nullptr);

signals:
    // Received on the loader's owner's thread; the receiver takes the chunk.
    void chunkReady(std::shared_ptr<RowChunk> chunk);
    // The read ended: every row handed over, or the error that stopped it.
    void loaded(const store::Status &status);

protected:
    void run() override;

private:
    store::ConnectionSettings m_settings;
    std::atomic<bool> m_stop { false };
};

} // namespace bankeditor
