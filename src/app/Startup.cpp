#include "app/Startup.h"

#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/FipImages.h"
#include "device/ResourcePath.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QScopeGuard>

#include <memory>
#include <utility>

namespace {

constexpr int kMainWindowSize = 500;

} // namespace

int run_startup(QApplication& app, Prompts& prompts, const DeviceSelector& select_device, const StartupOptions& options)
{
    const QString icon_file = resource_path(QStringLiteral("Halvern.ico"));
    if (QFileInfo::exists(icon_file))
        QApplication::setWindowIcon(QIcon(icon_file));

    const DeviceChoice choice = select_device();
    if (choice.outcome == DeviceChoice::Outcome::Closed)
        return 0;
    // In trial mode the session holds no system. The window's close disconnects first; the
    // session disconnects once, so this only covers the ways out before the window.
    const auto session = choice.outcome == DeviceChoice::Outcome::Trial
        ? std::make_shared<DeviceSession>()
        : std::make_shared<DeviceSession>(choice.system);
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
    const bool read = guard_device_call([&] { images = load_fip_images(path); },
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
    window.resize(kMainWindowSize, kMainWindowSize);
    window.show();
    if (options.on_window_shown)
        options.on_window_shown(window);
    return app.exec();
}
