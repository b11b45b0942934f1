// SPDX-License-Identifier: GPL-3.0-or-later
// Ardley Controller: the operator program for one Feld synthesiser system.

#include "app/AppIcon.h"
#include "app/CommandLine.h"
#include "app/SignalBridge.h"
#include "app/SplashPicture.h"
#include "app/Startup.h"
#include "ui/DeviceSelectDialog.h"
#include "ui/QtPrompts.h"
#include "workers/ThreadReaper.h"

#include "ardley_version.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QSplashScreen>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <span>
#include <thread>

#ifdef ARDLEY_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

int main(int argc, char* argv[])
{
    // Answered before Qt is asked for a display, so that they work over a plain terminal.
    if (const auto answer = early_answer(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0))) {
        std::fputs(answer->text.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // Fontconfig's set-up and Qt's list of the system's fonts are the largest step before the
    // device dialog can be laid out, and nothing shown before the dialog needs a font. They run on
    // threads of their own while this one makes the application and shows the splash; Qt's font
    // database holds the dialog's first text until they are done. Fontconfig's part (reading its
    // configuration) needs no Qt, so it starts first; Qt's later call to it then finds it done.
    std::latch fontconfig_ready(1);
    const std::jthread fontconfig_setup([&fontconfig_ready] {
#ifdef ARDLEY_HAVE_FONTCONFIG
        FcInit();
#endif
        fontconfig_ready.count_down();
    });
    QApplication app(argc, argv);
    const std::jthread font_setup([&fontconfig_ready] {
        fontconfig_ready.wait();
        QFontDatabase::families();
    });
    QApplication::setApplicationName(QStringLiteral("Ardley Controller"));
    QApplication::setApplicationVersion(QString::fromLatin1(kArdleyVersion));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.ardley.ArdleyController"));
    // A logout or `kill` then ends the program as closing its windows does.
    const SignalBridge signal_bridge;

    // Compiled in, and set once for every window.
    QApplication::setWindowIcon(app_icon());

    // Up from launch through the first scan; the device dialog closes it when it first shows.
    QSplashScreen splash(splash_picture());
    splash.show();
    QApplication::processEvents();

    // Asked for a font before its set-up is done, fontconfig does all of it again on the asking
    // thread: the dialog waits for the set-up under way instead.
    fontconfig_ready.wait();

    QtPrompts prompts;
    const int status = run_startup(app, prompts,
        [&prompts, &splash] { return DeviceSelectDialog::get_connected_system(nullptr, prompts, &splash); });

    // A worker thread stuck in a device call past the exit bound may still touch objects that
    // static destruction would pull from under it: end here, log flushed, without destructors.
    if (ThreadReaper::left_running() > 0) {
        qCWarning(lcThreads) << "Ending the process with a worker thread still running; static destructors skipped.";
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}
