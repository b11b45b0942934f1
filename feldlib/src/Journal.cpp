// SPDX-License-Identifier: GPL-3.0-or-later
#include "Journal.h"

#include "feld/Error.h"

#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace Feld::Sim {

std::string JournalEntry::Line() const { return (port.empty() ? std::string("-") : port) + " " + call; }

} // namespace Feld::Sim

namespace Feld::detail {

namespace {
    // Blocks up to this size come from the pool; a larger one, a long call text, has a mapping of
    // its own that goes when the entry goes.
    constexpr std::size_t kPooledMost = 16 * 1024;

#ifdef __linux__
    // The journal only grows while it runs, a few hundred bytes a call, and a fresh page costs a
    // fault when first written: 10 to 40 us on the virtual machines measured, against about 1 to
    // 12 us a page when a mapping brings its pages in at once. So the pool's chunks come from
    // mappings with their pages in place, and a journaled call does not wait for a fault.
    class PopulatedChunks final : public std::pmr::memory_resource {
    private:
        static constexpr std::size_t kRegion = 256 * 1024;

        static void* map(std::size_t bytes)
        {
            void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            return p;
        }

        void* do_allocate(std::size_t bytes, std::size_t align) override
        {
            if (bytes > kPooledMost)
                return map(bytes);
            // Only the pool's chunks are this small (it passes on only blocks above kPooledMost),
            // and the pool keeps its chunks: carved from shared regions.
            std::size_t at = (_used + align - 1) / align * align;
            if (!_region || at + bytes > kRegion) {
                _region = static_cast<char*>(map(kRegion));
                at = 0;
            }
            _used = at + bytes;
            return _region + at;
        }

        void do_deallocate(void* p, std::size_t bytes, std::size_t) override
        {
            if (bytes > kPooledMost)
                ::munmap(p, bytes);
            // a carved chunk goes back only with the pool, which the journal never lets go
        }

        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

        char* _region = nullptr;
        std::size_t _used = 0;
    };

    std::unique_ptr<std::pmr::memory_resource> journal_storage() { return std::make_unique<PopulatedChunks>(); }
#else
    // Passes everything on to the default resource.
    class DefaultChunks final : public std::pmr::memory_resource {
        void* do_allocate(std::size_t bytes, std::size_t align) override
        {
            return std::pmr::new_delete_resource()->allocate(bytes, align);
        }
        void do_deallocate(void* p, std::size_t bytes, std::size_t align) override
        {
            std::pmr::new_delete_resource()->deallocate(p, bytes, align);
        }
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
    };

    std::unique_ptr<std::pmr::memory_resource> journal_storage() { return std::make_unique<DefaultChunks>(); }
#endif
} // namespace

Journal::Kept::Kept(const CallInfo& c, std::string_view text, std::pmr::memory_resource* r)
    : port(c.port, r)
    , op(c.op, r)
    , channel(c.channel)
    , call(text, r)
{
    if (c.name)
        name.emplace(*c.name, r);
}

Sim::JournalEntry Journal::Kept::Entry() const
{
    Sim::JournalEntry e;
    e.port.assign(port);
    e.op.assign(op);
    if (name)
        e.name.emplace(*name);
    e.channel = channel;
    e.call.assign(call);
    return e;
}

Journal::Journal()
    : _chunks(journal_storage())
    , _pool(std::pmr::pool_options { 0, kPooledMost }, _chunks.get())
    , _entries(&_pool)
{
}

Journal& Journal::Instance()
{
    // Never destroyed: the simulator's threads may still record while the process exits. Each
    // line reaches the file as it is recorded, so nothing is lost by not closing it.
    static Journal* const j = new Journal;
    return *j;
}

void Journal::Record(const CallInfo& c, std::string_view call)
{
    std::shared_ptr<const std::function<void(const Sim::JournalEntry&)>> observer;
    std::optional<Sim::JournalEntry> observed;
    {
        std::lock_guard lock(_m);
        // A simulator left running for days must not grow without bound; the file keeps everything.
        constexpr std::size_t kMaxEntries = 1'000'000;
        if (_entries.size() >= kMaxEntries)
            _entries.pop_front();
        const Kept& kept = _entries.emplace_back(c, call, &_pool);
        // The entry as callers see it is made only for someone who takes it now.
        if (_file.is_open()) {
            _file << kept.Entry().Line() << '\n';
            _file.flush();
        }
        observer = _observer;
        if (observer)
            observed = kept.Entry();
    }
    if (observer)
        (*observer)(*observed);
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
    std::vector<Sim::JournalEntry> entries;
    entries.reserve(_entries.size());
    for (const Kept& k : _entries)
        entries.push_back(k.Entry());
    return entries;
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
