// SPDX-License-Identifier: GPL-3.0-or-later
// The device class of the control system: one device per system, each a thin client of its own
// ServedSystem. The control system's headers stay in this file (they open namespace std globally).

#include "server/TangoServer.h"

#include "server/ServedSystem.h"

#include "device/DeviceReport.h"
#include "device/SelectorTexts.h"
#include "device/StatusTexts.h"

#include <tango.h>
// Not in tango.h: its event lock, which subscriptions are registered under.
#include <eventsupplier.h>

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Handed to SystemClass::init() when TANGO builds the server's classes. A TANGO database files its
// device entries under this name, so a change here must be matched there or the devices are not
// found.
constexpr const char* kClassName = "ArdleySystem";
/// How long the event thread waits for views before it looks again whether the stream ended.
constexpr auto kViewWait = 200ms;

// ---------------------------------------------------------------------------------------------
// Errors: one reason per kind of failure, the window's text first in the description.

std::string reason_of(FailureKind kind)
{
    // The reason is the short key a client's program can match on, while the description is for
    // people. There is no default label, so a compiler that warns about switches can point out a
    // kind added without a case; a value outside the enumeration ends at the last return and reads
    // as a refusal by the device.
    switch (kind) {
    case FailureKind::DeviceRefused:
        return "Ardley_DeviceRefused";
    case FailureKind::NotFound:
        return "Ardley_NotFound";
    case FailureKind::Busy:
        return "Ardley_Busy";
    case FailureKind::TimeOut:
        return "Ardley_TimeOut";
    case FailureKind::VerifyFailed:
        return "Ardley_VerifyFailed";
    case FailureKind::MemoryFull:
        return "Ardley_MemoryFull";
    case FailureKind::TransferAborted:
        return "Ardley_TransferAborted";
    case FailureKind::BadArgument:
        return "Ardley_BadArgument";
    case FailureKind::BadFile:
        return "Ardley_BadFile";
    case FailureKind::NoDevice:
        return "Ardley_NoDevice";
    }
    return "Ardley_DeviceRefused";
}

/// The text, then each field of the failure that has a value, one "name: value" line each.
std::string description_of(const std::string& text, const Failure& failure)
{
    std::string description = text;
    // Skips an empty text, so the description has no line with a name and nothing after it.
    const auto field = [&](const char* name, const QString& value) {
        if (!value.isEmpty())
            description += std::string("\n") + name + ": " + value.toStdString();
    };
    // Tests whether the number is present, not whether it is zero: an offset of 0 still gives the
    // line "offset: 0", while an absent one gives no line.
    const auto number = [&](const char* name, const auto& value) {
        if (value)
            description += std::string("\n") + name + ": " + std::to_string(*value);
    };
    // The order of these calls is the order of the lines. A Busy failure with words and no numbers
    // gives the text, then "kind: ...", then "words: ...", and the number lines are left out.
    field("kind", failure_kind_name(failure.kind));
    field("words", failure.words);
    field("subject", failure.subject);
    field("phase", failure.phase);
    number("bytes needed", failure.bytes_needed);
    number("bytes free", failure.bytes_free);
    number("offset", failure.offset);
    number("seconds", failure.seconds);
    field("library text", failure.library_text);
    return description;
}

// Marked as not returning, which lets label_at() and SystemDevice::system() end a branch with a
// throw and need no value to return there.
[[noreturn]] void throw_failure(const std::string& text, const Failure& failure, const char* origin)
{
    Tango::Except::throw_exception(reason_of(failure.kind), description_of(text, failure), origin);
}

[[noreturn]] void throw_bad_argument(const std::string& text, const char* origin)
{
    // Builds a Failure by hand so that an argument refused here looks to the client like one
    // refused by the device layer. The text then appears twice in the description: as its first
    // line and again on the "words" line.
    Failure failure;
    failure.kind = FailureKind::BadArgument;
    failure.words = QString::fromStdString(text);
    throw_failure(text, failure, origin);
}

/// Runs `call`; what the device layer raises reaches the client as DevFailed.
template <class Call> void guarded(const char* origin, Call call)
{
    // DeviceFailure is caught first because it brings its own Failure; for another standard
    // exception failure_of() has to make one. A Tango::DevFailed is a CORBA exception and not a
    // std::exception, so one raised inside the call, as by SystemDevice::system(), passes through
    // with its own reason and is not wrapped a second time.
    try {
        call();
    } catch (const DeviceFailure& failure) {
        throw_failure(failure.what(), failure.failure(), origin);
    } catch (const std::exception& error) {
        throw_failure(error.what(), failure_of(error), origin);
    }
}

Tango::DevState tango_state(ServedState state)
{
    // Fault leaves the switch by break and shares the final return with a value outside the
    // enumeration, so an unknown state is shown as FAULT and not as something healthy.
    switch (state) {
    case ServedState::Init:
        return Tango::INIT;
    case ServedState::Off:
        return Tango::OFF;
    case ServedState::On:
        return Tango::ON;
    case ServedState::Running:
        return Tango::RUNNING;
    case ServedState::Alarm:
        return Tango::ALARM;
    case ServedState::Fault:
        break;
    }
    return Tango::FAULT;
}

// The enumerated choices: the labels are the window's selector texts, and the label chosen is the
// text the session is given.
const std::vector<QString>& clock_labels()
{
    // The order is part of the interface: a client writes and reads the position, so 0 is the
    // image file's clock, 1 the user clock and 2 the external clock. The vector is static because
    // the attribute functions keep a reference to it for as long as the server runs.
    static const std::vector<QString> labels { SelectorText::kImageFileClock, SelectorText::kUserDefinedClock,
        SelectorText::kExternalClock };
    return labels;
}
const std::vector<QString>& trigger_labels()
{
    // Position 0 is continuous, 1 the external gate. As with the clock labels, moving an entry
    // changes the meaning of the numbers clients already use.
    static const std::vector<QString> labels { SelectorText::kContinuous, SelectorText::kExternalGate };
    return labels;
}
const std::vector<QString>& stop_labels()
{
    // Position 0 is graceful, 1 immediate.
    static const std::vector<QString> labels { SelectorText::kGraceful, SelectorText::kImmediate };
    return labels;
}

// Turns the stored text back into the number a client reads. A text that is not among the labels
// reads as 0, the first choice, so a read of a choice does not fail for this reason. With the
// trigger labels, the external gate's text is found one past the beginning and gives 1.
short index_of(const std::vector<QString>& labels, const QString& text)
{
    const auto found = std::find(labels.begin(), labels.end(), text);
    return static_cast<short>(found == labels.end() ? 0 : found - labels.begin());
}

const QString& label_at(const std::vector<QString>& labels, short index, const char* origin)
{
    // The negative test comes first because the cast to an unsigned size would turn -1 into a huge
    // number. For the two trigger labels an index of 2 is refused with "No choice 2; the choices
    // are 0 to 1."
    if (index < 0 || static_cast<std::size_t>(index) >= labels.size())
        throw_bad_argument(
            "No choice " + std::to_string(index) + "; the choices are 0 to " + std::to_string(labels.size() - 1) + ".",
            origin);
    // A reference into one of the static label vectors, so it stays valid after the call.
    return labels[static_cast<std::size_t>(index)];
}

std::vector<std::string> std_labels(const std::vector<QString>& labels)
{
    std::vector<std::string> texts;
    for (const QString& label : labels)
        texts.push_back(label.toStdString());
    return texts;
}

/// Gives up the device's monitor while it lives, when the calling thread holds it, and takes it
/// again as often as it was held: delete_device() waits for the event thread, which pushes under
/// the monitor.
class MonitorReleased {
public:
    explicit MonitorReleased(Tango::TangoMonitor& monitor)
        : _monitor(monitor)
    {
        // Null when the calling thread is not known to omniORB's thread library. Such a thread
        // cannot be compared with the monitor's holder, so nothing is released.
        omni_thread* self = omni_thread::self();
        // The monitor can be taken several times by one thread, and one release undoes one taking.
        // Held twice, the loop runs twice and leaves _held at 2. The owner is compared as well,
        // since the counter alone could be another thread's.
        while (self && _monitor.get_locking_ctr() > 0 && _monitor.get_locking_thread_id() == self->id()) {
            _monitor.rel_monitor();
            ++_held;
        }
    }
    ~MonitorReleased()
    {
        // Takes the monitor exactly as often as the constructor gave it up, so the caller's own
        // later releases still balance. It may wait here while another thread holds the monitor.
        for (long i = 0; i < _held; ++i)
            _monitor.get_monitor();
    }
    MonitorReleased(const MonitorReleased&) = delete;
    MonitorReleased& operator=(const MonitorReleased&) = delete;

private:
    Tango::TangoMonitor& _monitor;
    long _held = 0;
};

/// Storage for one attribute's value between its read and the reply, per device.
struct ReadBuffer {
    // TANGO's set_value() keeps the pointer it is given and reads it only when the reply is built,
    // after the read function has returned. A local variable would be gone by then, which is why
    // the value is parked here. One buffer per attribute also keeps several attributes read in one
    // request from overwriting each other.
    Tango::DevDouble number = 0.0;
    Tango::DevBoolean flag = false;
    Tango::DevShort choice = 0;
    Tango::DevLong integer = 0;
    std::string text;
    // TANGO takes a text attribute as a pointer to a char pointer, so the pointer itself needs
    // storage that lasts as long as the text.
    Tango::DevString text_ptr = nullptr;
    std::vector<std::string> texts;
    std::vector<Tango::DevString> text_ptrs;
};

// The attributes whose changes are pushed, and State and Status.
const std::vector<std::string>& pushed_attributes()
{
    // A name listed here is announced in init_device(), asked about in _heard() and compared in
    // _publish(). A new pushed attribute needs its entry here and its own comparison in
    // _publish(); with only one of them no client gets its changes.
    static const std::vector<std::string> names { "State", "Status", "downloadProgress", "playingImage", "playing",
        "amplifier", "rfChannels", "ddsPower", "amplitudeCh1", "amplitudeCh2", "lastFailure", "compensationStep" };
    return names;
}

QString last_failure_words(const ServedView& view)
{
    // The words are given only while the failed mark stands. The view keeps last_failure after a
    // later success, so without the test of view.failed an old failure would still be shown as
    // current.
    return view.failed && view.last_failure && view.last_failure->failure ? view.last_failure->failure->words
                                                                          : QString();
}

// ---------------------------------------------------------------------------------------------

class SystemDevice : public TANGO_BASE_CLASS {
public:
    SystemDevice(Tango::DeviceClass* device_class, std::string& name)
        : TANGO_BASE_CLASS(device_class, name)
    {
        // A virtual call made in a constructor runs this class's own version, which is the one
        // wanted here. The base class is already built, so its attributes and properties can be
        // used.
        init_device();
    }
    // The base destructor could no longer reach this class's delete_device(), so it is called
    // here. After an earlier delete_device() it finds neither a system nor a thread and does
    // nothing.
    ~SystemDevice() override { delete_device(); }

    // Runs at construction and again for TANGO's Init command, which calls delete_device() first.
    // The event thread has therefore been joined by now, and the members it owns can be reset
    // without a lock.
    void init_device() override
    {
        set_state(Tango::INIT);
        set_status("Initialising.");
        // The first flag says that the code pushes the change events itself, the second that TANGO
        // is not to test them against its own change thresholds. _publish() decides what counts as
        // a change.
        for (const std::string& name : pushed_attributes())
            set_change_event(name, true, false);
        _config_error.clear();
        // With no last view, the first view published counts as changed in every respect, so
        // subscribers from before an Init command get the new system's values even where they
        // equal the old ones.
        _published.reset();
        std::string port;
        std::string folder;
        Tango::DbData properties;
        properties.push_back(Tango::DbDatum("Port"));
        properties.push_back(Tango::DbDatum("FileFolder"));
        try {
            get_db_device()->get_property(properties);
            if (!properties[0].is_empty())
                properties[0] >> port;
            if (!properties[1].is_empty())
                properties[1] >> folder;
        } catch (const Tango::DevFailed& failed) {
            // Kept as text and not thrown: the device then still comes up and can tell a client
            // through Status what is wrong.
            _config_error = "The device's properties cannot be read: " + std::string(failed.errors[0].desc.in());
        }
        if (_config_error.empty() && port.empty())
            _config_error = "The device property Port is not set: it names the system's port as a scan lists it.";
        // From here on the device lives without a system: State reads FAULT, Status gives this
        // text, and system() raises it for whatever needs the session. After the properties are
        // corrected, an Init command runs this method again. An empty FileFolder is no error here,
        // since ServedSystem accepts it and refuses the file operations.
        if (!_config_error.empty()) {
            set_state(Tango::FAULT);
            set_status(_config_error);
            return;
        }
        // The order matters. The system must exist before the thread that reads _system, the stop
        // flag must be down before the thread looks at it, and the thread runs before start() so
        // that the views of the connection are taken as they are made.
        _system = std::make_unique<ServedSystem>(port, folder);
        _stop_pusher = false;
        _pusher = std::thread([this] { _publish_loop(); });
        _system->start();
    }

    void delete_device() override
    {
        // Comes first because it ends the stream of views: the event thread can then take what is
        // left, find the stream drained and return. The system itself must stay until that thread
        // is joined, as the thread still calls it.
        if (_system)
            _system->close();
        if (_pusher.joinable()) {
            // A second way out of the loop for a round that brings no views, whatever drained()
            // says. The thread looks at it only after an empty take_views(), so views still
            // waiting are published first.
            _stop_pusher = true;
            // Without this a client's Init command would hang: the request holds the monitor and
            // waits in join(), while the event thread waits for the same monitor to push. The
            // monitor is taken back at the closing brace, once the thread has ended.
            MonitorReleased released(get_dev_monitor());
            _pusher.join();
        }
        _system.reset();
    }

    // Each also keeps TANGO's own copy in step, which the event thread sets only while someone
    // listens.
    Tango::DevState dev_state() override
    {
        // Computed from the latest view at the moment of the request, so a State read does not
        // depend on how far the event thread has got.
        const Tango::DevState state = tango_state(served());
        set_state(state);
        return state;
    }

    Tango::ConstDevString dev_status() override
    {
        // The text is kept in a member because the caller gets a bare pointer to it; a local
        // string would be gone on return. The pointer holds until the next Status read replaces
        // the text.
        _status = _system ? served_status(_system->view()).toStdString() : _config_error;
        set_status(_status);
        return _status.c_str();
    }

    // A device without a system counts as Fault, which makes linked() and the commands' lists of
    // allowed states refuse writes and commands on it.
    ServedState served() const { return _system ? served_state(_system->view()) : ServedState::Fault; }

    // The way to the session for operations and for reads that have no default. It raises NoDevice
    // with the configuration error when there is no system, so callers may use the reference
    // without a test of their own. view() gives a default view in the same case.
    ServedSystem& system(const char* origin)
    {
        if (!_system) {
            Failure failure;
            failure.kind = FailureKind::NoDevice;
            failure.words = QString::fromStdString(_config_error);
            throw_failure(_config_error, failure, origin);
        }
        return *_system;
    }

    ServedView view() const { return _system ? _system->view() : ServedView {}; }

    // Creates the buffer at the first read of an attribute. References into a std::map stay valid
    // when other entries are added, so pointers already given to TANGO survive the first read of
    // another attribute.
    ReadBuffer& buffer(const std::string& attribute) { return _buffers[attribute]; }

private:
    /// The device's event thread: every view in order, under the device's monitor. No request
    /// handler ever waits for it, so its taking the monitor never blocks one that holds it.
    // g++ 12 takes a member of AutoTangoMonitor, which its constructor sets on every path, for one
    // that may be used uninitialised once the constructor is inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    void _publish_loop()
    {
        // This is a std::thread, which omniORB's thread library does not know by itself. TANGO's
        // monitor identifies its holder by the omni_thread, so the thread is given such an
        // identity for as long as this object lives.
        const omni_thread::ensure_self self;
        for (;;) {
            std::vector<ServedView> views = _system->take_views(kViewWait);
            // An empty result is either a plain time-out of the wait, after which the loop goes
            // on, or the end of the stream. A closed stream may still hold views, which is why
            // drained() is asked and not merely whether the system was closed.
            if (views.empty()) {
                if (_system->drained() || _stop_pusher)
                    return;
                continue;
            }
            const std::set<std::string> heard = _heard();
            if (heard.empty()) {
                // Nobody to tell: the monitor is left to the requests, and only what the next
                // change is measured against is kept.
                _passed_over(views.back());
                continue;
            }
            // The texts are made before the monitor is taken: requests wait for it meanwhile.
            std::vector<std::pair<Tango::DevState, std::string>> heads;
            // One entry per view and in the same order, so heads[i] belongs to views[i] in the
            // loop below.
            for (const ServedView& view : views)
                heads.emplace_back(tango_state(served_state(view)), served_status(view).toStdString());
            // Held for the whole batch and released at the end of this round, before take_views()
            // waits again. A request can therefore come in between two batches but not between two
            // views of one batch.
            const Tango::AutoTangoMonitor synchronised(this);
            for (std::size_t i = 0; i < views.size(); ++i) {
                // Inside the loop, so a push that TANGO refuses costs the rest of that one view
                // and the later views are still published. _published then keeps the older view,
                // and an attribute that was not reached is compared with that older value next
                // time.
                try {
                    _publish(views[i], heads[i].first, std::move(heads[i].second), heard);
                } catch (const Tango::DevFailed& failed) {
                    Tango::Except::print_exception(failed);
                }
            }
        }
    }
#pragma GCC diagnostic pop

    /// The pushed attributes that a client is subscribed to now. A change nobody hears is not pushed:
    /// TANGO would build the event only to drop it, and requests wait for that as long as this thread
    /// holds the monitor. A client that subscribes later misses nothing: TANGO registers the
    /// subscription (under its event lock, taken here too), and only then sends the client the value
    /// a read returns. A read shows the system's latest view, which was made before this thread took
    /// the views it passes over, and so holds them all.
    ///
    /// Once heard, an attribute stays heard for the device's life: a client that stayed subscribed
    /// was once seen to miss a playback's changes of State when this was asked anew each time.
    std::set<std::string> _heard()
    {
        Tango::MultiAttribute* attributes = get_device_attr();
        // Taken after the device's attribute list is fetched and held for the whole round of
        // questions, so a subscription cannot be registered halfway through it.
        const omni_mutex_lock events(Tango::EventSupplier::get_event_mutex());
        for (const std::string& name : pushed_attributes()) {
            // Saves asking again for a name already noted. The set is not emptied by an Init
            // command either, so a subscription made before it goes on being served.
            if (_ever_heard.count(name))
                continue;
            try {
                if (attributes->get_attr_by_name(name.c_str()).change_event_subscribed())
                    _ever_heard.insert(name);
            } catch (const Tango::DevFailed&) {
                _ever_heard.insert(name); // not known here: pushed, as TANGO then decides
            }
        }
        return _ever_heard;
    }

    /// Takes `view` as published without telling anyone; under no monitor, as nothing of TANGO's is
    /// touched (State and Status are read through dev_state() and dev_status()).
    void _passed_over(const ServedView& view)
    {
        // Keeps the same three values that _publish() would leave behind. If State went from ON to
        // RUNNING while nobody listened and a client subscribes afterwards, the next view is
        // compared with RUNNING and a change back to ON is pushed.
        _published_state = tango_state(served_state(view));
        _published_status = served_status(view).toStdString();
        _published = view;
    }

    void _publish(const ServedView& view, Tango::DevState state, std::string status, const std::set<std::string>& heard)
    {
        // A reference, not a copy: it shows the previous view until the assignment at the end of
        // this method. Moving that assignment up would make each view equal to itself, and the
        // attributes compared through it would no longer be pushed.
        const std::optional<ServedView>& last = _published;
        const auto listened = [&](const char* name) { return heard.count(name) > 0; };
        // Done whether or not anyone listens to State, so that TANGO's own copy follows once this
        // method runs. The comparison below decides about the event only.
        set_state(state);
        if ((!last || state != _published_state) && listened("State"))
            push_change_event("State", &state);
        _published_state = state;
        set_status(status);
        if ((!last || status != _published_status) && listened("Status")) {
            // Points into the local status, so the push has to come before the text is moved into
            // _published_status. The cast is needed because TANGO's string type is a plain char
            // pointer.
            Tango::DevString text = const_cast<char*>(status.c_str());
            push_change_event("Status", &text);
        }
        _published_status = std::move(status);
        // The function `of` picks the value to compare from a view and is applied to the old and
        // the new one. The test for a missing last view stands first, because *last must not be
        // read then; in that case each attribute that is listened to is pushed.
        const auto changed
            = [&](const char* name, auto of) { return (!last || of(*last) != of(view)) && listened(name); };
        // An unknown value goes out as 0.0 marked INVALID, the same form set_number() gives a
        // read, so subscribers and readers see the same thing. The form of the push that carries a
        // quality needs a time stamp too, hence the clock call.
        const auto push_number = [&](const char* name, std::optional<double> value) {
            Tango::DevDouble number = value.value_or(0.0);
            timeval now {};
            gettimeofday(&now, nullptr);
            push_change_event(name, &number, now, value ? Tango::ATTR_VALID : Tango::ATTR_INVALID);
        };
        // The counterpart of push_number for switches: unknown goes out as false marked INVALID,
        // so a client must look at the quality before it believes "off".
        const auto push_flag = [&](const char* name, std::optional<bool> value) {
            Tango::DevBoolean flag = value.value_or(false);
            timeval now {};
            gettimeofday(&now, nullptr);
            push_change_event(name, &flag, now, value ? Tango::ATTR_VALID : Tango::ATTR_INVALID);
        };
        const auto push_text = [&](const char* name, const QString& value) {
            // Named so that the UTF-8 text lives until the push has returned; a pointer into an
            // unnamed temporary would dangle.
            const std::string utf8 = value.toStdString();
            Tango::DevString text = const_cast<char*>(utf8.c_str());
            push_change_event(name, &text);
        };
        if (changed("downloadProgress", [](const ServedView& v) { return v.progress_percent; }))
            push_number("downloadProgress", view.progress_percent);
        if (changed("playingImage", [](const ServedView& v) { return v.model.playback.image; }))
            push_text("playingImage", view.model.playback.image);
        // The comparison is on the phase but the value pushed is a flag, so a step between two
        // phases that are both not Idle pushes true once more.
        if (changed("playing", [](const ServedView& v) { return v.model.playback.phase; })) {
            Tango::DevBoolean playing = view.model.playback.phase != PlaybackState::Phase::Idle;
            push_change_event("playing", &playing);
        }
        // Compares what amplifier_of() makes of the views, not the raw fields, so a subscriber
        // hears of a change exactly when the value a read would give has changed, the step to
        // unknown included.
        if (changed("amplifier", [](const ServedView& v) { return amplifier_of(v); }))
            push_flag("amplifier", amplifier_of(view));
        if (changed("rfChannels", [](const ServedView& v) { return rf_channels_of(v); }))
            push_flag("rfChannels", rf_channels_of(view));
        if (changed("ddsPower", [](const ServedView& v) { return v.dds_power; }))
            push_number("ddsPower", view.dds_power);
        if (changed("amplitudeCh1", [](const ServedView& v) { return v.amplitude[0]; }))
            push_number("amplitudeCh1", view.amplitude[0]);
        if (changed("amplitudeCh2", [](const ServedView& v) { return v.amplitude[1]; }))
            push_number("amplitudeCh2", view.amplitude[1]);
        if (changed("lastFailure", [](const ServedView& v) { return last_failure_words(v); }))
            push_text("lastFailure", last_failure_words(view));
        // The compared value is the finished text, so an event goes out when its wording changes,
        // for instance with the seconds it shows.
        if (changed(
                "compensationStep", [](const ServedView& v) { return StatusText::compensation(v.model.compensation); }))
            push_text("compensationStep", StatusText::compensation(view.model.compensation));
        // Last, because `last` refers to this member up to here. It is not reached when a push
        // raises.
        _published = view;
    }

public:
    /// The amplifier as the device last took it; unknown after a failed switch.
    static std::optional<bool> amplifier_of(const ServedView& view)
    {
        // The order of the tests is the rule: a set rf.amplifier wins even beside a failure, a
        // failure without one means unknown, and amplifier_confirmed is used only when neither is
        // there. Reads and pushes both go through here, so they cannot disagree.
        const SwitchState& rf = view.model.rf;
        if (rf.amplifier)
            return rf.amplifier;
        if (rf.failure)
            return std::nullopt;
        return rf.amplifier_confirmed;
    }
    static std::optional<bool> rf_channels_of(const ServedView& view)
    {
        // Follows the amplifier's rule except at the end: with no value and no failure the
        // channels are reported as off, as a known value and not as INVALID.
        const SwitchState& rf = view.model.rf;
        if (rf.rf_channels)
            return rf.rf_channels;
        if (rf.failure)
            return std::nullopt;
        return false;
    }

private:
    std::unique_ptr<ServedSystem> _system;
    // Not empty means that init_device() gave up before making a system; the text is then the
    // answer of Status and of system().
    std::string _config_error;
    std::string _status;
    std::thread _pusher;
    // Atomic because delete_device() sets it on one thread while the event thread reads it without
    // the monitor.
    std::atomic<bool> _stop_pusher { false };
    // The event thread's: the last view published or passed over, its state and status.
    std::optional<ServedView> _published;
    // The starting value is not compared with anything: as long as _published is empty the first
    // view is pushed regardless.
    Tango::DevState _published_state = Tango::UNKNOWN;
    std::set<std::string> _ever_heard; // the event thread's own
    std::string _published_status;
    std::map<std::string, ReadBuffer> _buffers; // under the monitor
};

// The unchecked cast holds because SystemClass::device_factory() creates SystemDevice objects and
// nothing else for this class.
SystemDevice& device_of(Tango::DeviceImpl* device) { return *static_cast<SystemDevice*>(device); }

// The states left over are Off, On, Running and Alarm, the same four as in kLinked, so attribute
// writes and the On and Off commands are open in the same states.
bool linked(ServedState state) { return state != ServedState::Init && state != ServedState::Fault; }

// ---------------------------------------------------------------------------------------------
// Attributes: each one's read, write and description in one place.

struct AttrText {
    // The texts are string literals, so plain pointers are enough. Limits and format are texts as
    // well, since TANGO keeps attribute properties as strings; a null one is left unset by
    // describe().
    const char* label;
    const char* unit;
    const char* description;
    const char* min = nullptr;
    const char* max = nullptr;
    const char* format = nullptr;
    std::vector<std::string> enum_labels = {};
};

using ReadFn = std::function<void(SystemDevice&, Tango::Attribute&)>;
using WriteFn = std::function<void(SystemDevice&, Tango::WAttribute&)>;

// Sets defaults only: a label, limit or format set for a device in TANGO's database takes
// precedence over them.
void describe(Tango::Attr& attr, const AttrText& text)
{
    Tango::UserDefaultAttrProp prop;
    prop.set_label(text.label);
    prop.set_unit(text.unit);
    prop.set_description(text.description);
    if (text.min)
        prop.set_min_value(text.min);
    if (text.max)
        prop.set_max_value(text.max);
    if (text.format)
        prop.set_format(text.format);
    if (!text.enum_labels.empty()) {
        // A copy, because set_enum_labels() takes a reference it could change and `text` is
        // constant.
        std::vector<std::string> labels = text.enum_labels;
        prop.set_enum_labels(labels);
    }
    attr.set_default_properties(prop);
}

class ScalarAttr : public Tango::Attr {
public:
    // Whether a write function was given decides if the attribute is writable. The test in the
    // base class's initialiser runs before the function is moved into _write, since bases are
    // initialised first; that is why it can still look at `write`.
    ScalarAttr(const char* name, long type, ReadFn read, WriteFn write = {})
        : Tango::Attr(name, type, write ? Tango::READ_WRITE : Tango::READ)
        , _read(std::move(read))
        , _write(std::move(write))
    {
    }
    void read(Tango::DeviceImpl* device, Tango::Attribute& attr) override { _read(device_of(device), attr); }
    // Reached only for an attribute made with a write function, as TANGO refuses a write to a READ
    // attribute. An empty _write is therefore not called.
    void write(Tango::DeviceImpl* device, Tango::WAttribute& attr) override { _write(device_of(device), attr); }
    bool is_allowed(Tango::DeviceImpl* device, Tango::AttReqType type) override
    {
        // Reads always answer (quality tells what is not known); writes need the link.
        return type == Tango::READ_REQ || linked(device_of(device).served());
    }

private:
    ReadFn _read;
    WriteFn _write;
};

class ListAttr : public Tango::SpectrumAttr {
public:
    // `max` is the largest number of entries TANGO accepts for the list; a read function that
    // hands over more makes set_value() raise and the client gets an error in place of the list.
    ListAttr(const char* name, long max, ReadFn read)
        : Tango::SpectrumAttr(name, Tango::DEV_STRING, max)
        , _read(std::move(read))
    {
    }
    void read(Tango::DeviceImpl* device, Tango::Attribute& attr) override { _read(device_of(device), attr); }

private:
    ReadFn _read;
};

void set_number(Tango::Attribute& attr, ReadBuffer& buffer, std::optional<double> value)
{
    // Unknown is stored as 0.0 so that TANGO has a value to point to; the INVALID quality set
    // below is what tells the client not to use it.
    buffer.number = value.value_or(0.0);
    attr.set_value(&buffer.number);
    if (!value)
        attr.set_quality(Tango::ATTR_INVALID);
}

void set_flag(Tango::Attribute& attr, ReadBuffer& buffer, std::optional<bool> value)
{
    buffer.flag = value.value_or(false);
    attr.set_value(&buffer.flag);
    if (!value)
        attr.set_quality(Tango::ATTR_INVALID);
}

void set_text(Tango::Attribute& attr, ReadBuffer& buffer, const std::string& value)
{
    // The text is copied into the buffer first and the pointer taken from the copy. The caller's
    // string may be a temporary that ends with the read function.
    buffer.text = value;
    buffer.text_ptr = const_cast<char*>(buffer.text.c_str());
    attr.set_value(&buffer.text_ptr);
}

void set_texts(Tango::Attribute& attr, ReadBuffer& buffer, std::vector<std::string> values)
{
    // All texts are in their final place before the first pointer is taken. Adding texts and
    // pointers in one loop could move the strings as the vector grows and leave earlier pointers
    // dangling.
    buffer.texts = std::move(values);
    // The buffer is used again at each read, so the pointers of the previous list must go before
    // the new ones are added.
    buffer.text_ptrs.clear();
    for (std::string& value : buffer.texts)
        buffer.text_ptrs.push_back(const_cast<char*>(value.c_str()));
    attr.set_value(buffer.text_ptrs.data(), static_cast<long>(buffer.text_ptrs.size()));
}

// Value must be the TANGO type that matches the attribute's declared type: DevDouble for
// DEV_DOUBLE, DevShort for DEV_ENUM. get_write_value() picks its overload by it.
template <class Value> Value written(Tango::WAttribute& attr)
{
    Value value {};
    attr.get_write_value(value);
    return value;
}

ReadFn text_of(std::function<std::string(SystemDevice&)> value)
{
    // The function is moved into the returned lambda, which outlives this call by the life of the
    // attribute. The buffer is looked up by the attribute's own name, so one helper serves all the
    // text attributes without sharing storage.
    return [value = std::move(value)](SystemDevice& device, Tango::Attribute& attr) {
        set_text(attr, device.buffer(attr.get_name()), value(device));
    };
}

Tango::Attr* described(Tango::Attr* attr, const AttrText& text)
{
    describe(*attr, text);
    return attr;
}

std::vector<Tango::Attr*> make_attributes()
{
    std::vector<Tango::Attr*> attrs;
    const auto add = [&](Tango::Attr* attr, const AttrText& text) { attrs.push_back(described(attr, text)); };

    // RF levels: sent as given; never read back from the device.
    const auto level = [&](const char* name, const char* label, const char* description,
                           std::function<std::optional<double>(const ServedView&)> value,
                           std::function<void(ServedSystem&, double)> apply) {
        // `value`, `apply` and `name` are captured by copy, because the attribute calls these
        // functions long after make_attributes() has returned; a reference to a parameter of
        // `level` would be dangling by then.
        add(new ScalarAttr(
                name, Tango::DEV_DOUBLE,
                [value](SystemDevice& device, Tango::Attribute& attr) {
                    set_number(attr, device.buffer(attr.get_name()), value(device.view()));
                },
                // The control system refuses a value outside the range (NaN included) before this.
                [apply, name](SystemDevice& device, Tango::WAttribute& attr) {
                    const double percent = written<Tango::DevDouble>(attr);
                    // system() is called inside guarded() but raises DevFailed, which guarded()
                    // lets through. What apply() raises from the device layer is turned into
                    // DevFailed here.
                    guarded(name, [&] { apply(device.system(name), percent); });
                }),
            { label, "%", description, "0", "100", "%6.2f" });
    };
    // The value comes from the view, so a read shows the level the device last took from this
    // server. A write that was refused does not show up in it.
    level(
        "ddsPower", "DDS power",
        "DDS output power, 0 to 100 %. Sent to the device as written; the device has no read-back, so "
        "the value reads INVALID until this server has written one the device took.",
        [](const ServedView& v) { return v.dds_power; }, [](ServedSystem& s, double p) { s.set_dds_power(p); });
    level(
        "amplitudeCh1", "Amplitude CH1",
        "RF amplitude of channel 1, 0 to 100 %. Reads INVALID until this server has written one.",
        [](const ServedView& v) { return v.amplitude[0]; }, [](ServedSystem& s, double p) { s.set_amplitude(1, p); });
    level(
        "amplitudeCh2", "Amplitude CH2",
        "RF amplitude of channel 2, 0 to 100 %. Reads INVALID until this server has written one.",
        [](const ServedView& v) { return v.amplitude[1]; }, [](ServedSystem& s, double p) { s.set_amplitude(2, p); });

    add(new ScalarAttr(
            "amplifier", Tango::DEV_BOOLEAN,
            [](SystemDevice& device, Tango::Attribute& attr) {
                set_flag(attr, device.buffer(attr.get_name()), SystemDevice::amplifier_of(device.view()));
            },
            [](SystemDevice& device, Tango::WAttribute& attr) {
                const bool on = written<Tango::DevBoolean>(attr);
                guarded("amplifier", [&] { device.system("amplifier").set_amplifier(on); });
            }),
        { "Amplifier", "",
            "The RF amplifier. Switching it off also takes the RF channels down, even when the "
            "amplifier call fails. Reads INVALID after a switch that failed." });
    // No write function is passed, which makes this attribute read-only.
    add(new ScalarAttr("rfChannels", Tango::DEV_BOOLEAN,
            [](SystemDevice& device, Tango::Attribute& attr) {
                set_flag(attr, device.buffer(attr.get_name()), SystemDevice::rf_channels_of(device.view()));
            }),
        { "RF channels", "",
            "Both RF channel pairs on or off; they follow the amplifier. INVALID after a "
            "switch that failed." });

    // Images.
    attrs.push_back(described(new ListAttr("imageNames", 4096,
                                  [](SystemDevice& device, Tango::Attribute& attr) {
                                      set_texts(attr, device.buffer(attr.get_name()), device.view().project_images);
                                  }),
        { "Project images", "", "The images of the project last given to DownloadProject, in order." }));
    // The two null pointers only hold the places of the limits, so that the format lands in its
    // own field.
    add(new ScalarAttr("downloadProgress", Tango::DEV_DOUBLE,
            [](SystemDevice& device, Tango::Attribute& attr) {
                set_number(attr, device.buffer(attr.get_name()), device.view().progress_percent);
            }),
        { "Download progress", "%", "Images of the project downloaded and verified, 0 to 100 %.", nullptr, nullptr,
            "%5.1f" });
    attrs.push_back(described(new ListAttr("imageTable", 4096,
                                  [](SystemDevice& device, Tango::Attribute& attr) {
                                      std::vector<std::string> names;
                                      for (const auto& entry : *device.view().model.images.table)
                                          names.push_back(entry.first);
                                      set_texts(attr, device.buffer(attr.get_name()), std::move(names));
                                  }),
        { "Image table", "", "The names in the device's image table as last read; Play takes one of them." }));
    add(new ScalarAttr("playingImage", Tango::DEV_STRING,
            text_of([](SystemDevice& d) { return d.view().model.playback.image.toStdString(); })),
        { "Playing image", "", "The image being played; empty when none plays." });
    add(new ScalarAttr("playing", Tango::DEV_BOOLEAN,
            [](SystemDevice& device, Tango::Attribute& attr) {
                set_flag(attr, device.buffer(attr.get_name()),
                    device.view().model.playback.phase != PlaybackState::Phase::Idle);
            }),
        { "Playing", "",
            "True unless the device is known to be idle: playing, stopping, or unknown after a "
            "refused Stop." });

    // The playback's choices, used by the next Play (the stop style also by a running one).
    const auto choice = [&](const char* name, const char* label, const char* description,
                            const std::vector<QString>& labels, QString PlayChoices::*member) {
        // `labels` is captured by reference, which is allowed only because the label functions
        // return static vectors. A list built locally and passed here would be gone at the first
        // read. `member` is a pointer to the field of PlayChoices, so one pair of functions serves
        // the three choices.
        add(new ScalarAttr(
                name, Tango::DEV_ENUM,
                [&labels, member](SystemDevice& device, Tango::Attribute& attr) {
                    ReadBuffer& buffer = device.buffer(attr.get_name());
                    // Uses system() and not view(), so on a device without a system this read
                    // raises the configuration error and does not answer with a default choice.
                    buffer.choice = index_of(labels, device.system("read").choices().*member);
                    attr.set_value(&buffer.choice);
                },
                [&labels, member, name](SystemDevice& device, Tango::WAttribute& attr) {
                    // The index is checked before the session is touched; one out of range raises
                    // and leaves the choices as they were.
                    const QString& text = label_at(labels, written<Tango::DevShort>(attr), name);
                    ServedSystem& system = device.system(name);
                    // The choices are read as a whole, changed in one field and written back as a
                    // whole. Two writes running at once could undo each other, so this relies on
                    // requests to one device being handled one at a time. Writing 1 to the trigger
                    // replaces trigger_mode alone; clock, divider and stop style go back
                    // unchanged.
                    PlayChoices choices = system.choices();
                    choices.*member = text;
                    system.set_choices(choices);
                }),
            { label, "", description, nullptr, nullptr, nullptr, std_labels(labels) });
    };
    choice("clockSource", "Clock source",
        "The point clock of the next Play: the image file's clock, the user clock (userClock) or the external "
        "clock divided by externalDivider.",
        clock_labels(), &PlayChoices::clock_source);
    choice("trigger", "Trigger", "The trigger of the next Play.", trigger_labels(), &PlayChoices::trigger_mode);
    choice("stopStyle", "Stop style",
        "How Stop ends a playback: gracefully at the end of the pass under way, or immediately.", stop_labels(),
        &PlayChoices::stop_style);
    // The limits given at the end are enforced by TANGO before the write function runs: 0.05 kHz
    // is refused and the stored clock stays as it was. Writing it does not select the user clock;
    // that is the clockSource attribute's part.
    add(new ScalarAttr(
            "userClock", Tango::DEV_DOUBLE,
            [](SystemDevice& device, Tango::Attribute& attr) {
                set_number(attr, device.buffer(attr.get_name()), device.system("read").choices().user_clock_khz);
            },
            [](SystemDevice& device, Tango::WAttribute& attr) {
                const double khz = written<Tango::DevDouble>(attr);
                ServedSystem& system = device.system("userClock");
                PlayChoices choices = system.choices();
                choices.user_clock_khz = khz;
                system.set_choices(choices);
            }),
        { "User clock", "kHz", "The point clock of the next Play with the user clock, 0.1 to 5000 kHz.", "0.1", "5000",
            "%8.3f" });
    // DEV_LONG is TANGO's 32-bit integer, so the value is copied into buffer.integer, which has
    // the matching type, and the pointer to that is handed over.
    add(new ScalarAttr(
            "externalDivider", Tango::DEV_LONG,
            [](SystemDevice& device, Tango::Attribute& attr) {
                ReadBuffer& buffer = device.buffer(attr.get_name());
                buffer.integer = device.system("read").choices().ext_divide;
                attr.set_value(&buffer.integer);
            },
            [](SystemDevice& device, Tango::WAttribute& attr) {
                const Tango::DevLong divide = written<Tango::DevLong>(attr);
                ServedSystem& system = device.system("externalDivider");
                PlayChoices choices = system.choices();
                choices.ext_divide = divide;
                system.set_choices(choices);
            }),
        { "External divider", "",
            "The external clock's divider for the next Play with the external clock, 1 to "
            "1024.",
            "1", "1024" });
    add(new ScalarAttr("compensationStep", Tango::DEV_STRING, text_of([](SystemDevice& d) {
        return StatusText::compensation(d.view().model.compensation).toStdString();
    })),
        { "Compensation step", "", "The compensation step under way with its seconds; empty when none runs." });
    add(new ScalarAttr("lastFailure", Tango::DEV_STRING,
            text_of([](SystemDevice& d) { return last_failure_words(d.view()).toStdString(); })),
        { "Last failure", "", "The last failure in plain words; empty once an operation has succeeded since." });

    // Identity: what the About tab reads.
    const auto identity = [&](const char* name, const char* label, const char* description,
                              std::string ServedSystem::Identity::*member) {
        // Takes a new Identity for the read and passes on one member of it. A client that reads
        // the six identity attributes together causes six calls of identity(), not one.
        add(new ScalarAttr(name, Tango::DEV_STRING,
                text_of([member](SystemDevice& d) { return d.system("read").identity().*member; })),
            { label, "", description });
    };
    identity("connectionPort", "Connection", "The port the system is connected on.", &ServedSystem::Identity::port);
    identity("deviceModel", "Device model", "The controller's model.", &ServedSystem::Identity::model);
    identity("deviceDescription", "Device description", "The controller's description.",
        &ServedSystem::Identity::description);
    identity("controllerVersion", "Controller firmware", "The controller's firmware version.",
        &ServedSystem::Identity::controller_version);
    identity("synthesiserVersion", "Synthesiser firmware", "The synthesiser's firmware version.",
        &ServedSystem::Identity::synthesiser_version);
    identity(
        "libraryVersion", "Library version", "The device library's version.", &ServedSystem::Identity::library_version);
    return attrs;
}

// ---------------------------------------------------------------------------------------------
// Commands.

class FnCommand : public Tango::Command {
public:
    using Run = std::function<void(SystemDevice&, const CORBA::Any&, FnCommand&)>;
    // `allowed` lists the states in which the command may run. The output type is fixed to none,
    // so a command reports success by returning and failure by raising.
    FnCommand(const char* name, Tango::CmdArgType in, const char* in_desc, std::vector<ServedState> allowed, Run run)
        : Tango::Command(name, in, Tango::DEV_VOID, in_desc, "")
        , _allowed(std::move(allowed))
        , _run(std::move(run))
    {
    }
    CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override
    {
        // The command passes itself along because extract(), which unpacks the argument, is a
        // member of TANGO's Command class. If the function raises, insert() is not reached and the
        // client gets the error as its reply.
        _run(device_of(device), in, *this);
        return insert();
    }
    bool is_allowed(Tango::DeviceImpl* device, const CORBA::Any&) override
    {
        // TANGO asks this before execute(). The answer holds for that moment only: the device's
        // own threads may change the state before the command runs, so the operation in
        // ServedSystem still has to make its own checks.
        const ServedState state = device_of(device).served();
        return std::find(_allowed.begin(), _allowed.end(), state) != _allowed.end();
    }

private:
    std::vector<ServedState> _allowed;
    Run _run;
};

// Without Running, so that a download or a Play is refused before it reaches the session while the
// device is shown as running.
const std::vector<ServedState> kIdle { ServedState::Off, ServedState::On, ServedState::Alarm };
const std::vector<ServedState> kLinked { ServedState::Off, ServedState::On, ServedState::Alarm, ServedState::Running };
// Alarm is included as well as Running, so an operator can still send Stop or Abort to a device in
// alarm.
const std::vector<ServedState> kStoppable { ServedState::Running, ServedState::Alarm };

std::string text_argument(FnCommand& command, const CORBA::Any& in)
{
    // The extracted pointer refers to memory owned by the request's Any. It must not be freed
    // here, and the text is copied into a std::string before the function returns. A null pointer
    // becomes an empty text.
    Tango::ConstDevString text = nullptr;
    command.extract(in, text);
    return text ? text : "";
}

// ---------------------------------------------------------------------------------------------

class SystemClass : public Tango::DeviceClass {
public:
    // Makes the one instance at the first call and returns the same one afterwards, so the name
    // given to a later call has no effect. The name is copied into a variable because the
    // constructor takes a reference that is not constant.
    static SystemClass* init(const char* name)
    {
        static SystemClass* instance = nullptr;
        if (!instance) {
            std::string class_name(name);
            instance = new SystemClass(class_name);
        }
        return instance;
    }

    void attribute_factory(std::vector<Tango::Attr*>& list) override
    {
        // TANGO takes over these objects and keeps them for the whole class, so the functions
        // inside them serve all its devices. That is why they get the device as an argument and
        // hold no state of their own about one.
        for (Tango::Attr* attr : make_attributes())
            list.push_back(attr);
    }

    void command_factory() override
    {
        const auto add = [this](FnCommand* command) { command_list.push_back(command); };
        // Does the same as writing true to the amplifier attribute, and Off the same as writing
        // false. The allowed states match the write's too, as kLinked and linked() name the same
        // four.
        add(new FnCommand("On", Tango::DEV_VOID, "", kLinked, [](SystemDevice& d, const CORBA::Any&, FnCommand&) {
            guarded("On", [&] { d.system("On").set_amplifier(true); });
        }));
        add(new FnCommand("Off", Tango::DEV_VOID, "", kLinked, [](SystemDevice& d, const CORBA::Any&, FnCommand&) {
            guarded("Off", [&] { d.system("Off").set_amplifier(false); });
        }));
        add(new FnCommand("DownloadProject", Tango::DEV_STRING,
            "The project file, relative to the device's FileFolder. Its images are downloaded and verified on the "
            "device's own thread; State, Status and downloadProgress report.",
            kIdle, [](SystemDevice& d, const CORBA::Any& in, FnCommand& c) {
                const std::string path = text_argument(c, in);
                // The argument is unpacked before guarded() because its errors are already
                // TANGO's. download_project() only queues the work, so a successful reply means
                // accepted, not downloaded; the outcome shows in the attributes the text above
                // names.
                guarded("DownloadProject", [&] { d.system("DownloadProject").download_project(path); });
            }));
        add(new FnCommand("Play", Tango::DEV_STRING, "The name of an image in the device's image table (imageTable).",
            kIdle, [](SystemDevice& d, const CORBA::Any& in, FnCommand& c) {
                const std::string image = text_argument(c, in);
                guarded("Play", [&] { d.system("Play").play(image); });
            }));
        // The style is not an argument: Stop goes by the stopStyle attribute, which a client sets
        // beforehand.
        add(new FnCommand("Stop", Tango::DEV_VOID, "", kStoppable,
            [](SystemDevice& d, const CORBA::Any&, FnCommand&) { guarded("Stop", [&] { d.system("Stop").stop(); }); }));
        add(new FnCommand("Abort", Tango::DEV_VOID, "", kStoppable, [](SystemDevice& d, const CORBA::Any&, FnCommand&) {
            guarded("Abort", [&] { d.system("Abort").abort(); });
        }));
        add(new FnCommand("DownloadCompensation", Tango::DEV_STRING,
            "The LUT file, relative to the device's FileFolder; its tables are downloaded and verified.", kIdle,
            [](SystemDevice& d, const CORBA::Any& in, FnCommand& c) {
                const std::string path = text_argument(c, in);
                guarded("DownloadCompensation", [&] { d.system("DownloadCompensation").download_compensation(path); });
            }));
        add(new FnCommand("StoreCompensation", Tango::DEVVAR_STRINGARRAY,
            "[LUT file relative to FileFolder, base name]: stores the file's tables in the device's non-volatile "
            "memory under the name.",
            kIdle, [](SystemDevice& d, const CORBA::Any& in, FnCommand& c) {
                // Points into the request's Any and is not to be freed. The number of texts is
                // checked before either is read, since reading a second entry of a one-text list
                // would be out of bounds.
                const Tango::DevVarStringArray* args = nullptr;
                c.extract(in, args);
                if (!args || args->length() != 2)
                    throw_bad_argument(
                        "StoreCompensation takes two texts: the LUT file and the name to store it under.",
                        "StoreCompensation");
                // Both texts are copied, so nothing below depends on the life of the request's
                // argument.
                const std::string path = (*args)[0].in();
                const std::string name = (*args)[1].in();
                guarded("StoreCompensation", [&] { d.system("StoreCompensation").store_compensation(path, name); });
            }));
    }

    void device_factory(const Tango::DevVarStringArray* names) override
    {
        // The devices are built first and exported in a second loop, so the list is complete
        // before clients can reach one of them. A device with a configuration error is built like
        // the others, because init_device() records that error and does not raise it.
        for (CORBA::ULong i = 0; i < names->length(); ++i) {
            std::string name((*names)[i].in());
            device_list.push_back(new SystemDevice(this, name));
        }
        for (CORBA::ULong i = 1; i <= names->length(); ++i) {
            // Counts back from the end, so only the devices just added are exported even if the
            // list held others before. With three names on an empty list, i = 1 gives index 2 and
            // i = 3 gives index 0.
            auto* device = static_cast<SystemDevice*>(device_list[device_list.size() - i]);
            // With a TANGO database the device is registered there and clients find it by asking.
            // Without one, or with a file in its place, the name is also given as the CORBA
            // object's name, since a client then has to address the device directly.
            if (Tango::Util::_UseDb && !Tango::Util::_FileDb)
                export_device(device);
            else
                export_device(device, device->get_name().c_str());
        }
    }

private:
    explicit SystemClass(std::string& name)
        : Tango::DeviceClass(name)
    {
    }
};

} // namespace

// TANGO declares this function and leaves its definition to the server program. It is called
// during server_init(), and the classes added here are the ones whose factories run next.
void Tango::DServer::class_factory() { add_class(SystemClass::init(kClassName)); }

int run_tango_server(int argc, char* argv[])
{
    try {
        // Must come before the other calls, since it creates the Util object they use and takes
        // TANGO's own options from the command line.
        Tango::Util* util = Tango::Util::init(argc, argv);
        // Creates the classes and their devices, so the constructors of SystemDevice have run and
        // the connections have been started by the time the next line announces that the server is
        // ready.
        util->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        // Blocks and serves requests until the server is told to end.
        util->server_run();
    } catch (const std::bad_alloc&) {
        std::cerr << "Can't allocate memory to store device object." << std::endl;
        return 1;
    } catch (const CORBA::Exception& error) {
        // Tango::DevFailed is a CORBA exception as well, so an error TANGO raises during start-up
        // ends here, printed, with exit code 1.
        Tango::Except::print_exception(error);
        return 1;
    }
    // Reached only after server_run() has returned normally. The two error paths return before it,
    // as Util may not even have been created there.
    Tango::Util::instance()->server_cleanup();
    return 0;
}
