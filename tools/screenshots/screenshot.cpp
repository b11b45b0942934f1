// SPDX-License-Identifier: GPL-3.0-or-later
// Takes pictures of the program's windows for the user guide.
//
// ardley-screenshot --out FILE.png [--dialog] [--tab TITLE] [--lut FILE.lut] [--project FILE.fip]
//                   [--image INDEX] [--wait-download] [--play] [--size WIDTHxHEIGHT] [--settle MS]
//                   [--log-height PX] [--readout MHZ]
//                   [--timeout MS] [--trial]
//
// --dialog takes the device selection dialog after its first scan. Otherwise the picture is of the
// main window, connected to the first system a scan finds (the simulated ones unless FELDLIB_SIM
// says otherwise), or in trial mode with --trial. --wait-download waits until the start-up
// download has ended, whichever way; --play then plays the selected image (--image, counted from
// 0) and waits until it plays. --lut loads that file in the Compensation tab as the operator
// would. --log-height moves the split between tabs and log; --readout shows the amplitude plot's
// read-out as if the pointer were at that frequency. The picture is taken once the window has
// settled for --settle ms.

#include "device/DeviceSession.h"
#include "device/FipImages.h"
#include "ui/CompensationWidget.h"
#include "ui/DeviceSelectDialog.h"
#include "ui/MainWindow.h"
#include "ui/PlotCanvas.h"
#include "ui/Prompts.h"

#include <feld/SignalPath.h>
#include <feld/System.h>

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

namespace {

// Answers file dialogs with a given path and writes message boxes to stderr, so that nothing
// modal ever covers the window.
class ScriptedPrompts final : public Prompts {
public:
    QString file_answer;

    QString open_file_name(QWidget*, const QString&, const QString&, const QString&) override { return file_answer; }

protected:
    void show_message(Level, QWidget*, const QString& title, const QString& text) override
    {
        std::fprintf(stderr, "ardley-screenshot: box '%s': %s\n", qPrintable(title), qPrintable(text));
    }
};

int fail(const QString& message)
{
    std::fprintf(stderr, "ardley-screenshot: %s\n", qPrintable(message));
    return 1;
}

// Polls `ready` every 50 ms from the event loop; runs `then` once it holds, or `give_up` after
// `timeout_ms`.
void when(QObject* context, std::function<bool()> ready, int timeout_ms, std::function<void()> then,
    std::function<void()> give_up)
{
    auto* timer = new QTimer(context);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, context, [=] {
        if (ready()) {
            timer->deleteLater();
            timer->stop();
            then();
        } else if (clock->elapsed() > timeout_ms) {
            timer->deleteLater();
            timer->stop();
            give_up();
        }
    });
    timer->start(50);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ardley Controller"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Pictures of the Ardley Controller windows for the user guide"));
    parser.addHelpOption();
    const QCommandLineOption out(
        { QStringLiteral("out") }, QStringLiteral("PNG file to write"), QStringLiteral("file"));
    const QCommandLineOption dialog(
        { QStringLiteral("dialog") }, QStringLiteral("Take the device selection dialog, not the main window"));
    const QCommandLineOption tab({ QStringLiteral("tab") }, QStringLiteral("Title of the tab to show"),
        QStringLiteral("title"), QStringLiteral("Image Player"));
    const QCommandLineOption lut({ QStringLiteral("lut") }, QStringLiteral("LUT file to load"), QStringLiteral("file"));
    const QCommandLineOption project(
        { QStringLiteral("project") }, QStringLiteral("Image project for the image list"), QStringLiteral("file"));
    const QCommandLineOption image({ QStringLiteral("image") }, QStringLiteral("Index of the image to select, from 0"),
        QStringLiteral("index"), QStringLiteral("0"));
    const QCommandLineOption wait_download(
        { QStringLiteral("wait-download") }, QStringLiteral("Wait until the start-up download has ended"));
    const QCommandLineOption play(
        { QStringLiteral("play") }, QStringLiteral("Play the selected image after the start-up download"));
    const QCommandLineOption size(
        { QStringLiteral("size") }, QStringLiteral("Window size"), QStringLiteral("WxH"), QStringLiteral("1000x800"));
    const QCommandLineOption settle({ QStringLiteral("settle") },
        QStringLiteral("Milliseconds to let the window settle"), QStringLiteral("ms"), QStringLiteral("1500"));
    const QCommandLineOption timeout({ QStringLiteral("timeout") },
        QStringLiteral("Milliseconds to wait for the download or the playback"), QStringLiteral("ms"),
        QStringLiteral("120000"));
    const QCommandLineOption trial({ QStringLiteral("trial") }, QStringLiteral("Run without a device"));
    const QCommandLineOption log_height({ QStringLiteral("log-height") },
        QStringLiteral("Height of the activity log, as if the operator had moved the split"), QStringLiteral("px"));
    const QCommandLineOption readout({ QStringLiteral("readout") },
        QStringLiteral("Show the amplitude plot's read-out with the pointer at this frequency"), QStringLiteral("MHz"));
    parser.addOptions({ out, dialog, tab, lut, project, image, wait_download, play, size, settle, timeout, trial,
        log_height, readout });
    parser.process(app);
    if (!parser.isSet(out))
        return fail(QStringLiteral("--out is required"));
    const QRegularExpressionMatch wh = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(parser.value(size));
    if (!wh.hasMatch())
        return fail(QStringLiteral("--size takes WIDTHxHEIGHT"));
    const int width = wh.captured(1).toInt();
    const int height = wh.captured(2).toInt();
    const int settle_ms = parser.value(settle).toInt();
    const int timeout_ms = parser.value(timeout).toInt();

    int status = 0;
    const auto take = [&](QWidget& widget) {
        const QString file = parser.value(out);
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!widget.grab().save(file, "PNG"))
            status = fail(QStringLiteral("cannot write %1").arg(file));
        else
            std::printf("%s\n", qPrintable(file));
        widget.close();
    };

    ScriptedPrompts prompts;

    if (parser.isSet(dialog)) {
        // The dialog scans while it is built, as at start-up.
        DeviceSelectDialog select(prompts);
        select.resize(width, height);
        select.show();
        QTimer::singleShot(settle_ms, &select, [&] { take(select); });
        const int loop = app.exec();
        return status != 0 ? status : loop;
    }

    auto session = std::make_shared<DeviceSession>();
    std::vector<FipImageRef> images;
    try {
        if (!parser.isSet(trial)) {
            const auto found = Feld::ConnectionList().Scan();
            if (found.empty())
                return fail(QStringLiteral("no system found"));
            found.front()->Connect();
            session = std::make_shared<DeviceSession>(found.front());
            session->make_controls();
        }
        if (parser.isSet(project))
            images = load_fip_images(parser.value(project));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }

    MainWindow window(session, std::move(images), prompts);
    if (parser.isSet(project))
        window.set_project_file(parser.value(project));
    window.resize(width, height);
    window.show();
    if (parser.isSet(log_height)) {
        const QList<int> sizes = window.splitter->sizes();
        const int log_px = parser.value(log_height).toInt();
        window.splitter->setSizes({ sizes.value(0) + sizes.value(1) - log_px, log_px });
    }

    int shown = -1;
    for (int i = 0; i < window.tabs->count(); ++i)
        if (window.tabs->tabText(i) == parser.value(tab))
            shown = i;
    if (shown < 0)
        return fail(QStringLiteral("no tab titled '%1'").arg(parser.value(tab)));
    window.tabs->setCurrentIndex(shown);

    const int image_index = parser.value(image).toInt();
    if (image_index < 0 || image_index >= window.cmb_images->count())
        return fail(QStringLiteral("no image %1 in the project").arg(image_index));
    window.cmb_images->setCurrentIndex(image_index);

    if (parser.isSet(lut)) {
        // As given, so that the picture shows no path of the machine it was taken on.
        prompts.file_answer = parser.value(lut);
        window.comp_widget->load_lut();
        if (!window.comp_widget->loaded_lut())
            return fail(QStringLiteral("the LUT did not load"));
    }

    const auto grab_after_settling = [&] {
        QTimer::singleShot(settle_ms, &window, [&] {
            if (parser.isSet(readout)) {
                PlotCanvas* canvas = plot_canvas(window.comp_widget->amp_canvas);
                const double mhz = parser.value(readout).toDouble();
                canvas->show_readout_at(QPointF(canvas->xAxis->coordToPixel(mhz), canvas->axisRect()->center().y()));
            }
            take(window);
        });
    };
    const auto give_up = [&](const QString& what) {
        status = fail(QStringLiteral("%1 did not happen within %2 ms").arg(what).arg(timeout_ms));
        window.close();
    };
    const auto download_ended = [&] {
        return window.btn_play->isEnabled()
            || window.lbl_dl->text() == QLatin1String("Startup download FAILED. See log.");
    };
    const auto playing
        = [&] { return window.btn_stop->isEnabled() && window.log->toPlainText().contains(QLatin1String("[Play] ")); };
    const auto start_playback = [&] {
        if (!window.btn_play->isEnabled()) {
            status = fail(QStringLiteral("the start-up download failed; nothing to play"));
            window.close();
            return;
        }
        window.btn_play->click();
        when(&window, playing, timeout_ms, grab_after_settling, [&] { give_up(QStringLiteral("the playback")); });
    };

    if (parser.isSet(play))
        when(&window, download_ended, timeout_ms, start_playback,
            [&] { give_up(QStringLiteral("the end of the start-up download")); });
    else if (parser.isSet(wait_download))
        when(&window, download_ended, timeout_ms, grab_after_settling,
            [&] { give_up(QStringLiteral("the end of the start-up download")); });
    else
        grab_after_settling();

    const int loop = app.exec();
    return status != 0 ? status : loop;
}
