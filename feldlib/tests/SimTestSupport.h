// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Feld.h"
#include "feld/sim/Simulator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace FeldTest {

using namespace std::chrono_literals;

// A hang guard for waits on events and device state, generous enough for a loaded
// sanitiser build; never a claim about speed.
inline constexpr std::chrono::milliseconds kDeadline = 10s;

struct RecordedEvent {
    void* sender = nullptr;
    int code = 0;
    std::vector<int> ints;
    std::optional<double> real;
    Feld::ByteVector data;
    std::thread::id thread;
};

// Records every event it receives, with the thread it arrived on, and hands them out in
// arrival order.
class EventRecorder : public Feld::IEventHandler {
public:
    void EventAction(void* sender, const int message) override { _add({ sender, message, {}, {}, {}, {} }); }
    void EventAction(void* sender, const int message, const int param) override
    {
        _add({ sender, message, { param }, {}, {}, {} });
    }
    void EventAction(void* sender, const int message, const int param, const int param2) override
    {
        _add({ sender, message, { param, param2 }, {}, {}, {} });
    }
    void EventAction(void* sender, const int message, const double param) override
    {
        _add({ sender, message, {}, param, {}, {} });
    }
    void EventAction(void* sender, const int message, const int param, const Feld::ByteVector& data) override
    {
        _add({ sender, message, { param }, {}, data, {} });
    }

    // The next event not yet handed out, or nothing when none arrives before the deadline.
    std::optional<RecordedEvent> Next(std::chrono::milliseconds timeout = kDeadline)
    {
        std::unique_lock lock(_mutex);
        if (!_cv.wait_for(lock, timeout, [&] { return _events.size() > _taken; }))
            return std::nullopt;
        return _events[_taken++];
    }

    // The next event whose code is `code`, passing over others.
    std::optional<RecordedEvent> NextOf(int code, std::chrono::milliseconds timeout = kDeadline)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(_mutex);
        for (;;) {
            while (_taken < _events.size()) {
                const RecordedEvent& e = _events[_taken++];
                if (e.code == code)
                    return e;
            }
            if (!_cv.wait_until(lock, deadline, [&] { return _events.size() > _taken; }))
                return std::nullopt;
        }
    }

    std::vector<RecordedEvent> All() const
    {
        std::lock_guard lock(_mutex);
        return _events;
    }

private:
    void _add(RecordedEvent e)
    {
        e.thread = std::this_thread::get_id();
        // Notified under the lock: a test that has taken this event may destroy the recorder at
        // once, while a handler the library kept could otherwise still be inside notify_all().
        std::lock_guard lock(_mutex);
        _events.push_back(std::move(e));
        _cv.notify_all();
    }

    mutable std::mutex _mutex;
    std::condition_variable _cv;
    std::vector<RecordedEvent> _events;
    std::size_t _taken = 0;
};

inline const std::vector<int> kImageEventCodes {
    Feld::DownloadEvents::DOWNLOAD_FINISHED,
    Feld::DownloadEvents::DOWNLOAD_ERROR,
    Feld::DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL,
    Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT,
    Feld::DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE,
    Feld::DownloadEvents::VERIFY_SUCCESS,
    Feld::DownloadEvents::VERIFY_FAIL,
};

inline const std::vector<int> kCompensationEventCodes {
    Feld::CompensationEvents::DOWNLOAD_FINISHED,
    Feld::CompensationEvents::DOWNLOAD_ERROR,
    Feld::CompensationEvents::VERIFY_SUCCESS,
    Feld::CompensationEvents::VERIFY_FAIL,
};

inline void SubscribeAll(Feld::ImageDownload& dl, Feld::IEventHandler& h)
{
    for (int code : kImageEventCodes)
        dl.ImageDownloadEventSubscribe(code, &h);
}

inline void SubscribeAll(Feld::CompensationTableDownload& dl, Feld::IEventHandler& h)
{
    for (int code : kCompensationEventCodes)
        dl.CompensationTableDownloadEventSubscribe(code, &h);
}

// Polls device state (the simulator's inspection has no notifications).
template <class Pred> bool Eventually(Pred pred, std::chrono::milliseconds timeout = kDeadline)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return pred();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Distinct, in-range content per point so that a corrupted byte shows.
inline Feld::Image MakeImage(const std::string& name, std::size_t points, int channels = 4)
{
    Feld::Image img(name, channels);
    img.reserve(points);
    for (std::size_t i = 0; i < points; ++i) {
        Feld::ImagePoint pt(channels);
        for (int c = 1; c <= channels; ++c)
            pt.SetFAP(Feld::RFChannel(c), Feld::MHz(40.0 + double(i % 1000) * 0.05 + c),
                Feld::Percent(double((i * 7 + std::size_t(c)) % 101)), Feld::Degrees(double((i * 13) % 360)));
        pt.SetSyncData(std::uint32_t(i * 2654435761u));
        img.push_back(pt);
    }
    return img;
}

inline Feld::CompensationTable MakeTable(
    std::size_t points, int channel = Feld::RFChannel::all, double lower = 50.0, double upper = 150.0)
{
    std::vector<Feld::CompensationPoint> pts;
    for (std::size_t i = 0; i < points; ++i)
        pts.emplace_back(Feld::Percent(50.0 + double(i % 50)), Feld::Degrees(double(i % 360)));
    return Feld::CompensationTable(std::move(pts), Feld::MHz(lower), Feld::MHz(upper), Feld::RFChannel(channel));
}

// Default world with no link time, latency or discovery time, so tests wait on events only.
inline std::vector<Feld::Sim::SystemSpec> FastSystems()
{
    auto world = Feld::Sim::DefaultSystems();
    for (auto& s : world) {
        s.properties.link_bits_per_second = 0;
        s.properties.latency = std::chrono::microseconds(0);
        s.properties.discovery_time = std::chrono::milliseconds(0);
    }
    return world;
}

inline Feld::Sim::Device Sim0() { return Feld::Sim::Device("SIM0"); }

inline void ChangeProperties(const std::function<void(Feld::Sim::DeviceProperties&)>& change)
{
    auto dev = Sim0();
    auto p = dev.Properties();
    change(p);
    dev.SetProperties(p);
}

// A fresh world of fast systems with SIM0 connected as `sys`.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Feld::Sim::ClearFaults(); // a rule left by an earlier test in this process would change what calls do
        Feld::Sim::ResetWorld(FastSystems());
        systems = Feld::ConnectionList().Scan();
        ASSERT_EQ(systems.size(), 2u);
        sys = systems[0];
        sys->Connect();
    }

    // Downloads `img` and returns the outcome event; nothing when no outcome arrives in time.
    std::optional<RecordedEvent> Download(const Feld::Image& img)
    {
        EventRecorder rec;
        Feld::ImageDownload dl(sys, img);
        SubscribeAll(dl, rec);
        if (!dl.StartDownload())
            throw std::runtime_error("StartDownload returned false");
        for (;;) {
            auto e = rec.Next();
            if (!e || e->code != Feld::DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE)
                return e;
        }
    }

    // Downloads `img` and returns its table entry; throws (failing the test) otherwise.
    Feld::ImageTableEntry DownloadEntry(const Feld::Image& img)
    {
        auto e = Download(img);
        if (!e || e->code != Feld::DownloadEvents::DOWNLOAD_FINISHED)
            throw std::runtime_error("download of " + img.Name() + " did not finish");
        Feld::ImageTableViewer viewer(sys);
        for (std::size_t i = 0; i < viewer.size(); ++i)
            if (viewer[i].Handle() == e->ints.at(0))
                return viewer[i];
        throw std::runtime_error("downloaded handle missing from the image table");
    }

    std::vector<std::shared_ptr<Feld::FeldSystem>> systems;
    std::shared_ptr<Feld::FeldSystem> sys;
};

// A path in this test program's own temporary folder, which is removed when the program ends.
inline std::filesystem::path TempPath(const std::string& name)
{
    namespace fs = std::filesystem;
    static const struct TempDir {
        fs::path path = fs::temp_directory_path() / ("feldlib-tests-" + std::to_string(::getpid()));
        ~TempDir()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } temp;
    fs::create_directories(temp.path);
    return temp.path / name;
}

// A row of a table of cases: a name for the test and an action.
template <class Action> struct NamedCase {
    const char* name;
    Action action;
};

struct CaseName {
    template <class P> std::string operator()(const ::testing::TestParamInfo<P>& info) const { return info.param.name; }
};

} // namespace FeldTest
