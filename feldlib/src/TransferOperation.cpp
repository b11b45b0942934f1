// SPDX-License-Identifier: GPL-3.0-or-later
#include "TransferOperation.h"

#include "SimulatedDevice.h"
#include "World.h"

#include "feld/Error.h"
#include "feld/System.h"

#include <algorithm>
#include <climits>

namespace Feld::detail {

TransferOperation::TransferOperation(std::shared_ptr<FeldSystem> sys, void* sender)
    : system(std::move(sys))
    , dev(system->device())
    , _sender(sender)
{
}

TransferOperation::~TransferOperation() = default;

int TransferOperation::Saturated(std::uint64_t v) { return v > std::uint64_t(INT_MAX) ? INT_MAX : int(v); }

bool TransferOperation::Start(Step step, const std::optional<Sim::FaultRule>& rule)
{
    bool wake = false;
    bool started;
    {
        const auto lock = dev->LockState();
        started = _start_locked(step, rule, wake);
    }
    // The step's end takes the state lock: woken only now, the device's thread does not wait for it.
    if (wake)
        dev->timeline().Wake();
    return started;
}

bool TransferOperation::_start_locked(Step step, const std::optional<Sim::FaultRule>& rule, bool& wake)
{
    dev->RequireConnectedLocked(step == Step::DOWNLOADING ? "StartDownload" : "StartVerify");
    if (_step != Step::IDLE || (step == Step::VERIFYING && !HasDownloadLocked()))
        return false;
    Clock::duration extra;
    if (_step_fault_locked(rule, extra))
        return true;
    const auto now = Clock::now() + extra;
    _step = step;
    _step_started = now;
    dev->in_flight.insert(this);
    if (step == Step::VERIFYING) {
        _schedule_locked(
            now + dev->TransferTimeLocked(TransferBytes()), [this] { CompleteVerifyLocked(); }, wake);
    } else if (auto refusal = BeginDownloadLocked()) {
        _schedule_locked(
            now + dev->props.latency, [this, e = std::move(*refusal)] { EndStepLocked({ e }); }, wake);
    } else {
        _schedule_locked(
            now + dev->TransferTimeLocked(TransferBytes()), [this] { CompleteDownloadLocked(); }, wake);
    }
    return true;
}

bool TransferOperation::_step_fault_locked(const std::optional<Sim::FaultRule>& rule, Clock::duration& extra)
{
    extra = Clock::duration::zero();
    if (!rule)
        return false;
    switch (rule->action) {
    case Sim::FaultAction::DELAY:
        extra = rule->delay;
        return false;
    case Sim::FaultAction::NO_EVENT:
        return true;
    case Sim::FaultAction::SEND_EVENT:
        dev->timeline().PostAt(Clock::now() + dev->props.latency,
            [hub = _hub, sender = _sender, event = rule->event] { hub->Deliver(sender, event); });
        return true;
    default:
        return false;
    }
}

void TransferOperation::_schedule_locked(Clock::time_point due, std::function<void()> complete, bool& wake)
{
    _step_due = due;
    auto end = [w = weak_from_this(), token = _token, complete = std::move(complete)] {
        const auto op = w.lock();
        if (!op)
            return;
        Delivery outcome;
        {
            const auto lock = op->dev->LockState();
            if (op->_token != token || op->_step == Step::IDLE)
                return;
            // This task is the step's end and already off the timeline: nothing there to cancel.
            op->_task = 0;
            op->_deliver_here = &outcome;
            complete();
            op->_deliver_here = nullptr;
        }
        // Already on the device's own thread: the handlers hear the outcome now, with the state
        // unlocked so that they may call the library.
        outcome.Run();
    };
    _task = dev->timeline().PostAtDeferred(due, std::move(end), wake);
}

void TransferOperation::Delivery::Run()
{
    if (!hub)
        return;
    for (const auto& e : events)
        hub->Deliver(sender, e);
    keep_alive.reset();
}

void TransferOperation::_stop_step_locked()
{
    if (_task)
        dev->timeline().Cancel(_task);
    _task = 0;
    ++_token;
    _step = Step::IDLE;
    dev->in_flight.erase(this);
    ReleaseStepLocked();
}

void TransferOperation::EndStepLocked(std::vector<Sim::EventSpec> outcome)
{
    _stop_step_locked();
    // An operation whose host has gone is let go with the delivery, on the device's thread.
    Delivery d { _hub, _sender, std::move(outcome), std::move(_outliving_host) };
    if (_deliver_here) {
        *_deliver_here = std::move(d);
        return;
    }
    // Called from a caller's thread (a disconnect): the handlers hear it on the device's thread.
    dev->timeline().Post([d = std::move(d)]() mutable { d.Run(); });
}

void TransferOperation::EndVerifyLocked(int verify_error, Sim::EventSpec outcome)
{
    _verify_error = verify_error;
    EndStepLocked({ std::move(outcome) });
}

void TransferOperation::AbortLocked(const char* reason)
{
    if (_step == Step::IDLE)
        return;
    const Step was = _step;
    const double total = std::chrono::duration<double>(_step_due - _step_started).count();
    const double done = std::chrono::duration<double>(Clock::now() - _step_started).count();
    const double fraction = total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
    if (was == Step::VERIFYING)
        _verify_error = -1;
    auto outcome = AbortedLocked(was, fraction, reason);
    EndStepLocked({ std::move(outcome) });
}

void TransferOperation::Cancel()
{
    {
        const auto lock = dev->LockState();
        if (_step != Step::IDLE && _hub->KeepsAny())
            _outliving_host = shared_from_this(); // the step goes on for the handlers a failed unsubscribe kept
        else
            _stop_step_locked();
    }
    _hub->Close();
}

int TransferOperation::VerifyError() const
{
    const auto lock = dev->LockState();
    return _verify_error;
}

void TransferOperation::Subscribe(int message, IEventHandler* handler) { _hub->Subscribe(message, handler); }

void TransferOperation::Unsubscribe(int message, IEventHandler* handler, const std::function<void()>& gate)
{
    if (!World::Instance().Quirks().failed_unsubscribe_keeps_handler) {
        // Removed before any fault is raised: a caller that gives up on a failed unsubscribe must
        // never be left with the library holding its handler.
        _hub->Unsubscribe(message, handler);
        gate();
        return;
    }
    try {
        gate();
    } catch (const Error&) {
        _hub->Keep(message, handler);
        throw;
    }
    _hub->Unsubscribe(message, handler);
}

std::vector<std::uint64_t> TransferOperation::BytesReadBackWrongLocked(std::vector<std::uint64_t> flipped_bits_in)
{
    std::vector<std::uint64_t> flips = std::move(flipped_bits_in);
    const auto back = dev->SampleFlipsLocked(TransferBytes() * 8);
    flips.insert(flips.end(), back.begin(), back.end());
    std::sort(flips.begin(), flips.end());
    std::vector<std::uint64_t> bytes;
    for (std::size_t i = 0; i < flips.size();) {
        std::size_t j = i;
        while (j < flips.size() && flips[j] == flips[i])
            ++j;
        if ((j - i) % 2 == 1) {
            const std::uint64_t b = flips[i] / 8;
            if (bytes.empty() || bytes.back() != b)
                bytes.push_back(b);
        }
        i = j;
    }
    return bytes;
}

} // namespace Feld::detail
