/*
 * Holds a process-wide function for the data directory, falling back to the configuration.
 */
#include "platform/runtime/DataDirectory.hpp"

#include <PaloraCore/Configuration.hpp>

#include <atomic>

namespace palora {

namespace {
std::atomic<DataDirectory::Source> source{nullptr};
}  // namespace

void DataDirectory::setSource(Source newSource) noexcept { source.store(newSource); }

std::filesystem::path DataDirectory::current() {
    // A null source means none was set yet.
    if (auto read = source.load()) return read();
    return Configuration().dataDirectory;
}

}  // namespace palora
