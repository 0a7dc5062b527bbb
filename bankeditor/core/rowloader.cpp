// SPDX-License-Identifier: GPL-3.0-or-later
#include "bankeditor/rowloader.h"

#include "store/questionstore.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace bankeditor {

namespace {
// The first chunk fills the grid's first screens at once; the others are large, to keep the cost
// per chunk small beside reading its rows.
constexpr qsizetype FirstRows = 512;
constexpr qsizetype FirstBytes = 256 << 10;
constexpr qsizetype Bytes = 8 << 20;
} // namespace

RowLoader::RowLoader(const store::ConnectionSettings &settings, QObject *parent)
    : QThread(parent)
    , m_settings(settings)
{
    qRegisterMetaType<std::shared_ptr<RowChunk>>();
    qRegisterMetaType<store::Status>();
}

RowLoader::~RowLoader()
{
    m_stop = true;
    wait();
}

namespace {

// Text blocks made ready on a thread of their own while the rows are read. A million rows fill
// a quarter of a gigabyte of new memory, and having the system hand over and clear it page by
// page cost the reading thread as much as reading the rows; the other core does it meanwhile.
//
// The thread starts at the first block asked for, once the first chunk is full: a small table
// costs neither the thread nor blocks made for nothing.
class BlockSupply
{
public:
    ~BlockSupply()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wanted.notify_one();
        m_thread.join();
    }

    // A block made ready, or a new one when none is ready yet: never waits.
    TextBlock take()
    {
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_mutex);
        if (m_ready.empty()) {
            lock.unlock();
            return TextBlock(Bytes);
        }
        TextBlock block = std::move(m_ready.front());
        m_ready.pop_front();
        lock.unlock();
        m_wanted.notify_one();
        return block;
    }

private:
    static constexpr std::size_t Ahead = 2;

    void run()
    {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            if (m_ready.size() >= Ahead) {
                m_wanted.wait(lock);
                continue;
            }
            lock.unlock();
            TextBlock block(Bytes);
            block.prefault();
            lock.lock();
            m_ready.push_back(std::move(block));
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wanted;
    std::deque<TextBlock> m_ready;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

store::Status RowLoader::readAll(store::QuestionStore &store,
                                 const std::function<void(std::unique_ptr<RowChunk>)> &take,
                                 const std::atomic<bool> *stop)
{
    BlockSupply blocks;
    ChunkBuilder chunk(FirstRows, FirstBytes, Bytes);
    chunk.setBlockSource([&blocks] { return blocks.take(); });
    const store::Status read = store.readAllRows([&](const store::RowBytes &row) {
        if (chunk.add(row))
            take(chunk.take());
        return !(stop && stop->load(std::memory_order_relaxed));
    });
    if (read.ok() && !chunk.isEmpty())
        take(chunk.take());
    return read;
}

void RowLoader::run()
{
    // Connections belong to the thread that made them: this one has its own.
    auto opened = store::QuestionStore::open(m_settings);
    if (!opened.ok()) {
        emit loaded(opened.error());
        return;
    }
    const store::Status read = readAll(
        *opened.value(),
        [this](std::unique_ptr<RowChunk> chunk) {
            emit chunkReady(std::shared_ptr<RowChunk>(std::move(chunk)));
        },
        &m_stop);
    opened.value().reset();
    emit loaded(read);
}

} // namespace bankeditor
