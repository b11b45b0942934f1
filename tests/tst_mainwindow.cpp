// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as the operator first sees it (texts, ranges, defaults, enabled states, tabs),
// its slider labels and clock-source rule, the names screen readers hear, the activity log and the
// shut-down's disconnect.

#include "RecordingPrompts.h"
#include "SessionRig.h"
#include "SimWorld.h"
#include "ui/AboutWidget.h"
#include "ui/CompensationWidget.h"
#include "ui/MainWindow.h"

#include <feld/SignalPath.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <functional>
#include <memory>

namespace {

// Builds the main window over a simulated device, reads or drives its widgets directly and
// compares what they show with fixed texts, ranges and states. The helpers reduce widgets to plain
// values: image lists to feed the window, combo texts, the label tied to a slider, the paragraphs
// of the log. Data-driven tests carry a function that picks a widget, because their rows are made
// before a window exists. The tests that close the window also look at the simulator's connection
// state or its journal of calls, to see what reached the device.
std::vector<FipImageRef> make_images(int count)
{
    std::vector<FipImageRef> images;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("img%1").arg(i);
        images.push_back({ QStringLiteral("G / ") + name, Feld::Image(name.toStdString()) });
    }
    return images;
}

// The texts come in index order, so a comparison with a list checks the order and the number of
// entries as well as the wording.
QStringList items(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

// Finds the label through its buddy link, searching the slider's whole top-level window, so the
// layout can change without touching the tests. Without such a label the result is a null string,
// and the caller's comparison fails.
QString label_of(const QSlider* slider)
{
    for (const QLabel* label : slider->window()->findChildren<QLabel*>())
        if (label->buddy() == slider)
            return label->text();
    return {};
}

// Returns one entry per text block, so an empty paragraph stays in the list as an empty string
// instead of vanishing.
QStringList log_lines(const QTextEdit* log)
{
    QStringList lines;
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

using WidgetOf = std::function<QWidget*(MainWindow&)>;

} // namespace

// Lets a std::function travel in a QVariant, which QTest's columns and QFETCH need. The macro
// specialises a global template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(WidgetOf)

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest runs this before each test function and again before each data row. SIM0 is the name
    // by which the tests below ask for the device and its journal.
    void init() { reset_world({ fast_system("SIM0") }); }

    void first_state()
    {
        // Declared before the window, so it is destroyed after it: the window is handed this
        // object and must not outlive it.
        RecordingPrompts prompts;
        MainWindow window(nullptr, make_images(3), prompts);

        QCOMPARE(window.windowTitle(), QStringLiteral("Ardley Controller"));
        QCOMPARE(window.tabs->count(), 3);
        QCOMPARE(window.tabs->tabText(0), QStringLiteral("Image Player"));
        QCOMPARE(window.tabs->tabText(1), QStringLiteral("Compensation"));
        QCOMPARE(window.tabs->tabText(2), QStringLiteral("About"));
        QCOMPARE(window.tab_page(1), window.comp_widget);
        QCOMPARE(window.tab_page(2), window.about_widget);

        // The combo shows the label made in make_images, with its group prefix; the image itself
        // is named without it, as in "G / img0" against "img0".
        QCOMPARE(items(window.cmb_images), QStringList({ "G / img0", "G / img1", "G / img2" }));
        QCOMPARE(window.cmb_images->currentIndex(), 0);
        QCOMPARE(window.lbl_dl->text(), QStringLiteral("Waiting to start download..."));
        QCOMPARE(window.pbar_dl->value(), 0);

        QCOMPARE(window.btn_play->text(), QStringLiteral("Play Selected"));
        QVERIFY(!window.btn_play->isEnabled());
        QCOMPARE(window.btn_stop->text(), QStringLiteral("Stop"));
        QVERIFY(!window.btn_stop->isEnabled());
        QCOMPARE(items(window.cmb_stop_style), QStringList({ "Graceful", "Immediate" }));
        QCOMPARE(window.cmb_stop_style->currentText(), QStringLiteral("Graceful"));
        QCOMPARE(window.chk_amp->text(), QStringLiteral("Amplifier Enable (default OFF)"));
        QVERIFY(!window.chk_amp->isChecked());

        QCOMPARE(items(window.cmb_clock_source), QStringList({ "Image file clock", "User defined", "External" }));
        QCOMPARE(window.cmb_clock_source->currentIndex(), 0);
        QVERIFY(!window.spn_user_clk_khz->isEnabled());
        // The spin box's text includes the suffix and the decimals, so this one comparison fixes
        // the default value, the precision and the unit.
        QCOMPARE(window.spn_user_clk_khz->text(), QStringLiteral("100.000 kHz"));
        QCOMPARE(window.spn_user_clk_khz->minimum(), 0.1);
        QCOMPARE(window.spn_user_clk_khz->maximum(), 5000.0);
        QCOMPARE(window.spn_user_clk_khz->singleStep(), 1.0);
        QVERIFY(!window.spn_ext_div->isEnabled());
        QCOMPARE(window.spn_ext_div->minimum(), 1);
        QCOMPARE(window.spn_ext_div->maximum(), 1024);
        QCOMPARE(window.spn_ext_div->value(), 1);
        QCOMPARE(items(window.cmb_trigger), QStringList({ "Continuous", "External gate" }));
        QCOMPARE(window.cmb_trigger->currentIndex(), 0);

        for (QSlider* slider : { window.sld_dds, window.sld_ch1, window.sld_ch2 }) {
            QCOMPARE(slider->orientation(), Qt::Horizontal);
            QCOMPARE(slider->minimum(), 0);
            QCOMPARE(slider->maximum(), 100);
            QCOMPARE(slider->value(), 50);
        }
        QCOMPARE(label_of(window.sld_dds), QStringLiteral("DDS Power (%): 50"));
        QCOMPARE(label_of(window.sld_ch1), QStringLiteral("CH1 Amplitude (%): 50"));
        QCOMPARE(label_of(window.sld_ch2), QStringLiteral("CH2 Amplitude (%): 50"));

        QVERIFY(window.log->isReadOnly());
        // The start-up download begins only once the event loop runs.
        QVERIFY(!window.log->toPlainText().contains(QStringLiteral("[Startup]")));
        QVERIFY(prompts.messages.isEmpty());
    }

    // Two sizes are needed: with one row alone, a constant maximum could pass.
    void progress_range_is_the_image_count_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one image") << 1;
        QTest::newRow("six images") << 6;
    }

    void progress_range_is_the_image_count()
    {
        QFETCH(int, count);
        RecordingPrompts prompts;
        MainWindow window(nullptr, make_images(count), prompts);
        QCOMPARE(window.pbar_dl->minimum(), 0);
        QCOMPARE(window.pbar_dl->maximum(), count);
        QCOMPARE(window.cmb_images->count(), count);
    }

    void slider_label_follows_the_value_data()
    {
        // A row stores how to reach the slider, not the slider: the window is created later, once
        // per row, in the test itself.
        QTest::addColumn<WidgetOf>("slider");
        QTest::addColumn<QString>("label");
        QTest::newRow("DDS") << WidgetOf([](MainWindow& w) { return w.sld_dds; }) << "DDS Power (%)";
        QTest::newRow("CH1") << WidgetOf([](MainWindow& w) { return w.sld_ch1; }) << "CH1 Amplitude (%)";
        QTest::newRow("CH2") << WidgetOf([](MainWindow& w) { return w.sld_ch2; }) << "CH2 Amplitude (%)";
    }

    void slider_label_follows_the_value()
    {
        QFETCH(WidgetOf, slider);
        QFETCH(QString, label);
        RecordingPrompts prompts;
        MainWindow window(nullptr, make_images(1), prompts);
        auto* target = qobject_cast<QSlider*>(slider(window));
        // A failed QVERIFY returns from the test, so a null target is not dereferenced below.
        QVERIFY(target);

        target->setValue(73);
        QCOMPARE(label_of(target), label + QStringLiteral(": 73"));
        // The two other sliders must keep their start value. With CH1 set to 73, the DDS and CH2
        // labels still have to end in ": 50", which catches a label wired to the wrong slider.
        for (QSlider* other : { window.sld_dds, window.sld_ch1, window.sld_ch2 })
            if (other != target)
                QVERIFY(label_of(other).endsWith(QStringLiteral(": 50")));
    }

    void clock_source_enables_its_field_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("user_clock");
        QTest::addColumn<bool>("ext_divide");
        QTest::newRow("user defined") << "User defined" << true << false;
        QTest::newRow("external") << "External" << false << true;
        QTest::newRow("back to the image's clock") << "Image file clock" << false << false;
    }

    void clock_source_enables_its_field()
    {
        QFETCH(QString, source);
        QFETCH(bool, user_clock);
        QFETCH(bool, ext_divide);
        RecordingPrompts prompts;
        MainWindow window(nullptr, make_images(1), prompts);
        // Going through External first makes the last row a real change: "Image file clock" is
        // already selected at the start, and choosing the current entry again would emit no change
        // signal. In the "external" row the second call changes nothing, and the state left by the
        // first is what gets checked.
        window.cmb_clock_source->setCurrentText(QStringLiteral("External"));
        window.cmb_clock_source->setCurrentText(source);
        QCOMPARE(window.spn_user_clk_khz->isEnabled(), user_clock);
        QCOMPARE(window.spn_ext_div->isEnabled(), ext_divide);
        // The enabled state is the only effect: nothing reaches the device.
        QVERIFY(journal_calls("SIM0").isEmpty());
    }

    void accessible_names_data()
    {
        QTest::addColumn<WidgetOf>("widget");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label"); // its row label, as a screen reader relates it; empty: none
        // Converts the literals to QString, the type of both text columns, so that the rows below
        // can be written as plain strings.
        const auto row = [](const char* tag, WidgetOf widget, const char* name, const char* label) {
            QTest::newRow(tag) << std::move(widget) << QString::fromUtf8(name) << QString::fromUtf8(label);
        };
        row(
            "play", [](MainWindow& w) { return w.btn_play; }, "Play Selected", "");
        row(
            "stop", [](MainWindow& w) { return w.btn_stop; }, "Stop", "");
        row(
            "amplifier", [](MainWindow& w) { return w.chk_amp; }, "Amplifier Enable (default OFF)", "");
        // A combo box is named by its visible text; its row label comes as a relation.
        row(
            "image", [](MainWindow& w) { return w.cmb_images; }, "G / img0", "Image:");
        row(
            "stop style", [](MainWindow& w) { return w.cmb_stop_style; }, "Graceful", "Stop style:");
        row(
            "clock source", [](MainWindow& w) { return w.cmb_clock_source; }, "Image file clock", "Clock source:");
        row(
            "trigger", [](MainWindow& w) { return w.cmb_trigger; }, "Continuous", "Trigger:");
        row(
            "user clock", [](MainWindow& w) { return w.spn_user_clk_khz; }, "User clock", "User clock:");
        row(
            "ext divide", [](MainWindow& w) { return w.spn_ext_div; }, "Ext divide", "Ext divide:");
        // For the sliders the two columns differ: the name leaves out the number, while the
        // related label is read with its current text, "DDS Power (%): 50" in a new window.
        row(
            "DDS", [](MainWindow& w) { return w.sld_dds; }, "DDS Power (%)", "DDS Power (%): 50");
        row(
            "CH1", [](MainWindow& w) { return w.sld_ch1; }, "CH1 Amplitude (%)", "CH1 Amplitude (%): 50");
        row(
            "CH2", [](MainWindow& w) { return w.sld_ch2; }, "CH2 Amplitude (%)", "CH2 Amplitude (%): 50");
    }

    void accessible_names()
    {
        QFETCH(WidgetOf, widget);
        QFETCH(QString, name);
        QFETCH(QString, label);
        RecordingPrompts prompts;
        MainWindow window(nullptr, make_images(1), prompts);
        // Qt's accessibility cache owns the interface, so the test does not delete it.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget(window));
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), name);

        QStringList labels;
        // Each relation is a pair of the related interface and the relation's kind; the argument
        // limits the list to labels. Their names are gathered first so that a failure can print
        // what was found.
        for (const auto& [other, relation] : iface->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        // The group box's title is a label relation as well.
        if (!label.isEmpty())
            QVERIFY2(labels.contains(label), qPrintable(labels.join(QStringLiteral(", "))));
    }

    void log_appends_plain_paragraphs()
    {
        RecordingPrompts prompts;
        MainWindow window(nullptr, make_images(1), prompts);
        // The empty string must survive as a paragraph of its own, and the tags and the ampersand
        // must appear as typed instead of being read as rich text.
        const QStringList lines { "[UI] first", "", "[DL] <b>not bold</b> & more", "[UI] last" };
        for (const QString& line : lines) {
            QTest::ignoreMessage(QtInfoMsg, qPrintable(line)); // also fails the test when not logged
            window._log(line);
        }
        const QStringList logged = log_lines(window.log); // after the trial mode's RF lines
        // Compares the tail alone, because building the window logs lines too. With two earlier
        // paragraphs the log holds six, and mid(6 - 4) starts at the first line appended here.
        QCOMPARE(logged.mid(logged.size() - lines.size()), lines);
    }

    void close_disconnects_data()
    {
        QTest::addColumn<bool>("trial");
        QTest::newRow("connected") << false;
        QTest::newRow("trial mode") << true;
    }

    void close_disconnects()
    {
        QFETCH(bool, trial);
        RecordingPrompts prompts;
        MainWindow window(trial ? trial_session() : connected_session(), make_images(1), prompts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Drops the calls made while connecting and building the window, so a Disconnect() found
        // below comes from the close.
        Feld::Sim::ClearJournal();

        QVERIFY(window.close());

        QVERIFY(!window.isVisible());
        QVERIFY(!Feld::Sim::Device("SIM0").Connected());
        // In both rows the device ends unconnected, but a Disconnect() call is expected for the
        // connected session alone: with trial true the journal must not contain it.
        QCOMPARE(journal_calls("SIM0").contains(QStringLiteral("Disconnect()")), !trial);
    }

    void close_survives_a_failing_disconnect()
    {
        RecordingPrompts prompts;
        MainWindow window(connected_session(), make_images(1), prompts);
        window.show();
        // Added after the window is built and shown, so that the error is met by the close. The
        // window must still accept the close, hide itself and show no message box.
        Feld::Sim::AddFault(raise_fault("Disconnect", "link already gone"));
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QVERIFY(prompts.messages.isEmpty());
        // This class has no cleanup slot, so the test removes its own fault before the next one
        // starts.
        Feld::Sim::ClearFaults();
    }
};

// Creates a QApplication, which widgets cannot be built without.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
