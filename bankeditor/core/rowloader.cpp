// SPDX-License-Identifier: GPL-3.0-or-later
#include "rowloader.h"

#include "store/questionstore.h"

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

store::Status RowLoader::readAll(store::QuestionStore &store,
                                 const std::function<void(std::unique_ptr<RowChunk>)> &take,
                                 const std::atomic<bool> *stop)
{
    ChunkBuilder chunk(FirstRows, FirstBytes, Bytes);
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
