#pragma once

#include "feld/Units.h"
#include "feld/sim/Simulator.h"

#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Every library call passes a gate: it is written to the journal (when it reaches a device
// or reads a file) and the fault rules are asked whether to do something else instead.

namespace Feld::detail {

/// What a call is, for the journal and for the fault rules.
struct CallInfo {
    CallInfo(const char* o, std::string p, std::optional<std::string> n = std::nullopt, std::optional<int> ch = std::nullopt)
        : op(o)
        , port(std::move(p))
        , name(std::move(n))
        , channel(ch)
    {
    }
    const char* op;
    std::string port;
    std::optional<std::string> name;
    std::optional<int> channel;
};

class Faults {
public:
    static Faults& Instance();
    void Add(const Sim::FaultRule& r);
    void Clear();
    /// The first rule that selects this call (and counts it as a matching call of every rule
    /// whose selectors match), or none.
    std::optional<Sim::FaultRule> Match(const CallInfo& c);
    /// Cheap test that lets in-memory reads skip the rules when there are none.
    bool Any() const { return _count.load(std::memory_order_acquire) > 0; }

private:
    struct Entry {
        Sim::FaultRule rule;
        std::uint64_t seen = 0;
    };
    std::mutex _m;
    std::vector<Entry> _rules;
    std::atomic<int> _count { 0 };
};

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

/// Journals a call (`text` is what the journal shows) and applies the fault rules: a RAISE
/// rule throws Feld::Error here, a DELAY rule on a call that starts no step sleeps here.
/// Returns the rule that applies, for the caller to carry out what only it can.
std::optional<Sim::FaultRule> Gate(const CallInfo& c, const std::string& text, bool starts_step = false);

/// Fault rules only, for in-memory reads that the journal leaves out.
inline void ReadGate(const char* op, const std::string& port = {}, const std::optional<std::string>& name = std::nullopt,
    std::optional<int> channel = std::nullopt)
{
    if (!Faults::Instance().Any())
        return;
    Gate(CallInfo { op, port, name, channel }, {}, false);
}

inline bool ReturnsFalse(const std::optional<Sim::FaultRule>& r)
{
    return r && r->action == Sim::FaultAction::RETURN_FALSE;
}

// Text forms for the journal.
std::string Num(double v);
std::string Quote(const std::string& s);
std::string Chan(RFChannel c);
const char* Bool(bool b);
std::string DownloadEventName(int code);
std::string CompensationEventName(int code);

} // namespace Feld::detail
