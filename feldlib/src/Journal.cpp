// SPDX-License-Identifier: GPL-3.0-or-later
#include "Journal.h"

#include "feld/Error.h"

#include <utility>

namespace Feld::Sim {

std::string JournalEntry::Line() const { return (port.empty() ? std::string("-") : port) + " " + call; }

} // namespace Feld::Sim

namespace Feld::detail {

Journal& Journal::Instance()
{
    // Never destroyed: the simulator's threads may still record while the process exits. Each
    // line reaches the file as it is recorded, so nothing is lost by not closing it.
    static Journal* const j = new Journal;
    return *j;
}

void Journal::Record(Sim::JournalEntry e)
{
    std::shared_ptr<const std::function<void(const Sim::JournalEntry&)>> observer;
    {
        std::lock_guard lock(_m);
        if (_file.is_open()) {
            _file << e.Line() << '\n';
            _file.flush();
        }
        // A simulator left running for days must not grow without bound; the file keeps everything.
        constexpr std::size_t kMaxEntries = 1'000'000;
        if (_entries.size() >= kMaxEntries)
            _entries.pop_front();
        observer = _observer;
        // Kept without a copy of its strings unless an observer still needs the entry.
        if (observer)
            _entries.push_back(e);
        else
            _entries.push_back(std::move(e));
    }
    if (observer)
        (*observer)(e);
}

void Journal::SetObserver(std::function<void(const Sim::JournalEntry&)> observer)
{
    std::lock_guard lock(_m);
    _observer = observer ? std::make_shared<const std::function<void(const Sim::JournalEntry&)>>(std::move(observer))
                         : nullptr;
}

std::vector<Sim::JournalEntry> Journal::Entries() const
{
    std::lock_guard lock(_m);
    return { _entries.begin(), _entries.end() };
}

void Journal::Clear()
{
    std::lock_guard lock(_m);
    _entries.clear();
}

void Journal::SetFile(const std::string& path)
{
    std::lock_guard lock(_m);
    _file.close();
    _file.clear();
    if (path.empty())
        return;
    _file.open(path, std::ios::app);
    if (!_file.is_open())
        throw Error("Cannot open the journal file '" + path + "' for writing");
}

} // namespace Feld::detail
