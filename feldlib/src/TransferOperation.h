// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Scheduler.h"
#include "SubscriptionHub.h"

#include "feld/sim/Simulator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Feld {
class FeldSystem;
class IEventHandler;
}

namespace Feld::detail {

class SimulatedDevice;

/// The device side of a download object (an image or a compensation table): one step at a time,
/// a download or a verification, put on the device's timeline when it starts and ended by its
/// outcome, by the link closing or by the host object going. Subclasses say what a step does.
///
/// The step state is guarded by the device's state mutex; the ...Locked methods are called with it
/// held. Events reach the handlers on the device's thread (its timeline), never on a caller's.
class TransferOperation : public std::enable_shared_from_this<TransferOperation> {
public:
    enum class Step { IDLE, DOWNLOADING, VERIFYING };
    using Clock = Scheduler::Clock;

    /// `sender` is the host object, as handlers see it.
    TransferOperation(std::shared_ptr<FeldSystem> system, void* sender);
    virtual ~TransferOperation();
    TransferOperation(const TransferOperation&) = delete;
    TransferOperation& operator=(const TransferOperation&) = delete;

    const std::shared_ptr<SimulatedDevice>& device() const { return dev; }

    /// Starts a download or a verification; `rule` is what the call's gate returned. False while a
    /// step is under way, and for a verification before this object has downloaded anything.
    /// Raises Feld::Error when the system is not connected.
    bool Start(Step step, const std::optional<Sim::FaultRule>& rule);
    /// What the last verification found wrong (bytes or points); 0 when it passed or none ran, -1
    /// when the read-back could not be done.
    int VerifyError() const;

    void Subscribe(int message, IEventHandler* handler);
    /// An unsubscribe call; `gate` journals it and applies its fault rules (it may raise).
    void Unsubscribe(int message, IEventHandler* handler, const std::function<void()>& gate);

    /// The link closed: the step under way ends now with its failure outcome.
    void AbortLocked(const char* reason);
    /// The host object goes: the step under way stops and no handler hears anything more. Only
    /// when a failed unsubscribe kept a handler (see Sim::LibraryQuirks) does the step go on, and
    /// its outcome still reaches the kept handlers.
    void Cancel();

protected:
    /// Bytes a step moves over the link.
    virtual std::uint64_t TransferBytes() const = 0;
    /// Whether a download of this object has completed, so that there is something to verify.
    virtual bool HasDownloadLocked() const = 0;
    /// A download starts: prepares the device for it and returns nothing, or returns the event with
    /// which the device refuses it after one round trip.
    virtual std::optional<Sim::EventSpec> BeginDownloadLocked() = 0;
    /// The transfer time has passed: the data is on the device. Ends the step.
    virtual void CompleteDownloadLocked() = 0;
    /// The read-back time has passed: compares and ends the step (EndVerifyLocked()).
    virtual void CompleteVerifyLocked() = 0;
    /// The outcome of a step the link cut off when `fraction_done` (0 to 1) of its time had passed.
    virtual Sim::EventSpec AbortedLocked(Step step, double fraction_done, const char* reason) = 0;
    /// Gives back what the step held on the device; called whenever a step ends.
    virtual void ReleaseStepLocked() { }

    /// Ends the step under way and delivers `outcome` to the subscribed handlers, in order.
    void EndStepLocked(std::vector<Sim::EventSpec> outcome);
    /// Ends a verification with what it found (see VerifyError()) and its outcome.
    void EndVerifyLocked(int verify_error, Sim::EventSpec outcome);
    /// Byte offsets, ascending, that read back differently from what was sent: the bits flipped on
    /// the way in plus those the link flips on the way back now (a bit flipped twice is right again).
    std::vector<std::uint64_t> BytesReadBackWrongLocked(std::vector<std::uint64_t> flipped_bits_in);
    /// For event values and counts: INT_MAX for anything larger.
    static int Saturated(std::uint64_t v);

    const std::shared_ptr<FeldSystem> system;
    const std::shared_ptr<SimulatedDevice> dev;

private:
    /// Carries out a step start's fault rule. True when the rule replaces the step (NO_EVENT,
    /// SEND_EVENT); `extra` receives a DELAY rule's time.
    bool _step_fault_locked(const std::optional<Sim::FaultRule>& rule, Clock::duration& extra);
    /// Start() with the state locked; `wake` is set when the device's thread is to be woken once
    /// the state is unlocked.
    bool _start_locked(Step step, const std::optional<Sim::FaultRule>& rule, bool& wake);
    /// Puts the step's end on the device's timeline; `complete` runs then, with the state locked,
    /// unless the step has ended otherwise meanwhile.
    void _schedule_locked(Clock::time_point due, std::function<void()> complete, bool& wake);
    void _stop_step_locked();

    /// A step's outcome on its way to the handlers.
    struct Delivery {
        std::shared_ptr<SubscriptionHub> hub;
        void* sender = nullptr;
        std::vector<Sim::EventSpec> events;
        std::shared_ptr<TransferOperation> keep_alive;
        void Run();
    };

    void* const _sender;
    const std::shared_ptr<SubscriptionHub> _hub = std::make_shared<SubscriptionHub>();

    // guarded by the device's state mutex
    Step _step = Step::IDLE;
    std::uint64_t _token = 0; ///< bumped whenever a step ends, so stale timeline tasks do nothing
    Scheduler::TaskId _task = 0;
    Clock::time_point _step_started {};
    Clock::time_point _step_due {};
    int _verify_error = 0;
    /// Set while a step's end runs on the timeline: its outcome is delivered there once the state
    /// is unlocked, not queued for a later task.
    Delivery* _deliver_here = nullptr;
    /// Set when the host object went while a kept handler waited for the step under way: this
    /// operation lives on until that step's outcome is on its way.
    std::shared_ptr<TransferOperation> _outliving_host;
};

} // namespace Feld::detail
