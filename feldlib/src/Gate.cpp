#include "Gate.h"

#include "feld/Error.h"
#include "feld/Events.h"

#include <charconv>
#include <thread>

namespace Feld::detail {

Faults& Faults::Instance()
{
    static Faults f;
    return f;
}

void Faults::Add(const Sim::FaultRule& r)
{
    if (r.op.empty())
        throw Error("A fault rule needs an operation name");
    if (r.occurrence < 0)
        throw Error("A fault rule's occurrence counts from 1 (0 means every call)");
    std::lock_guard lock(_m);
    _rules.push_back({ r, 0 });
    _count.store(int(_rules.size()), std::memory_order_release);
}

void Faults::Clear()
{
    std::lock_guard lock(_m);
    _rules.clear();
    _count.store(0, std::memory_order_release);
}

std::optional<Sim::FaultRule> Faults::Match(const CallInfo& c)
{
    std::lock_guard lock(_m);
    std::optional<Sim::FaultRule> hit;
    for (auto& e : _rules) {
        const auto& r = e.rule;
        if (r.op != c.op)
            continue;
        if (r.port && *r.port != c.port)
            continue;
        if (r.name && (!c.name || *r.name != *c.name))
            continue;
        if (r.channel && (!c.channel || *r.channel != *c.channel))
            continue;
        const std::uint64_t n = ++e.seen;
        const bool selected
            = r.occurrence == 0 || (r.and_after ? n >= std::uint64_t(r.occurrence) : n == std::uint64_t(r.occurrence));
        if (selected && !hit)
            hit = r;
    }
    return hit;
}

Journal& Journal::Instance()
{
    static Journal j;
    return j;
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
        _entries.push_back(e);
        observer = _observer;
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

std::optional<Sim::FaultRule> Gate(const CallInfo& c, const std::string& text, bool starts_step)
{
    if (!text.empty())
        Journal::Instance().Record(Sim::JournalEntry { c.port, c.op, c.name, c.channel, text });
    if (!Faults::Instance().Any())
        return std::nullopt;
    auto rule = Faults::Instance().Match(c);
    if (!rule)
        return std::nullopt;
    if (rule->action == Sim::FaultAction::RAISE)
        throw Error(rule->text);
    if (rule->action == Sim::FaultAction::DELAY && !starts_step)
        std::this_thread::sleep_for(rule->delay);
    return rule;
}

std::string Num(double v)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, ec == std::errc() ? end : buf);
    if (s.find_first_of(".eni") == std::string::npos)
        s += ".0";
    return s;
}

std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

std::string Chan(RFChannel c) { return c.IsAll() ? "ALL" : std::to_string(int(c)); }
const char* Bool(bool b) { return b ? "true" : "false"; }

std::string DownloadEventName(int code)
{
    switch (code) {
    case DownloadEvents::DOWNLOAD_FINISHED:
        return "DOWNLOAD_FINISHED";
    case DownloadEvents::DOWNLOAD_ERROR:
        return "DOWNLOAD_ERROR";
    case DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL:
        return "DOWNLOAD_FAIL_MEMORY_FULL";
    case DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT:
        return "DOWNLOAD_FAIL_TRANSFER_ABORT";
    case DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE:
        return "IMAGE_DOWNLOAD_NEW_HANDLE";
    case DownloadEvents::VERIFY_SUCCESS:
        return "VERIFY_SUCCESS";
    case DownloadEvents::VERIFY_FAIL:
        return "VERIFY_FAIL";
    }
    return std::to_string(code);
}

std::string CompensationEventName(int code)
{
    switch (code) {
    case CompensationEvents::DOWNLOAD_FINISHED:
        return "DOWNLOAD_FINISHED";
    case CompensationEvents::DOWNLOAD_ERROR:
        return "DOWNLOAD_ERROR";
    case CompensationEvents::VERIFY_SUCCESS:
        return "VERIFY_SUCCESS";
    case CompensationEvents::VERIFY_FAIL:
        return "VERIFY_FAIL";
    }
    return std::to_string(code);
}

} // namespace Feld::detail

namespace Feld::Sim {

std::string JournalEntry::Line() const { return (port.empty() ? std::string("-") : port) + " " + call; }

void AddFault(const FaultRule& rule) { detail::Faults::Instance().Add(rule); }
void ClearFaults() { detail::Faults::Instance().Clear(); }
std::vector<JournalEntry> Journal() { return detail::Journal::Instance().Entries(); }

std::vector<std::string> JournalCalls(const std::string& port)
{
    std::vector<std::string> out;
    for (auto& e : detail::Journal::Instance().Entries())
        if (port.empty() || e.port == port)
            out.push_back(e.call);
    return out;
}

void ClearJournal() { detail::Journal::Instance().Clear(); }
void SetJournalFile(const std::string& path) { detail::Journal::Instance().SetFile(path); }
void SetJournalObserver(std::function<void(const JournalEntry&)> observer)
{
    detail::Journal::Instance().SetObserver(std::move(observer));
}

} // namespace Feld::Sim
