// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CallInfo.h"

#include "feld/sim/Simulator.h"

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Feld::detail {

/// The call journal of the control interface: the last entries in memory, and optionally a
/// file that keeps every one of them.
class Journal {
public:
    static Journal& Instance();
    /// Records a call: `call` is the text the journal shows for it.
    void Record(const CallInfo& c, std::string_view call);
    std::vector<Sim::JournalEntry> Entries() const;
    void Clear();
    void SetFile(const std::string& path);
    void SetObserver(std::function<void(const Sim::JournalEntry&)> observer);

private:
    Journal();

    /// An entry as the journal keeps it, its texts in the journal's own storage.
    struct Kept {
        Kept(const CallInfo& c, std::string_view text, std::pmr::memory_resource* r);
        Sim::JournalEntry Entry() const;
        std::pmr::string port;
        std::pmr::string op;
        std::optional<std::pmr::string> name;
        std::optional<int> channel;
        std::pmr::string call;
    };

    mutable std::mutex _m;
    std::shared_ptr<const std::function<void(const Sim::JournalEntry&)>> _observer; // guarded by _m
    // guarded by _m; declared in this order: the pool takes its chunks from _chunks, the entries from the pool
    const std::unique_ptr<std::pmr::memory_resource> _chunks;
    std::pmr::unsynchronized_pool_resource _pool;
    std::pmr::deque<Kept> _entries;
    std::ofstream _file;
};

} // namespace Feld::detail
