// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/sim/Simulator.h"

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Feld::detail {

/// The call journal of the control interface: the last entries in memory, and optionally a
/// file that keeps every one of them.
class Journal {
public:
    static Journal& Instance();
    void Record(Sim::JournalEntry e);
    std::vector<Sim::JournalEntry> Entries() const;
    void Clear();
    void SetFile(const std::string& path);
    void SetObserver(std::function<void(const Sim::JournalEntry&)> observer);

private:
    mutable std::mutex _m;
    std::shared_ptr<const std::function<void(const Sim::JournalEntry&)>> _observer; // guarded by _m
    std::deque<Sim::JournalEntry> _entries;
    std::ofstream _file;
};

} // namespace Feld::detail
