// SPDX-License-Identifier: GPL-3.0-or-later
#include "quizdrill/datamodule2.h"

namespace quizdrill {

DataModule2::DataModule2(std::unique_ptr<store::QuestionStore> store)
    : m_store(std::move(store))
{
}

// Opens the store first, so a module only ever exists with an open connection. On failure the
// store's error is returned and no module is made.
store::Result<std::unique_ptr<DataModule2>>
DataModule2::create(const store::ConnectionSettings &settings)
{
    auto opened = store::QuestionStore::open(settings);
    if (!opened.ok())
        return opened.error();
    return std::unique_ptr<DataModule2>(new DataModule2(std::move(opened).value()));
}

} // namespace quizdrill
