// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up sequence end to end, in-process: every way it ends, its exit status, the boxes and
// dialogs it shows, and that no connection outlives it.

#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "app/AppIcon.h"
#include "app/SplashPicture.h"
#include "app/Startup.h"
#include "ui/DeviceSelectDialog.h"
#include "ui/MainWindow.h"

#include <feld/Image.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QRect>
#include <QScopeGuard>
#include <QScreen>
#include <QSemaphore>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

namespace {

// Each start-up test calls run_startup on a simulated device and scripted answers, then compares
// the exit status, the recorded prompts and the device's state. run_startup returns only when the
// sequence has ended, so whatever closes a window or dialog has to be a timer that is already
// running before the call. make_project writes the file that the recorder gives back as the user's
// choice, and MainWindowCloser notes what the main window shows and then closes it. The
// simulator's state is shared by the whole process, so init rebuilds it and cleanup clears the
// faults. The splash and icon tests stand apart and compare pixels without a start-up run.
enum class Selection { Closed, Trial, Connected };
// What the project dialog leads to: no path at all, or the path of a real file whose content
// decides how the sequence goes on.
enum class Project { Cancelled, TwoImages, NoImages, Unreadable };

// Returns the path for the recorder's file answer, empty for Cancelled. The file lies in `dir`, so
// `dir` has to outlive the run that reads it.
QString make_project(const QTemporaryDir& dir, Project project)
{
    const QString path = dir.filePath(QStringLiteral("project.fip"));
    Feld::ImageProject fip;
    switch (project) {
    case Project::Cancelled:
        return {};
    case Project::TwoImages:
        // One free image and one in a group, so that the window's list has to show both forms,
        // "FREE / p" and then "G / r".
        fip.FreeImageContainer().push_back(Feld::Image("p"));
        fip.ImageGroupContainer().push_back(Feld::ImageGroup("G"));
        fip.ImageGroupContainer().at(0).push_back(Feld::Image("r"));
        break;
    // Goes on to Save with nothing added: a file that reads well but holds no image, which ends
    // differently from one that cannot be read.
    case Project::NoImages:
        break;
    // Returns before Save, which would otherwise replace the text with a proper project.
    case Project::Unreadable: {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("not an image project");
        return path;
    }
    }
    fip.Save(path.toStdString());
    return path;
}

// Reads the file once more and returns the text of the exception, so the expected prompt follows
// the library's own wording. Empty when the read succeeds.
QString library_text_for(const QString& path)
{
    try {
        Feld::ImageProject project(path.toStdString());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Closes the main window once it shows, after noting what it showed.
struct MainWindowCloser {
    // Stays false when no main window ever showed; the other fields then keep their defaults.
    bool seen = false;
    QSize size;
    QSize start_size;
    QStringList images;
    // Also the context of its own connection, so the lambda, which holds `this`, cannot run once
    // this object is gone.
    QTimer timer;

    MainWindowCloser()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] {
            // The window is found by its type, since run_startup does not hand it out. One that is
            // still hidden is left for a later tick, so the size is that of a window on show.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<MainWindow*>(widget);
                if (!window || !window->isVisible())
                    continue;
                seen = true;
                // Everything the tests compare is copied before the close, because they look at it
                // only after run_startup has returned.
                size = window->size();
                start_size = window->start_size(QGuiApplication::primaryScreen()->availableGeometry());
                for (int i = 0; i < window->cmb_images->count(); ++i)
                    images << window->cmb_images->itemText(i);
                // Stopped before the close: a further tick would append the image texts a second
                // time.
                timer.stop();
                window->close();
            }
        });
        timer.start();
    }
};

// Puts level, title and text in one string, so a single comparison of lists covers the number,
// order and wording of the prompts. A level that is neither Information nor Warning comes out as
// "critical".
QString prompt_line(const RecordingPrompts::Message& m)
{
    const char* level = m.level == Prompts::Level::Information ? "information"
        : m.level == Prompts::Level::Warning                   ? "warning"
                                                               : "critical";
    // The three texts are filled in together, so a "%1" inside a title or text would stay as it
    // is.
    return QStringLiteral("%1: %2 | %3").arg(QLatin1String(level), m.title, m.text);
}

} // namespace

// QtTest keeps column values in a QVariant, which needs these declarations, and they have to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Selection)
Q_DECLARE_METATYPE(Project)

class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls this before each data row too, so every row starts with a single SIM0.
    void init() { reset_world({ fast_system("SIM0") }); }
    // Runs after a failed check as well, so a fault from one row cannot reach the next.
    void cleanup() { Feld::Sim::ClearFaults(); }

    void exit_paths_data()
    {
        QTest::addColumn<Selection>("selection");
        QTest::addColumn<QString>("fault_op"); // raised with the text "controls offline"
        QTest::addColumn<Project>("project");
        // 0 where the user leaves by closing or cancelling, 1 where the controls cannot be made or
        // the project gives no image to work with.
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("prompts"); // "{level}: {title} | {text}"; {library} is the reader's text
        QTest::addColumn<bool>("file_dialog");
        QTest::addColumn<bool>("main_window");

        const QString mode = QStringLiteral("information: Mode | Trial mode selected.");
        const QString no_images = QStringLiteral("warning: No Images | No images found in the selected .fip file.");
        // The placeholder stays in the row until exit_paths fills it, because the file it depends
        // on does not exist yet when the rows are built.
        const QString unreadable
            = QStringLiteral("critical: Project Error | Failed to read the image project:\n{library}");
        // Ends with the text that exit_paths gives to the raised fault; the two have to agree.
        const QString controls
            = QStringLiteral("critical: Device Error | Failed to initialise device controls:\ncontrols offline");

        // The project is a usable one although no file dialog is expected: a sequence that wrongly
        // went on would reach the main window and fail the row.
        QTest::newRow("device dialog closed")
            << Selection::Closed << "" << Project::TwoImages << 0 << QStringList {} << false << false;
        // Controls are made before the project is asked for, hence no file dialog here or in the
        // next row.
        QTest::newRow("signal path not created") << Selection::Connected << "SignalPath" << Project::TwoImages << 1
                                                 << QStringList { controls } << false << false;
        QTest::newRow("system functions not created") << Selection::Connected << "SystemFunc" << Project::TwoImages << 1
                                                      << QStringList { controls } << false << false;
        QTest::newRow("project dialog cancelled")
            << Selection::Connected << "" << Project::Cancelled << 0 << QStringList {} << true << false;
        QTest::newRow("trial, project dialog cancelled")
            << Selection::Trial << "" << Project::Cancelled << 0 << QStringList { mode } << true << false;
        QTest::newRow("project without images")
            << Selection::Connected << "" << Project::NoImages << 1 << QStringList { no_images } << true << false;
        // The order counts: the mode message comes before the file dialog, the missing images
        // after it.
        QTest::newRow("trial, project without images")
            << Selection::Trial << "" << Project::NoImages << 1 << QStringList { mode, no_images } << true << false;
        QTest::newRow("project unreadable")
            << Selection::Connected << "" << Project::Unreadable << 1 << QStringList { unreadable } << true << false;
        QTest::newRow("main window opened and closed")
            << Selection::Connected << "" << Project::TwoImages << 0 << QStringList {} << true << true;
        QTest::newRow("trial, main window opened and closed")
            << Selection::Trial << "" << Project::TwoImages << 0 << QStringList { mode } << true << true;
    }

    // Sets up the file, the fault, the selector and the closer, makes one run, and then checks
    // what the recorder, the closer and the simulator hold.
    void exit_paths()
    {
        QFETCH(Selection, selection);
        QFETCH(QString, fault_op);
        QFETCH(Project, project);
        QFETCH(int, status);
        QFETCH(QStringList, prompts);
        QFETCH(bool, file_dialog);
        QFETCH(bool, main_window);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        RecordingPrompts recorder;
        recorder.file_answer = make_project(dir, project);
        if (!fault_op.isEmpty())
            Feld::Sim::AddFault(raise_fault(fault_op.toStdString(), "controls offline"));

        // The scan relies on the SIM0 that init set up. The test keeps this system so that the
        // selector can hand it over and the simulator can be asked about it afterwards.
        auto system = Feld::ConnectionList().Scan().at(0);
        const DeviceSelector select = [&]() -> DeviceChoice {
            switch (selection) {
            case Selection::Closed:
                return {};
            case Selection::Trial:
                return { DeviceChoice::Outcome::Trial, nullptr };
            case Selection::Connected:
                // Connects only when the sequence asks for a device, so in the Closed and Trial
                // rows SIM0 is never connected.
                system->Connect();
                return { DeviceChoice::Outcome::Connected, system };
            }
            // Not reached for the three enumerators; it gives the lambda a result on every path,
            // the same one as for Closed.
            return {};
        };
        // Has to exist before the run. In rows without a main window it just ticks, and `seen`
        // stays false.
        MainWindowCloser closer;
        // Cleared after the scan, so the journal holds only calls made during the run.
        Feld::Sim::ClearJournal();

        const int result = run_startup(*qApp, recorder, select);

        QCOMPARE(result, status);
        QStringList shown;
        for (const auto& message : recorder.messages) {
            shown << prompt_line(message);
            // No box has a window as its parent, not even one shown after the device was chosen.
            QCOMPARE(message.parent, nullptr);
        }
        // Every expected line passes through here; in one without the placeholder the replacement
        // changes nothing.
        for (QString& line : prompts)
            line.replace(QStringLiteral("{library}"), library_text_for(recorder.file_answer));
        QCOMPARE(shown, prompts);

        // A mismatch leaves the test at once, so first() below is reached only with one entry in
        // the list.
        QCOMPARE(recorder.file_dialogs.size(), file_dialog ? 1 : 0);
        if (file_dialog) {
            const auto& d = recorder.file_dialogs.first();
            QCOMPARE(d.parent, nullptr);
            QCOMPARE(d.caption, QStringLiteral("Select Feld Image Project (.fip)"));
            QCOMPARE(d.dir, QString());
            QCOMPARE(d.filter, QStringLiteral("Feld Image Project (*.fip);;All Files (*.*)"));
        }

        QCOMPARE(closer.seen, main_window);
        if (main_window) {
            QCOMPARE(closer.images, QStringList({ "FREE / p", "G / r" }));
            // The size that shows the first page whole, within the screen.
            QCOMPARE(closer.size, closer.start_size);
        }

        // No connection outlives the run, and it ends with one disconnect, whoever asks first; in
        // trial mode nothing was disconnected.
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
        // An exact count: a second disconnect fails the row just as a missing one does. Closed
        // expects 0 as well, like Trial.
        QCOMPARE(
            journal_calls("SIM0").count(QStringLiteral("Disconnect()")), selection == Selection::Connected ? 1 : 0);
    }

    void closing_the_device_dialog_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close button") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("window close") << "window";
        QTest::newRow("after a failed synthesiser check") << "failed check";
    }

    // Uses the real device dialog in place of a scripted selector. However it is closed, the
    // sequence has to end with status 0, without asking for a project.
    void closing_the_device_dialog()
    {
        QFETCH(QString, how);
        Feld::Sim::SystemSpec setup = fast_system("SIM0");
        // Only the last row makes the check fail. The world is set up anew because init has
        // already built one with the default system.
        setup.synth_valid = how != QLatin1String("failed check");
        reset_world({ setup });

        RecordingPrompts recorder;
        bool dialog_seen = false;
        // Polls, since the dialog's own scan processes events before the dialog runs.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* dialog = qobject_cast<DeviceSelectDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            // Stopped before any click, so events handled during the click cannot start these
            // steps again.
            poll.stop();
            dialog_seen = true;
            if (how == QLatin1String("button")) {
                dialog->btn_close->click();
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else if (how == QLatin1String("window")) {
                dialog->close();
            } else {
                // The failed attempt accounts for the one message expected below; Close follows in
                // the same tick, and the run still counts as closed by the user.
                dialog->btn_connect->click();
                dialog->btn_close->click();
            }
        });
        poll.start();

        const int result = run_startup(*qApp, recorder,
            [&recorder] { return DeviceSelectDialog::get_connected_system(nullptr, recorder, nullptr); });

        // Shows that the status came from a dialog that was really on the screen and closed by the
        // timer.
        QVERIFY(dialog_seen);
        QCOMPARE(result, 0);
        QVERIFY(recorder.file_dialogs.isEmpty());
        QCOMPARE(recorder.messages.size(), how == QLatin1String("failed check") ? 1 : 0);
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
    }

    // The project read is held at its start until the test lets it go: held past the threshold,
    // the busy dialog shows (with the file's name) and goes with the read; before it, none shows.
    void project_read_progress_data()
    {
        QTest::addColumn<int>("threshold_ms");
        QTest::addColumn<bool>("dialog");
        QTest::newRow("held past the threshold") << 500 << true;
        // An hour, far beyond the 30 s for which the read can be held, so the threshold cannot
        // pass during the test.
        QTest::newRow("threshold not reached") << 3'600'000 << false;
    }

    // The journal observer blocks the read, and the poll on the GUI thread lets it go. This works
    // only while the read runs on another thread, since the poll has to tick in the meantime.
    void project_read_progress()
    {
        QFETCH(int, threshold_ms);
        QFETCH(bool, dialog);
        QTemporaryDir dir;
        RecordingPrompts recorder;
        // Written before the observer is set, so making the file cannot be held up.
        recorder.file_answer = make_project(dir, Project::TwoImages);

        QSemaphore release;
        // Atomic because the reading thread sets it and the GUI thread polls it. It is set before
        // the wait begins, or the poll would never release the read.
        std::atomic<bool> held { false };
        Feld::Sim::SetJournalObserver([&](const Feld::Sim::JournalEntry& entry) {
            if (entry.op != "ImageProject")
                return;
            held = true;
            release.tryAcquire(1, 30'000); // the bound only ends a hang
        });
        // Declared after the semaphore and the flag, so it runs before they are destroyed and no
        // later entry can reach them.
        const auto unhook = qScopeGuard([] { Feld::Sim::SetJournalObserver({}); });

        QString seen_label;
        int polls_while_held = 0;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            if (!held)
                return;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* progress = qobject_cast<QProgressDialog*>(widget); progress && progress->isVisible())
                    seen_label = progress->labelText();
            // Without a dialog to wait for, a few turns of the event loop with the read held.
            if (!seen_label.isEmpty() || (!dialog && ++polls_while_held == 5)) {
                // With a dialog expected, this is the first tick that saw its label; otherwise it
                // is the fifth with the read held, about 50 ms. If an expected dialog never comes,
                // the 30 s bound ends the wait and the label check fails.
                poll.stop();
                release.release();
            }
        });
        poll.start();
        // The main window comes only after the read, so this closer has nothing to do until the
        // poll has released it.
        MainWindowCloser closer;

        StartupOptions options;
        options.project_progress_after = std::chrono::milliseconds(threshold_ms);
        const int result = run_startup(
            *qApp, recorder,
            [] {
                return DeviceChoice { DeviceChoice::Outcome::Trial, nullptr };
            },
            options);

        QCOMPARE(result, 0);
        QVERIFY(closer.seen);
        QCOMPARE(closer.images, QStringList({ "FREE / p", "G / r" }));
        // Works both ways: a missing dialog fails the first row, an unwanted one the second.
        QCOMPARE(seen_label.isEmpty(), !dialog);
        if (dialog)
            QVERIFY2(seen_label.contains(QStringLiteral("project.fip")), qPrintable(seen_label));
        // A progress dialog may still exist after the run, but it must not be visible.
        for (QWidget* widget : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog*>(widget) || !widget->isVisible());
    }

    // The splash picture is drawn during the build and compiled in as raw pixels: a wrong pixel
    // format or row length garbles it, and a build without fonts leaves out its texts.
    void splash_picture_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("background_only");
        // Corners and margins are the program's blue, and only that.
        QTest::newRow("top left corner") << QRect(0, 0, 10, 10) << true;
        // Covers x 350 to 359 and y 150 to 159, the last pixels of the 360 x 160 picture.
        QTest::newRow("bottom right corner") << QRect(350, 150, 10, 10) << true;
        // x 86 to 97 over the full height: the icon area ends at x 83 and the text areas begin at
        // 100.
        QTest::newRow("between the icon and the texts") << QRect(86, 0, 12, 160) << true;
        // The icon, and the title and status lines: light strokes on the blue.
        QTest::newRow("icon") << QRect(20, 48, 64, 64) << false;
        QTest::newRow("title") << QRect(100, 40, 250, 40) << false;
        QTest::newRow("status line") << QRect(100, 80, 250, 30) << false;
    }

    void splash_picture()
    {
        QFETCH(QRect, area);
        QFETCH(bool, background_only);
        // The leading colons are needed, since inside the class the plain name means this test
        // function.
        const QImage picture = ::splash_picture().toImage();
        // Checked first, so that every area of the rows lies within the picture.
        QCOMPARE(picture.size(), QSize(360, 160));
        const QRgb blue = qRgb(0x1f, 0x3b, 0x57);
        int background = 0;
        int light = 0;
        // bottom() and right() are the last row and column inside the area, hence <= and not <.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                background += pixel == blue;
                // The blue has a grey value of 53, (31 x 11 + 59 x 16 + 87 x 5) / 32, so
                // background never counts as light; white gives 255.
                light += qGray(pixel) > 160;
            }
        }
        if (background_only) {
            // Every pixel has to match exactly, such as all 12 x 160 = 1920 of the strip between
            // icon and texts.
            QCOMPARE(background, area.width() * area.height());
        } else {
            // A low bound for areas of 4096 pixels and more, which leaves room for different
            // fonts; an area without its strokes counts 0.
            QVERIFY2(light > 20, qPrintable(QStringLiteral("%1 light pixels").arg(light)));
            QVERIFY(background > 0); // drawn on the blue, not over the whole area
        }
    }

    // The window icon is compiled in from the icon file: every size the file holds, pixel for
    // pixel, and no other.
    void icon_matches_its_file()
    {
        const QIcon file(QStringLiteral(ARDLEY_ICON_FILE));
        const QIcon compiled = app_icon();
        // An icon that cannot be loaded has no sizes; two empty lists would compare equal and the
        // loop would check nothing.
        QVERIFY(!file.availableSizes().isEmpty());
        QCOMPARE(compiled.availableSizes(), file.availableSizes());
        for (const QSize size : file.availableSizes()) {
            // Both sides are brought to one format, so a mere difference in how the pixels are
            // stored does not count.
            const QImage expected = file.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            const QImage actual = compiled.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            // pixmap() may return a smaller picture than it was asked for, so the size is checked
            // as well.
            QCOMPARE(actual.size(), size);
            QVERIFY2(actual == expected, qPrintable(QStringLiteral("%1 x %1 differs").arg(size.width())));
        }
    }
};

// Makes a main() with the QApplication that run_startup receives as qApp. The moc file is included
// because the Q_OBJECT class stands in a .cpp file.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
