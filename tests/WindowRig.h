// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A main window on the simulator's first system, for tests that drive it as the operator does.

#include "RecordingPrompts.h"
#include "SessionRig.h"
#include "SimWorld.h"
#include "device/DeviceState.h"
#include "ui/MainWindow.h"

#include <feld/Image.h>
#include <feld/SignalPath.h>
#include <feld/System.h>

#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>
#include <vector>

/// Images of `points` points (a few unless said) under the given names, listed as free images.
inline std::vector<FipImageRef> make_named_images(const QStringList& names, int points = 8)
{
    std::vector<FipImageRef> images;
    for (const QString& name : names) {
        Feld::Image image(name.toStdString());
        for (int i = 0; i < points; ++i)
            image.push_back(Feld::ImagePoint());
        images.push_back({ QStringLiteral("FREE / ") + name, image });
    }
    return images;
}

/// The activity log's lines, empty ones left out.
inline QStringList window_log(const MainWindow& window)
{
    QStringList lines;
    for (QTextBlock block = window.log->document()->begin(); block.isValid(); block = block.next())
        if (!block.text().isEmpty())
            lines << block.text();
    return lines;
}

/// The log lines that start with one of `prefixes`, in order.
inline QStringList window_log(const MainWindow& window, const QStringList& prefixes)
{
    QStringList lines;
    for (const QString& line : window_log(window))
        for (const QString& prefix : prefixes)
            if (line.startsWith(prefix)) {
                lines << line;
                break;
            }
    return lines;
}

/// The window, connected to SIM0 with its RF controls (so that their defaults log nothing), or in
/// trial mode. The start-up download begins once the event loop runs; the journal starts empty.
struct WindowRig {
    static constexpr int kWaitMs = 15000;

    RecordingPrompts prompts;
    std::shared_ptr<DeviceSession> session;
    std::unique_ptr<MainWindow> window;

    /// `points`: how many points each image has.
    explicit WindowRig(const QStringList& names, bool trial = false, double per_image_timeout_s = 1.0, int points = 8)
        : session(trial ? trial_session() : connected_session())
    {
        window = std::make_unique<MainWindow>(session, make_named_images(names, points), prompts, per_image_timeout_s);
        Feld::Sim::ClearJournal();
    }

    /// Replaces the image table the session knows, as a stale read would leave it.
    void set_image_table(ImageTableMap table)
    {
        auto shared = std::make_shared<const ImageTableMap>(std::move(table));
        session->state().change([&shared](DeviceState& state) { state.images.table = shared; });
    }

    /// Waits for the start-up download's outcome line; false when it never came.
    bool wait_for_download()
    {
        return QTest::qWaitFor(
            [this] {
                return !window->dl_thread()
                    && !window_log(*window, { QStringLiteral("[Startup] OK"), QStringLiteral("[Startup] FAIL") })
                            .isEmpty();
            },
            kWaitMs);
    }
};
