// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/ServedSystem.h"

#include "server/BeneathFolder.h"

#include "device/CompensationTransfer.h"
#include "device/DeviceSession.h"
#include "device/FipImages.h"
#include "device/LoadedLut.h"
#include "device/ProjectDownload.h"
#include "device/SessionPlayback.h"
#include "device/StatusTexts.h"
#include "device/StoreName.h"
#include "device/Timeouts.h"

#include <feld/System.h>

#include <QStringList>

#include <utility>

namespace {

using namespace std::chrono_literals;

/// How long a wait slice of the long work lasts: a closing device is heard within one.
constexpr auto kWaitSlice = 200ms;
/// How long Play waits for the device to take Play before it returns; the playback goes on either
/// way and reports through the state.
constexpr auto kPlayTaken = 2s;

QString quoted(const std::string& text) { return QStringLiteral("'%1'").arg(QString::fromStdString(text)); }

// Only builds the exception, leaving the throw to the caller; the same words serve as its text and
// as the failure's.
DeviceFailure failure_from(FailureKind kind, const QString& words)
{
    Failure failure;
    failure.kind = kind;
    failure.words = words;
    return DeviceFailure(words, failure);
}

} // namespace

bool switch_unknown(const ServedView& view)
{
    // Before the first switch the model knows nothing either, but nothing failed: the amplifier is
    // as the device keeps it after connecting, off.
    const SwitchState& rf = view.model.rf;
    // Both conditions are needed: an amplifier known to be on with its channels unknown counts
    // only once a failure is recorded.
    return rf.failure.has_value() && (!rf.amplifier || !rf.rf_channels);
}

// The order of the tests sets the precedence: the link first, then running work, then alarms, then
// the amplifier. A view with the failed mark and a job under way is therefore Running, and turns
// to Alarm when the job ends with the mark still set.
ServedState served_state(const ServedView& view)
{
    switch (view.link) {
    case ServedView::Link::Connecting:
        return ServedState::Init;
    case ServedView::Link::Failed:
    case ServedView::Link::Closed:
        return ServedState::Fault;
    case ServedView::Link::Connected:
        break;
    }
    const PlaybackState::Phase phase = view.model.playback.phase;
    if (!view.job.isEmpty() || view.model.compensation || phase == PlaybackState::Phase::Playing
        || phase == PlaybackState::Phase::Stopping)
        return ServedState::Running;
    if (view.failed || phase == PlaybackState::Phase::Unknown || switch_unknown(view))
        return ServedState::Alarm;
    // An amplifier nothing is known about, without a failure, counts as off.
    return view.model.rf.amplifier.value_or(false) ? ServedState::On : ServedState::Off;
}

// Builds the text from general to particular: the link, then for a connected system its playback,
// job, compensation and amplifier, then the recent report lines and the last failure.
QString served_status(const ServedView& view)
{
    QStringList lines;
    const QString port = quoted(view.port);
    switch (view.link) {
    case ServedView::Link::Connecting:
        lines << QStringLiteral("Connecting to the system on port %1.").arg(port);
        break;
    case ServedView::Link::Failed:
        lines << QStringLiteral("No connection to the system on port %1; Init tries again.").arg(port);
        break;
    case ServedView::Link::Closed:
        lines << QStringLiteral("The system on port %1 is disconnected.").arg(port);
        break;
    case ServedView::Link::Connected: {
        lines << QStringLiteral("Connected to the system on port %1.").arg(port);
        const PlaybackState& playback = view.model.playback;
        switch (playback.phase) {
        case PlaybackState::Phase::Idle:
            break;
        case PlaybackState::Phase::Playing:
            lines << StatusText::playing(playback.image, playback.clock_source, playback.user_clock_khz,
                playback.ext_divide, playback.trigger_mode);
            break;
        case PlaybackState::Phase::Stopping:
            lines << (playback.expected_end ? StatusText::stopping(playback.image)
                                            : StatusText::stopping_on_device_time(playback.image));
            break;
        case PlaybackState::Phase::Unknown:
            lines << StatusText::playback_unknown(playback.image);
            break;
        }
        if (!view.job.isEmpty())
            lines << QStringLiteral("Running: %1.").arg(view.job);
        if (view.model.compensation)
            lines << StatusText::compensation(view.model.compensation);
        // Before the first switch nothing is known, nor has anything failed: no line for it.
        const SwitchState& rf = view.model.rf;
        if (rf.amplifier || rf.rf_channels || rf.failure)
            lines << StatusText::amplifier(rf.amplifier, rf.rf_channels);
        break;
    }
    }
    for (const QString& line : view.lines)
        lines << line;
    // A view keeps its last failure after a success clears the failed mark, so the mark decides
    // whether the line is shown.
    if (view.failed && view.last_failure && view.last_failure->failure)
        lines << QStringLiteral("Last failure: %1").arg(view.last_failure->failure->words);
    return lines.join(QLatin1Char('\n'));
}

ServedSystem::ServedSystem(std::string port, std::string folder)
    : _port(std::move(port))
{
    _view.port = _port;
    // A refused folder does not stop the device from being served: the failure is kept, and the
    // calls that need a file raise it later. Either _folder or _folder_failure is set after this.
    try {
        _folder = std::make_unique<BeneathFolder>(folder);
    } catch (const DeviceFailure& refused) {
        _folder_failure = refused.failure();
    }
    // Started last, when the members set above are ready; the worker then sleeps until start()
    // gives it the connect job.
    _thread = std::thread([this] { _worker(); });
}

ServedSystem::~ServedSystem() { close(); }

// The connect job is set directly rather than through _queue(), so it has no job name and the
// state stays Init while it runs, not Running.
void ServedSystem::start()
{
    // The first view: connecting.
    _post([](ServedView&) {});
    std::lock_guard held(_lock);
    _job = [this] { _connect(); };
    _work_ready.notify_all();
}

// The one way most changes reach the clients: the edit, the new serial number and the queued copy
// happen under one lock, so views are queued in serial order. The edit runs with _lock held and
// must not call anything that takes it again.
void ServedSystem::_post(const std::function<void(ServedView&)>& edit)
{
    std::lock_guard held(_lock);
    // Once closing, what follows (the work in flight failing as the link closes) is no news.
    if (_quit)
        return;
    edit(_view);
    ++_view.serial;
    _pending.push_back(_view);
    _views_ready.notify_all();
}

ServedView ServedSystem::view() const
{
    std::lock_guard held(_lock);
    return _view;
}

// Hands over all waiting views at once and leaves the queue empty. The result is empty when the
// time runs out, or when the system is closed and nothing is left.
std::vector<ServedView> ServedSystem::take_views(std::chrono::milliseconds wait)
{
    std::unique_lock held(_lock);
    _views_ready.wait_for(held, wait, [this] { return !_pending.empty() || _closed; });
    return std::exchange(_pending, {});
}

// Closed alone is not enough to stop reading: views queued before the close may still wait to be
// taken.
bool ServedSystem::drained() const
{
    std::lock_guard held(_lock);
    return _closed && _pending.empty();
}

ReportSink ServedSystem::_sink()
{
    return [this](const Report& report) {
        _post([&](ServedView& view) {
            view.lines.push_back(report.text);
            // The oldest lines go first, so a view holds at most kStatusLines of them.
            while (view.lines.size() > kStatusLines)
                view.lines.pop_front();
            if (report.failure)
                view.last_failure = report;
        });
    };
}

// Returns a shared handle, so the session object outlives the caller's work even though _lock is
// released at once.
std::shared_ptr<DeviceSession> ServedSystem::_require_session() const
{
    std::lock_guard held(_lock);
    if (!_session)
        throw failure_from(
            FailureKind::NoDevice, QStringLiteral("The system on port %1 is not connected.").arg(quoted(_port)));
    return _session;
}

// Records a failure in the view and decides between alarm and fault. The link is asked on a copied
// handle outside _lock, so views can still be read and posted meanwhile; a question that raises
// counts as a lost link.
void ServedSystem::_fail(const QString& text, const Failure& failure)
{
    // A call that failed because the link went is no alarm but a fault: Init connects again.
    bool lost = false;
    std::shared_ptr<DeviceSession> session;
    {
        std::lock_guard held(_lock);
        session = _session;
    }
    if (session) {
        try {
            lost = !session->feld()->IsConnected();
        } catch (const std::exception&) {
            lost = true;
        }
    }
    _post([&](ServedView& view) {
        // Counted under _lock, inside the edit, so that _succeeded() can tell whether a failure
        // came in during its operation.
        ++_failures;
        view.failed = true;
        view.last_failure = failure_report(text, failure);
        // Only a connected view turns to Failed, so a view that is still connecting keeps its link
        // state.
        if (lost && view.link == ServedView::Link::Connected)
            view.link = ServedView::Link::Failed;
    });
}

// Wraps a client's call: whatever standard exception it raises is recorded by _fail() and leaves
// as a DeviceFailure. For queued work the call ends once the job is accepted, so the job must
// report its own later failure or success.
template <class Call> void ServedSystem::_operation(Call call)
{
    std::uint64_t failures = 0;
    {
        std::lock_guard held(_lock);
        // Read before the call, for the comparison in _succeeded().
        failures = _failures;
    }
    try {
        call();
    } catch (const DeviceFailure& failure) {
        _fail(QString::fromUtf8(failure.what()), failure.failure());
        throw;
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        const Failure failure = failure_of(error);
        _fail(text, failure);
        throw DeviceFailure(text, failure);
    }
    _succeeded(failures);
}

void ServedSystem::_succeeded(std::uint64_t failures)
{
    // Most operations follow a success: no view for a mark that does not change.
    std::lock_guard held(_lock);
    // The count guards against clearing a newer failure. If it was 3 at the start and a job just
    // queued has already failed, it is 4 now and the alarm stays.
    if (!_view.failed || _quit || _failures != failures)
        return;
    _view.failed = false;
    ++_view.serial;
    _pending.push_back(_view);
    _views_ready.notify_all();
}

// Accepts one job at a time and refuses a second with Busy instead of lining it up. The job's name
// enters the view together with the job, so the state is Running before the worker has even woken.
void ServedSystem::_queue(const QString& what, std::function<void()> job)
{
    std::lock_guard held(_lock);
    if (_job || !_view.job.isEmpty())
        throw failure_from(FailureKind::Busy, QStringLiteral("The device is busy: %1.").arg(_view.job));
    if (_quit)
        throw failure_from(FailureKind::NoDevice, QStringLiteral("The device is shutting down."));
    _job = std::move(job);
    _view.job = what;
    ++_view.serial;
    _pending.push_back(_view);
    _work_ready.notify_all();
    _views_ready.notify_all();
}

// Runs the connect and the long jobs one after another on a single thread. On closing it leaves
// without starting a job that is still waiting; one already running is waited for by the join in
// close().
void ServedSystem::_worker()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock held(_lock);
            _work_ready.wait(held, [this] { return _quit || _job; });
            if (_quit)
                return;
            // Copied, not moved: _job stays set while the job runs, which is what makes _queue()
            // refuse another.
            job = _job;
        }
        // Runs without _lock, since the jobs post views and read _quit under it.
        job();
        std::lock_guard held(_lock);
        _job = nullptr;
        // The connect job has no name and has posted its own result, so only named jobs need a
        // view of their end.
        if (!_view.job.isEmpty() && !_quit) {
            _view.job.clear();
            ++_view.serial;
            _pending.push_back(_view);
        }
        _views_ready.notify_all();
    }
}

// Opens the session on the worker thread and hands it out only once its observer is in place. A
// failed attempt leaves _session empty, so later calls are refused by _require_session().
void ServedSystem::_connect()
{
    std::shared_ptr<DeviceSession> session;
    try {
        session = DeviceSession::connect_port(_port);
    } catch (const DeviceFailure& failure) {
        _post([&](ServedView& view) {
            view.link = ServedView::Link::Failed;
            ++_failures;
            view.failed = true;
            view.last_failure = failure_report(QString::fromUtf8(failure.what()), failure.failure());
        });
        return;
    } catch (const std::exception& error) {
        _post([&](ServedView& view) {
            view.link = ServedView::Link::Failed;
            ++_failures;
            view.failed = true;
            view.last_failure = failure_report(QString::fromUtf8(error.what()), failure_of(error));
        });
        return;
    }
    // Each change of the model becomes a view, in the order of the changes; nothing changes it
    // before the session is handed out below.
    const int key = session->state().observe([this](const DeviceState& state) {
        _post([&](ServedView& view) {
            // The model repeats its last failure in each state it reports. Taking it only when it
            // differs keeps an old one from replacing a newer failure recorded in the view by
            // another path.
            if (state.last_failure && state.last_failure != view.model.last_failure)
                view.last_failure = state.last_failure;
            view.model = state;
        });
    });
    const DeviceState first = session->state().snapshot();
    bool closing = false;
    {
        std::lock_guard held(_lock);
        // Decided under the same lock as close() uses: either the session is published and close()
        // finds it, or _quit is seen here and the session is ended below. No session is left to
        // neither side.
        closing = _quit;
        if (!closing) {
            _session = session;
            _observer = key;
            _view.link = ServedView::Link::Connected;
            _view.model = first;
            ++_view.serial;
            _pending.push_back(_view);
            _views_ready.notify_all();
        }
    }
    if (closing) {
        // Outside _lock, because the observer takes it through _post().
        session->state().unobserve(key);
        session->disconnect();
    }
}

// The order matters: _quit first, so that no more work is accepted or posted; then the playback,
// which needs the link to stop; then the link; then the worker; and the observer last. A second
// call returns at once.
void ServedSystem::close() noexcept
{
    {
        std::lock_guard held(_lock);
        if (_quit)
            return;
        _quit = true;
        _work_ready.notify_all();
    }
    std::shared_ptr<DeviceSession> session;
    {
        std::lock_guard held(_lock);
        session = _session;
    }
    // As the window leaves: the playback stops in the chosen style, then the link closes, which also
    // ends the long work in flight.
    {
        // Taken before _lock, which choices() and the sink need inside it. Code that needs both
        // must keep this order, or two threads could wait for each other.
        std::lock_guard playing(_play_lock);
        if (session && session->playback().running())
            session->playback().request_stop(choices().stop_style, _sink());
        // The playback thread uses the Running object and this system, so it must end before
        // either goes.
        if (_running && _running->thread.joinable())
            _running->thread.join();
        _running.reset();
    }
    if (session)
        session->disconnect();
    // Joined without _lock, which the worker needs in order to finish.
    if (_thread.joinable())
        _thread.join();
    int key = -1;
    {
        std::lock_guard held(_lock);
        // Read after the join, when _connect() can no longer set it.
        key = std::exchange(_observer, -1);
    }
    if (session && key >= 0)
        session->state().unobserve(key);
    // Not published: a device being initialised again shows INIT next, not a passing FAULT.
    std::lock_guard held(_lock);
    _view.link = ServedView::Link::Closed;
    // Wakes take_views() for good; together with an empty queue it makes drained() true.
    _closed = true;
    _views_ready.notify_all();
}

PlayChoices ServedSystem::choices() const
{
    std::lock_guard held(_lock);
    return _choices;
}

// Stores the choices for later plays even when there is no session yet; the device is only told
// the stop style, outside _lock.
void ServedSystem::set_choices(const PlayChoices& choices)
{
    std::shared_ptr<DeviceSession> session;
    {
        std::lock_guard held(_lock);
        _choices = choices;
        session = _session;
    }
    // A running playback takes the new stop style for its later Stops.
    if (session)
        session->playback().set_stop_style(choices.stop_style);
}

// Shows each line as it comes and collects the failures, since one switch may report several. Two
// failures "A" and "B" are raised as "A; B", with the kind and details of the first.
void ServedSystem::set_amplifier(bool on)
{
    _operation([&] {
        const auto session = _require_session();
        std::vector<Report> failures;
        const ReportSink sink = _sink();
        session->apply_amplifier(on, [&](const Report& line) {
            sink(line);
            if (line.is_failure())
                failures.push_back(line);
        });
        if (failures.empty())
            return;
        QStringList texts;
        for (const Report& line : failures)
            texts << line.text;
        throw DeviceFailure(texts.join(QStringLiteral("; ")), *failures.front().failure);
    });
}

namespace {

/// Runs an RF procedure; its failure line is raised with its text.
template <class Call> void rf_call(const ReportSink& sink, Call call)
{
    // Kept until the procedure has returned, so that nothing is thrown through it from inside its
    // own report callback. With several failure lines the last one is raised.
    std::optional<Report> failed;
    call([&](const Report& line) {
        sink(line);
        if (line.is_failure())
            failed = line;
    });
    if (failed)
        throw DeviceFailure(failed->text, *failed->failure);
}

} // namespace

void ServedSystem::set_dds_power(double percent)
{
    _operation([&] {
        const auto session = _require_session();
        rf_call(_sink(), [&](const ReportSink& sink) { session->apply_dds_power(percent, sink); });
        // Reached only when the procedure reported no failure, so the view keeps the last value
        // that was applied.
        _post([&](ServedView& view) { view.dds_power = percent; });
    });
}

void ServedSystem::set_amplitude(int channel, double percent)
{
    _operation([&] {
        const auto session = _require_session();
        rf_call(_sink(), [&](const ReportSink& sink) { session->apply_amplitude(channel, percent, sink); });
        // Channels count from 1 and the array from 0: channel 3 is kept at index 2.
        _post([&](ServedView& view) { view.amplitude[channel - 1] = percent; });
    });
}

// Called with _play_lock held. A playback still running is left alone; a finished one has only its
// last steps to go, so the join is short.
void ServedSystem::_join_ended_playback()
{
    if (!_running)
        return;
    {
        std::lock_guard held(_running->lock);
        if (!_running->finished)
            return;
    }
    _running->thread.join();
    _running.reset();
}

// Starts the playback on its own thread and waits briefly for its first news. It returns when the
// device has taken Play or after kPlayTaken, and raises only if the playback has failed by then; a
// later failure reaches the clients through _fail() on the playback thread.
void ServedSystem::play(const std::string& image)
{
    _operation([&] {
        const auto session = _require_session();
        const PlayChoices chosen = choices();
        const PlaybackSettings settings { chosen.clock_source, chosen.user_clock_khz, chosen.ext_divide,
            chosen.trigger_mode, chosen.stop_style };
        const ReportSink sink = _sink();
        // Held to the end, so neither a second play() nor close() can replace or free the Running
        // object that the code below and its thread still use.
        std::lock_guard playing(_play_lock);
        _join_ended_playback();
        SessionPlayback& playback = session->playback();
        const SessionPlayback::Prepared found = playback.prepare(image, settings, sink);
        const auto known = _images.find(image);
        // An image from a downloaded project is played from the object kept then; another name
        // gets a new object made from the name alone.
        const Feld::Image image_obj = known != _images.end() ? known->second : Feld::Image(image);
        auto running = std::make_unique<Running>();
        running->playback = playback.begin(found, image_obj, settings);
        Running* r = running.get();
        // Shared by the thread and this call. The thread writes it before setting finished under
        // the lock, so it may be read here only once finished is seen.
        auto outcome = std::make_shared<ImagePlayback::Outcome>();
        r->thread = std::thread([this, r, sink, outcome] {
            *outcome = r->playback->run(
                sink, [](bool) {},
                [r] {
                    std::lock_guard held(r->lock);
                    r->played = true;
                    r->changed.notify_all();
                });
            if (!outcome->ok)
                _fail(outcome->message, outcome->failure.value_or(unknown_failure()));
            // Taken after _fail(), so whoever sees finished also finds the failure already
            // recorded.
            std::lock_guard held(r->lock);
            r->finished = true;
            r->changed.notify_all();
        });
        _running = std::move(running);
        std::unique_lock held(r->lock);
        // The flags are tested before sleeping, so a playback that was taken or ended before this
        // line is not missed.
        r->changed.wait_for(held, kPlayTaken, [r] { return r->played || r->finished; });
        if (r->finished && !outcome->ok)
            throw DeviceFailure(outcome->message, outcome->failure.value_or(unknown_failure()));
    });
}

// Does not take _play_lock: a stop must get through while play() still holds it, waiting for the
// device.
void ServedSystem::_stop_playback(const std::optional<QString>& style)
{
    const auto session = _require_session();
    if (!session->playback().request_stop(style, _sink()))
        throw failure_from(FailureKind::NotFound, QStringLiteral("Nothing is playing."));
}

void ServedSystem::stop()
{
    _operation([&] { _stop_playback(choices().stop_style); });
}

void ServedSystem::abort()
{
    // Differs from stop() only in the style, which overrides the operator's choice for this one
    // request.
    _operation([&] { _stop_playback(SelectorText::kImmediate); });
}

namespace {

QString words_of(const std::exception& error) { return QString::fromUtf8(error.what()); }

} // namespace

// Checks the session and the file on the caller's thread, so a bad name is raised to the caller at
// once; the reading and the transfer run as a job and report through views.
void ServedSystem::download_project(const std::string& relative)
{
    _operation([&] {
        const auto session = _require_session();
        if (!_folder)
            throw DeviceFailure(_folder_failure->words, *_folder_failure);
        // Shared because a std::function must be copyable and an OpenedFile is not. The job's
        // copies keep the descriptor open, so the path under /proc stays valid until the job is
        // dropped.
        auto file = std::make_shared<OpenedFile>(_folder->open(relative));
        _queue(QStringLiteral("download project %1").arg(quoted(relative)), [this, session, file] {
            const ReportSink sink = _sink();
            sink(plain_report(QStringLiteral("[Startup] Downloading all images to device...")));
            // Clears what the previous project left before the new file is read, so a file that
            // fails to load shows no images.
            _post([](ServedView& view) {
                view.progress_percent = 0.0;
                view.project_images.clear();
            });
            std::vector<Feld::Image> images;
            try {
                std::vector<std::string> names;
                // The file is read in full before anything is sent, so an unreadable one fails
                // without touching the device.
                for (const FipImageRef& ref : load_fip_images(QString::fromStdString(file->proc_path()))) {
                    images.push_back(ref.image_obj);
                    names.push_back(ref.image_obj.Name());
                }
                _post([&](ServedView& view) { view.project_images = names; });
            } catch (const std::exception& error) {
                _fail(words_of(error), failure_of(error));
                return;
            }
            // The wait asks this between slices, so a closing system is noticed within one
            // kWaitSlice.
            const StepWait wait { kWaitSlice, {}, [this] {
                                     std::lock_guard held(_lock);
                                     return _quit;
                                 } };
            const DownloadOutcome outcome = ::download_project(
                *session, images, Timeouts::kImagePhase, wait, sink, [this](int done, int total) {
                    // With 3 of 4 images done this gives 75; a total of 0 gives 100 and avoids the
                    // division.
                    _post([&](ServedView& view) { view.progress_percent = total > 0 ? 100.0 * done / total : 100.0; });
                });
            const QString line = QStringLiteral("[Startup] %1 - %2")
                                     .arg(outcome.ok ? QStringLiteral("OK") : QStringLiteral("FAIL"), outcome.message);
            if (!outcome.ok) {
                const Failure failure = outcome.failure.value_or(unknown_failure());
                // The line goes into the history with its prefix; _fail() then sets the failed
                // mark and puts the plain message in place as the last failure.
                sink(failure_report(line, failure));
                _fail(outcome.message, failure);
                return;
            }
            sink(plain_report(line));
            {
                // play() looks images up under this lock. A name downloaded again takes the newer
                // image.
                std::lock_guard playing(_play_lock);
                for (const Feld::Image& image : images)
                    _images.insert_or_assign(image.Name(), image);
            }
            _post([](ServedView& view) {
                // The job clears the mark itself, as _succeeded() ran when the job was only
                // queued.
                view.failed = false;
                view.progress_percent = 100.0;
            });
        });
    });
}

namespace {

/// Reads the LUT file the device was given; its failures raise with the window's texts.
LoadedLut read_lut(const OpenedFile& file)
{
    // Gives the reader's own error the kind BadFile; other exceptions pass through to the job's
    // handlers.
    try {
        return read_lut_file(file.proc_path());
    } catch (const LutFileError& refused) {
        Failure failure;
        failure.kind = FailureKind::BadFile;
        failure.words = QString::fromUtf8(refused.what());
        throw DeviceFailure(failure.words, failure);
    }
}

} // namespace

// Follows the same split as download_project(): refusals go to the caller, and the job's outcome
// goes to the views.
void ServedSystem::download_compensation(const std::string& relative)
{
    _operation([&] {
        const auto session = _require_session();
        if (!_folder)
            throw DeviceFailure(_folder_failure->words, *_folder_failure);
        auto file = std::make_shared<OpenedFile>(_folder->open(relative));
        _queue(QStringLiteral("download compensation %1").arg(quoted(relative)), [this, session, file] {
            const ReportSink sink = _sink();
            try {
                const LoadedLut lut = read_lut(*file);
                const CompensationTransfer transfer(
                    session, Timeouts::kCompensationStep, StepWait { kWaitSlice, {}, [this] {
                                                                        std::lock_guard held(_lock);
                                                                        return _quit;
                                                                    } });
                // A global file has its one table at the front. An empty list makes at() raise,
                // which the handlers below report like any other failure.
                if (lut.global) {
                    transfer.download_global(lut.tables.at(0));
                    sink(plain_report(QStringLiteral("Global LUT downloaded and verified successfully.")));
                } else {
                    const QStringList done = transfer.download_channels(lut.tables);
                    sink(plain_report(QStringLiteral("Per-channel LUT downloaded and verified successfully: %1")
                                          .arg(done.join(QStringLiteral(", ")))));
                }
                _post([](ServedView& view) { view.failed = false; });
            } catch (const DeviceFailure& failure) {
                _fail(words_of(failure), failure.failure());
            } catch (const std::exception& error) {
                _fail(words_of(error), failure_of(error));
            } catch (const WaitAbandoned&) {
                // The device is closing: nothing more to say.
            }
        });
    });
}

// Checks the name before it opens the file, so a bad name is refused without a file access or a
// job.
void ServedSystem::store_compensation(const std::string& relative, const std::string& name)
{
    _operation([&] {
        const auto session = _require_session();
        QString base;
        try {
            base = validated_store_name(QString::fromStdString(name));
        } catch (const std::runtime_error& refused) {
            throw failure_from(FailureKind::BadArgument, QString::fromUtf8(refused.what()));
        }
        if (!_folder)
            throw DeviceFailure(_folder_failure->words, *_folder_failure);
        auto file = std::make_shared<OpenedFile>(_folder->open(relative));
        _queue(QStringLiteral("store compensation as %1").arg(quoted(base.toStdString())), [this, session, file, base] {
            const ReportSink sink = _sink();
            try {
                const LoadedLut lut = read_lut(*file);
                // Made without the step time and wait that the download passes, so this job does
                // not look at _quit while it stores.
                const CompensationTransfer transfer(session);
                if (lut.global) {
                    transfer.store_global(lut.tables.at(0), base);
                    sink(plain_report(
                        QStringLiteral("Stored global LUT in device non-volatile memory as '%1'.").arg(base)));
                } else {
                    sink(plain_report(QStringLiteral("Stored per-channel LUTs in device non-volatile memory as:")));
                    // Each stored name gets a line of its own, after store_channels() has returned
                    // them all.
                    for (const QString& stored : transfer.store_channels(lut.tables, base))
                        sink(plain_report(QStringLiteral("- ") + stored));
                }
                _post([](ServedView& view) { view.failed = false; });
            } catch (const DeviceFailure& failure) {
                _fail(words_of(failure), failure.failure());
            } catch (const std::exception& error) {
                _fail(words_of(error), failure_of(error));
            }
        });
    });
}

// The library's version is known without a device; the rest stays empty until there is a session.
// The reads use a copied handle outside _lock.
ServedSystem::Identity ServedSystem::identity() const
{
    Identity identity;
    identity.library_version = DeviceSession::library_version();
    std::shared_ptr<DeviceSession> session;
    {
        std::lock_guard held(_lock);
        session = _session;
    }
    if (!session)
        return identity;
    // Each value is read on its own, so one that fails is left empty and the others are still
    // returned.
    const auto read = [](auto call) -> std::string {
        try {
            return call();
        } catch (const std::exception&) {
            return {};
        }
    };
    identity.port = read([&] { return session->conn_port(); });
    identity.model = read([&] { return session->controller_model(); });
    identity.description = read([&] { return session->controller_description(); });
    identity.controller_version = read([&] { return session->controller_version(); });
    identity.synthesiser_version = read([&] { return session->synthesiser_version(); });
    return identity;
}
