// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Startup.h"

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/FipImages.h"
#include "device/ResourcePath.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>

#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace {

/// Reads the project on a thread of its own, so that the window system still gets answers; once
/// the read has taken `progress_after`, a busy dialog shows the operator the program is working
/// (the read itself cannot be stopped, so the dialog has no Cancel). Raises what the read raised.
std::vector<FipImageRef> read_project(const QString& path, std::chrono::milliseconds progress_after)
{
    std::vector<FipImageRef> images;
    std::exception_ptr failure;
    std::atomic<bool> done { false };
    QEventLoop loop;
    std::thread reader([&] {
        try {
            images = load_fip_images(path);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    std::unique_ptr<QProgressDialog> progress;
    QTimer show_progress;
    show_progress.setSingleShot(true);
    QObject::connect(&show_progress, &QTimer::timeout, &loop, [&progress, &path] {
        progress = std::make_unique<QProgressDialog>(
            QStringLiteral("Reading the image project %1 ...").arg(QFileInfo(path).fileName()), QString(), 0, 0);
        progress->setWindowTitle(QStringLiteral("Reading Project"));
        progress->setWindowModality(Qt::ApplicationModal);
        progress->setMinimumDuration(0);
        progress->show();
    });
    show_progress.start(progress_after);
    // A quit of the whole application ends the loop early; the read still has to end first.
    while (!done)
        loop.exec();
    reader.join();
    if (failure)
        std::rethrow_exception(failure);
    return images;
}

} // namespace

int run_startup(QApplication& app, Prompts& prompts, const DeviceSelector& select_device, const StartupOptions& options)
{
    const QString icon_file = resource_path(QStringLiteral("Halvern.ico"));
    if (QApplication::windowIcon().isNull() && QFileInfo::exists(icon_file))
        QApplication::setWindowIcon(QIcon(icon_file));

    const DeviceChoice choice = select_device();
    if (choice.outcome == DeviceChoice::Outcome::Closed)
        return 0;
    // In trial mode the session holds no system. The window's close disconnects first; the
    // session disconnects once, so this only covers the ways out before the window.
    std::shared_ptr<DeviceSession> session;
    if (choice.outcome == DeviceChoice::Outcome::Trial) {
        session = std::make_shared<DeviceSession>();
    } else {
        // The handle the dialog's scan listed: the session takes it as it is, with no second scan.
        const bool opened = guard_device_call([&] { session = DeviceSession::open(choice.system); },
            [&prompts](const QString& error) { error_box(prompts, error); });
        if (!opened)
            return 1;
    }
    const auto disconnect_at_exit = qScopeGuard([&session] { session->disconnect(); });

    if (session->trial()) {
        prompts.information(nullptr, QStringLiteral("Mode"), QStringLiteral("Trial mode selected."));
    } else {
        const bool made = guard_device_call([&session] { session->make_controls(); },
            [&prompts](const QString& error) {
                prompts.critical(nullptr, QStringLiteral("Device Error"),
                    QStringLiteral("Failed to initialise device controls:\n") + error);
            });
        if (!made)
            return 1;
    }

    const QString path = prompts.open_file_name(nullptr, QStringLiteral("Select Feld Image Project (.fip)"), QString(),
        QStringLiteral("Feld Image Project (*.fip);;All Files (*.*)"));
    if (path.isEmpty())
        return 0;

    std::vector<FipImageRef> images;
    const bool read = guard_device_call([&] { images = read_project(path, options.project_progress_after); },
        [&prompts](const QString& error) {
            prompts.critical(nullptr, QStringLiteral("Project Error"),
                QStringLiteral("Failed to read the image project:\n") + error);
        });
    if (!read)
        return 1;
    if (images.empty()) {
        prompts.warning(
            nullptr, QStringLiteral("No Images"), QStringLiteral("No images found in the selected .fip file."));
        return 1;
    }

    MainWindow window(session, std::move(images), prompts, options.per_image_timeout_s, options.comp_step_timeout);
    window.set_project_file(path);
    const QScreen* screen = QGuiApplication::primaryScreen();
    window.resize(window.start_size(screen ? screen->availableGeometry() : QRect()));
    window.show();
    if (options.on_window_shown)
        options.on_window_shown(window);
    return app.exec();
}
