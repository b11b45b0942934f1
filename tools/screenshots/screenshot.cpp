// Takes a picture of the main window with one tab shown, for the user guide.
//
// ardley-screenshot --out FILE.png [--tab TITLE] [--lut FILE.lut] [--project FILE.fip]
//                   [--size WIDTHxHEIGHT] [--settle MS] [--trial]
//
// The window is connected to the first system a scan finds (the simulated ones unless FELDLIB_SIM
// says otherwise), or runs in trial mode with --trial. --lut loads that file in the Compensation
// tab as the operator would. The picture is taken once the window has settled for --settle ms.

#include "device/FipImages.h"
#include "ui/CompensationWidget.h"
#include "ui/MainWindow.h"
#include "ui/Prompts.h"

#include <feld/SignalPath.h>
#include <feld/System.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <exception>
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

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ardley Controller"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Screenshot of the Ardley Controller main window"));
    parser.addHelpOption();
    const QCommandLineOption out(
        { QStringLiteral("out") }, QStringLiteral("PNG file to write"), QStringLiteral("file"));
    const QCommandLineOption tab({ QStringLiteral("tab") }, QStringLiteral("Title of the tab to show"),
        QStringLiteral("title"), QStringLiteral("Image Player"));
    const QCommandLineOption lut({ QStringLiteral("lut") }, QStringLiteral("LUT file to load"), QStringLiteral("file"));
    const QCommandLineOption project(
        { QStringLiteral("project") }, QStringLiteral("Image project for the image list"), QStringLiteral("file"));
    const QCommandLineOption size(
        { QStringLiteral("size") }, QStringLiteral("Window size"), QStringLiteral("WxH"), QStringLiteral("1000x800"));
    const QCommandLineOption settle({ QStringLiteral("settle") },
        QStringLiteral("Milliseconds to let the window settle"), QStringLiteral("ms"), QStringLiteral("1500"));
    const QCommandLineOption trial({ QStringLiteral("trial") }, QStringLiteral("Run without a device"));
    parser.addOptions({ out, tab, lut, project, size, settle, trial });
    parser.process(app);
    if (!parser.isSet(out))
        return fail(QStringLiteral("--out is required"));
    const QRegularExpressionMatch wh = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$")).match(parser.value(size));
    if (!wh.hasMatch())
        return fail(QStringLiteral("--size takes WIDTHxHEIGHT"));

    std::shared_ptr<Feld::FeldSystem> system;
    std::unique_ptr<Feld::SignalPath> sp;
    std::unique_ptr<Feld::SystemFunc> sf;
    std::vector<FipImageRef> images;
    try {
        if (!parser.isSet(trial)) {
            const auto found = Feld::ConnectionList().Scan();
            if (found.empty())
                return fail(QStringLiteral("no system found"));
            system = found.front();
            system->Connect();
            sp = std::make_unique<Feld::SignalPath>(system);
            sf = std::make_unique<Feld::SystemFunc>(system);
        }
        if (parser.isSet(project))
            images = load_fip_images(parser.value(project));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }

    ScriptedPrompts prompts;
    MainWindow window(system, std::move(sp), std::move(sf), std::move(images), prompts);
    window.resize(wh.captured(1).toInt(), wh.captured(2).toInt());
    window.show();

    int shown = -1;
    for (int i = 0; i < window.tabs->count(); ++i)
        if (window.tabs->tabText(i) == parser.value(tab))
            shown = i;
    if (shown < 0)
        return fail(QStringLiteral("no tab titled '%1'").arg(parser.value(tab)));
    window.tabs->setCurrentIndex(shown);

    if (parser.isSet(lut)) {
        // As given, so that the picture shows no path of the machine it was taken on.
        prompts.file_answer = parser.value(lut);
        window.comp_widget->load_lut();
        if (!window.comp_widget->importer)
            return fail(QStringLiteral("the LUT did not load"));
    }

    int status = 0;
    QTimer::singleShot(parser.value(settle).toInt(), &window, [&] {
        const QString file = parser.value(out);
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!window.grab().save(file, "PNG"))
            status = fail(QStringLiteral("cannot write %1").arg(file));
        else
            std::printf("%s\n", qPrintable(file));
        window.close();
    });
    const int loop = app.exec();
    return status != 0 ? status : loop;
}
