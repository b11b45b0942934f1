// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/DeviceState.h"
#include "device/ImagePlayback.h"
#include "device/SelectorTexts.h"

#include <feld/Image.h>

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class BeneathFolder;
class DeviceSession;

/// The server's state of one device, as its clients are shown it.
enum class ServedState { Init, Off, On, Running, Alarm, Fault };

/// Everything a device's clients read, as one value: the session's model and what the server adds
/// (the link, the device's long work, the levels it wrote, the last activity lines).
struct ServedView {
    enum class Link { Connecting, Connected, Failed, Closed };
    Link link = Link::Connecting;
    std::string port;
    DeviceState model;
    /// The long work on the device's own thread, while it runs ("download project", ...).
    QString job;
    /// The last operation failed, and nothing since has succeeded.
    bool failed = false;
    /// The last failure any operation reported, the connection's included.
    std::optional<Report> last_failure;
    /// The last activity lines, oldest first, as the window's log writes them.
    std::deque<QString> lines;
    /// The RF levels this server sent and the device took; empty before the first.
    std::optional<double> dds_power;
    std::optional<double> amplitude[2];
    /// The project download's progress.
    double progress_percent = 0.0;
    /// The images of the project last downloaded.
    std::vector<std::string> project_images;
    /// Counts the views.
    std::uint64_t serial = 0;
};

/// How many activity lines the status keeps.
inline constexpr std::size_t kStatusLines = 8;

ServedState served_state(const ServedView& view);
/// The status: what the device is doing, the last activity lines and the last failure in plain words.
QString served_status(const ServedView& view);
/// True when the amplifier or the RF channels are unknown after a failed switch.
bool switch_unknown(const ServedView& view);

/// The operator's playback choices, as the selectors' texts.
struct PlayChoices {
    QString clock_source = SelectorText::kImageFileClock;
    QString trigger_mode = SelectorText::kContinuous;
    double user_clock_khz = 100.0;
    int ext_divide = 1;
    QString stop_style = SelectorText::kGraceful;
};

/// One system served to the lab network: its session (connected on the device's own thread), the
/// long work on that thread, the playback on a thread of its own, and the ordered stream of views
/// that the server's event thread publishes. Knows nothing of the control system's library.
///
/// The operations are called by request handlers, one at a time per device; each returns within a
/// fraction of a second (long work is queued) and raises DeviceFailure with the text the window
/// shows. take_views() is for one other thread.
class ServedSystem {
public:
    /// `folder` may be empty: every file operation is then refused with the reason.
    ServedSystem(std::string port, std::string folder);
    /// close().
    ~ServedSystem();
    ServedSystem(const ServedSystem&) = delete;
    ServedSystem& operator=(const ServedSystem&) = delete;

    /// Connects on the device's own thread.
    void start();
    /// Stops a running playback in the chosen style and disconnects once, as the window does at
    /// exit; waits for the device's threads; ends take_views(). Never raises.
    void close() noexcept;

    ServedView view() const;
    /// Waits up to `wait` for the views made since the last call, in order; empty after close().
    std::vector<ServedView> take_views(std::chrono::milliseconds wait);
    /// True once close() has ended the stream and every view has been taken.
    bool drained() const;

    // Quick operations, each on the calling thread.
    void set_amplifier(bool on);
    void set_dds_power(double percent);
    void set_amplitude(int channel, double percent);
    void play(const std::string& image);
    void stop();
    void abort();

    // Long work, queued on the device's own thread. The file is opened beneath the folder first;
    // a refused name, or a device busy with other long work, raises here.
    void download_project(const std::string& relative);
    void download_compensation(const std::string& relative);
    void store_compensation(const std::string& relative, const std::string& name);

    PlayChoices choices() const;
    void set_choices(const PlayChoices& choices);

    // The About tab's reads; empty where the device does not answer.
    struct Identity {
        std::string port, model, description, controller_version, synthesiser_version, library_version;
    };
    Identity identity() const;

private:
    void _post(const std::function<void(ServedView&)>& edit);
    ReportSink _sink();
    std::shared_ptr<DeviceSession> _require_session() const;
    /// Runs `call`; its success clears the failed mark, what it raises sets it and is raised again.
    template <class Call> void _operation(Call call);
    void _fail(const QString& text, const Failure& failure);
    /// Clears the failed mark, unless a failure was noted since `failures` was read: the queued
    /// work of the same call may already have failed on the device's thread.
    void _succeeded(std::uint64_t failures);
    void _queue(const QString& what, std::function<void()> job);
    void _connect();
    void _worker();
    void _join_ended_playback();
    void _stop_playback(const std::optional<QString>& style);

    const std::string _port;
    std::unique_ptr<BeneathFolder> _folder;
    std::optional<Failure> _folder_failure; // why there is none

    mutable std::mutex _lock;
    // Apart, so that a view wakes only the thread that takes views, not the device's own thread too.
    std::condition_variable _views_ready; // _pending or _closed changed
    std::condition_variable _work_ready; // _job or _quit changed
    ServedView _view; // guarded by _lock
    std::vector<ServedView> _pending; // guarded by _lock; views not taken yet
    bool _closed = false; // guarded by _lock
    std::shared_ptr<DeviceSession> _session; // guarded by _lock
    int _observer = -1; // guarded by _lock
    std::function<void()> _job; // guarded by _lock; the long work queued or running
    bool _quit = false; // guarded by _lock
    std::uint64_t _failures = 0; // guarded by _lock; failures noted so far
    PlayChoices _choices; // guarded by _lock

    /// One playback at a time, on its own thread.
    struct Running {
        std::shared_ptr<ImagePlayback> playback;
        std::thread thread;
        std::mutex lock;
        std::condition_variable changed;
        bool played = false; // guarded by lock
        bool finished = false; // guarded by lock
    };
    std::mutex _play_lock; // taken before _lock
    std::unique_ptr<Running> _running; // guarded by _play_lock
    std::map<std::string, Feld::Image> _images; // guarded by _play_lock; the project's, for their clock data

    std::thread _thread; // the device's own thread
};
