// SPDX-License-Identifier: GPL-3.0-or-later
// GUI-thread time of one DDS slider step as a drag delivers it (setValue with tracking on: the
// row label's update, then the device handler and its library call), on a simulated system
// with no link time and no latency, so that what is left is the program's own cost plus the
// library's bookkeeping (journal, fault rules). For comparison, in the same run:
//   - the library call alone (UpdateDDSPowerLevel straight from the bench);
//   - a bare slider with the same label updater and no device handler.
// Prints the median, mean and 99th percentile per step over every step of every repetition.
// The window is shown but the event loop does not run, so paints are not included.

#include "BenchFigure.h"
#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "device/DeviceSession.h"
#include "ui/MainWindow.h"

#include <feld/SignalPath.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kStepsPerDrag = 200;
constexpr int kRepetitions = 50;

using Clock = std::chrono::steady_clock;

// A drag from 50 up to 100, down to 0 and back to 50: 200 single steps.
std::vector<int> drag_values()
{
    std::vector<int> values;
    for (int v = 51; v <= 100; ++v)
        values.push_back(v);
    for (int v = 99; v >= 0; --v)
        values.push_back(v);
    for (int v = 1; v <= 50; ++v)
        values.push_back(v);
    return values;
}

struct Figures {
    double median_us;
    double mean_us;
    double p99_us;
};

// Times `step(value)` for every value of the drag, kRepetitions times after one warm-up drag.
Figures measure(const std::function<void(int)>& step)
{
    const std::vector<int> values = drag_values();
    for (int v : values)
        step(v);
    std::vector<double> us;
    us.reserve(std::size_t(kRepetitions) * values.size());
    for (int rep = 0; rep < kRepetitions; ++rep) {
        // Keeps the journal from growing across repetitions; not timed.
        Feld::Sim::ClearJournal();
        for (int v : values) {
            const auto start = Clock::now();
            step(v);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double x : us)
        sum += x;
    return { us[us.size() / 2], sum / double(us.size()), us[us.size() * 99 / 100] };
}

void print(const char* what, const Figures& f)
{
    std::printf("  %-44s median %7.2f us   mean %7.2f us   p99 %8.2f us\n", what, f.median_us, f.mean_us, f.p99_us);
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    reset_world({ fast_system("SIM0") });
    auto system = Feld::ConnectionList().Scan().at(0);
    system->Connect();

    RecordingPrompts prompts;
    auto session = std::make_shared<DeviceSession>(system);
    session->make_controls();
    MainWindow window(session, { { QStringLiteral("G / ramp"), Feld::Image("ramp") } }, prompts);
    window.show();
    Feld::Sim::ClearJournal();

    QSlider* dds = window.sld_dds;
    const Figures full = measure([dds](int v) { dds->setValue(v); });
    const std::size_t sent = Feld::Sim::JournalCalls("SIM0").size();

    Feld::SignalPath direct(system);
    const Figures library = measure([&direct](int v) { direct.UpdateDDSPowerLevel(Feld::Percent(v)); });

    QWidget bare;
    auto* row = new QHBoxLayout(&bare);
    auto* label = new QLabel(QStringLiteral("DDS Power (%): 50"), &bare);
    auto* slider = new QSlider(Qt::Horizontal, &bare);
    slider->setRange(0, 100);
    slider->setValue(50);
    row->addWidget(label);
    row->addWidget(slider, 1);
    QObject::connect(slider, &QSlider::valueChanged, label,
        [label](int v) { label->setText(QStringLiteral("DDS Power (%): %1").arg(v)); });
    bare.show();
    const Figures widgets = measure([slider](int v) { slider->setValue(v); });

    std::printf("DDS slider, %d steps per drag x %d drags (after one warm-up drag), zero link time and latency:\n",
        kStepsPerDrag, kRepetitions);
    print("step in the main window (label + device call)", full);
    print("library call alone", library);
    print("bare slider with label, no device", widgets);
    std::printf("  device calls in the last timed drag: %zu (one per step expected: %d)\n", sent, kStepsPerDrag);
    std::printf("  goal: under 100 us per step (median): %s\n", full.median_us < 100.0 ? "met" : "NOT met");
    bench::print_figure("DDS slider step, GUI-thread time, median", full.median_us, "us",
        bench::with_unit(library.median_us, "us") + " (library call alone)",
        bench::ratio(full.median_us, library.median_us) + " (bare slider " + bench::with_unit(widgets.median_us, "us")
            + ")",
        "< 100 us", bench::met(full.median_us < 100.0));
    return 0;
}
