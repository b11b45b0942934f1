// SPDX-License-Identifier: GPL-3.0-or-later
// The About tab on simulated systems: which version rows it shows, what each row reads, how a value
// that cannot be read shows, and that its values can be selected and wrap.

#include "SessionRig.h"
#include "SimWorld.h"
#include "ui/AboutWidget.h"

#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QList>
#include <QStringList>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// Reaches the version rule directly, for version texts the simulator cannot produce.
class AboutProbe : public AboutWidget {
public:
    using AboutWidget::_show_versions;
    using AboutWidget::AboutWidget;
};

// Searches all descendants of `about`, not just its direct children, and takes the first box whose
// title matches exactly. A title that matches nothing gives null, which form_rows() and
// visible_rows() dereference unchecked, so callers must pass a title that the tab really has.
QGroupBox* box(const QWidget& about, const QString& title)
{
    for (QGroupBox* group : about.findChildren<QGroupBox*>())
        if (group->title() == title)
            return group;
    return nullptr;
}

// One row of a form as its two labels. The pointers are borrowed from the tab and last only as
// long as it does; either is null when the cell holds a widget that is not a QLabel.
struct FormRow {
    QLabel* caption;
    QLabel* value;
};

// Lists the rows in layout order, hidden ones included, because the form keeps its items when
// their widgets are hidden. A box without a form layout gives an empty list. Each row must have
// both a caption and a field item, as both are dereferenced before the cast.
QList<FormRow> form_rows(const QGroupBox* group)
{
    QList<FormRow> rows;
    auto* form = qobject_cast<QFormLayout*>(group->layout());
    if (!form)
        return rows;
    for (int row = 0; row < form->rowCount(); ++row) {
        auto* caption = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        auto* value = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        rows.append(FormRow { caption, value });
    }
    return rows;
}

// "caption value" of every row of the box that an operator sees, in order.
QStringList visible_rows(const QWidget& about, const QString& title)
{
    QStringList lines;
    const QGroupBox* group = box(about, title);
    // isVisibleTo() asks whether the caption would show if the box did. rows() never shows the
    // tab, so plain isVisible() would be false for every row and the list would stay empty.
    for (const FormRow& row : form_rows(group))
        if (row.caption->isVisibleTo(group))
            lines << row.caption->text() + QLatin1Char(' ') + row.value->text();
    return lines;
}

// Builds a system on which only the two firmware versions vary. The port, controller model and
// description are fixed here because the `identity` rows in rows_data() spell them out; change
// them in both places.
Feld::Sim::SystemSpec system_with(Feld::FWVersion controller, Feld::FWVersion synthesiser)
{
    Feld::Sim::SystemSpec system = fast_system("SIM0");
    system.ctlr_model = "Feld CTL-4";
    system.ctlr_description = "Bench controller";
    system.ctlr_version = controller;
    system.synth_model = "Feld DDS-4";
    system.synth_description = "Bench synthesiser";
    system.synth_version = synthesiser;
    return system;
}

using Faults = QList<Feld::Sim::FaultRule>;

} // namespace

// Test data columns travel through QVariant, so their types must be known metatypes. Declaring the
// fault rule also covers `Faults`, since Qt handles a QList of a declared type by itself.
Q_DECLARE_METATYPE(Feld::Sim::SystemSpec)
Q_DECLARE_METATYPE(Feld::Sim::FaultRule)

class TestAbout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after each test function and each data row, also after a failed one. Fault
    // rules belong to the simulator, not to a session, so without this they would outlive the row
    // that added them.
    void cleanup() { Feld::Sim::ClearFaults(); }

    // Checks the structure without a session: order of boxes, order of rows, and which member
    // label stands beside which caption. Visibility plays no part here; rows() covers that.
    void layout()
    {
        reset_world({ fast_system("SIM0") });
        AboutWidget about(nullptr);

        const QList<QGroupBox*> boxes = about.findChildren<QGroupBox*>();
        QCOMPARE(boxes.size(), 3);
        auto* column = qobject_cast<QVBoxLayout*>(about.layout());
        QVERIFY(column);
        // Three boxes and the closing stretch. The stretch takes the spare height, so the boxes
        // stay together at the top.
        QCOMPARE(column->count(), 4);
        QCOMPARE(column->itemAt(0)->widget(), box(about, QStringLiteral("Device Versions")));
        QCOMPARE(column->itemAt(1)->widget(), box(about, QStringLiteral("SDK Information")));
        // The program's own version sits below the library's, above the stretch.
        QCOMPARE(column->itemAt(2)->widget(), box(about, QStringLiteral("Program Information")));
        QVERIFY(column->itemAt(3)->spacerItem());
        QCOMPARE(column->stretch(3), 1);

        QStringList captions;
        QList<QLabel*> values;
        for (const QString& title : { QStringLiteral("Device Versions"), QStringLiteral("SDK Information"),
                 QStringLiteral("Program Information") })
            for (const FormRow& row : form_rows(box(about, title))) {
                captions << row.caption->text();
                values << row.value;
            }
        // All eight captions are expected although the version rows are alternatives: "Device
        // version:" and the two "FW version:" rows all exist in the form, and the version rule
        // only shows or hides them.
        QCOMPARE(captions,
            QStringList({ "Connection:", "Device model:", "Device description:", "Device version:",
                "Controller FW version:", "Synth FW version:", "SDK version:", "Program version:" }));
        // Compares pointers, not texts, so each public label must be the very widget beside its
        // caption. The order has to match the caption list above, for example `lbl_device_fw`
        // fourth, next to "Device version:".
        QCOMPARE(values,
            QList<QLabel*>({ about.lbl_conn, about.lbl_device_model, about.lbl_device_desc, about.lbl_device_fw,
                about.lbl_ctrl_fw, about.lbl_synth_fw, about.lbl_sdk_ver, about.lbl_program_ver }));
        for (QLabel* value : values) {
            QVERIFY(value->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
            QVERIFY(value->wordWrap());
        }
    }

    // Each row gives a world, the faults added after connecting, optional texts for the version
    // rule, and the complete list of visible rows expected in "Device Versions".
    void rows_data()
    {
        QTest::addColumn<bool>("trial");
        QTest::addColumn<Feld::Sim::SystemSpec>("system");
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QStringList>("version_texts"); // given to the version rule directly; empty: none
        QTest::addColumn<QStringList>("rows");

        // The fourth part is the build number. With 0 the expected text is plain "2.7.1", with 318
        // it is "2.7.1 (build 318)".
        const Feld::FWVersion v271 { 2, 7, 1, 0 };
        const Feld::Sim::SystemSpec equal = system_with(v271, v271);
        const QStringList identity { "Connection: SIM0", "Device model: Feld CTL-4",
            "Device description: Bench controller" };

        // Equal version texts collapse into the single "Device version" row; the next rows show
        // that a difference brings up the controller and synthesiser rows instead.
        QTest::newRow("equal versions") << false << equal << Faults {} << QStringList {}
                                        << identity + QStringList { "Device version: 2.7.1" };
        QTest::newRow("different versions")
            << false << system_with(v271, { 2, 6, 4, 0 }) << Faults {} << QStringList {}
            << identity + QStringList { "Controller FW version: 2.7.1", "Synth FW version: 2.6.4" };
        // The release numbers agree and only the build differs, which is enough to keep two rows.
        QTest::newRow("different build numbers")
            << false << system_with(v271, { 2, 7, 1, 318 }) << Faults {} << QStringList {}
            << identity + QStringList { "Controller FW version: 2.7.1", "Synth FW version: 2.7.1 (build 318)" };
        // An unreadable version shows as "-". It differs from "2.7.1", so both rows appear and the
        // readable one is not lost.
        QTest::newRow("synthesiser version unreadable")
            << false << equal << Faults { raise_fault("FeldSynthesiser.GetVersion", "no answer") } << QStringList {}
            << identity + QStringList { "Controller FW version: 2.7.1", "Synth FW version: -" };
        // The one "Ctlr" fault blanks the model, the description and the controller version
        // together, while "ConnPort" blanks only the connection. The synthesiser is read
        // separately and still shows its version.
        QTest::newRow("controller and port unreadable")
            << false << equal << Faults { raise_fault("Ctlr", "controller gone"), raise_fault("ConnPort", "port gone") }
            << QStringList {}
            << QStringList { "Connection: -", "Device model: -", "Device description: -", "Controller FW version: -",
                   "Synth FW version: 2.7.1" };
        // A description that was read but is empty shows the same "-" as one that could not be
        // read, so the row never looks blank.
        Feld::Sim::SystemSpec undescribed = equal;
        undescribed.ctlr_description.clear();
        QTest::newRow("empty description") << false << undescribed << Faults {} << QStringList {}
                                           << QStringList { "Connection: SIM0", "Device model: Feld CTL-4",
                                                  "Device description: -", "Device version: 2.7.1" };
        // Nothing can be read in trial mode, so both versions are "-". They count as equal and
        // give one "Device version: -" row, not two.
        QTest::newRow("trial mode") << true << equal << Faults {} << QStringList {}
                                    << QStringList { "Connection: -", "Device model: -", "Device description: -",
                                           "Device version: -" };
        // The two texts go to the version rule as controller, then synthesiser. The comparison is
        // exact, so "rc1" and "RC1" are different versions.
        QTest::newRow("versions differ only in case")
            << false << equal << Faults {} << QStringList { "2.7.1-rc1", "2.7.1-RC1" }
            << identity + QStringList { "Controller FW version: 2.7.1-rc1", "Synth FW version: 2.7.1-RC1" };
        QTest::newRow("versions differ only in white space")
            << false << equal << Faults {} << QStringList { "2.7.1 (build 3)", "2.7.1  (build 3)" }
            << identity
                + QStringList { "Controller FW version: 2.7.1 (build 3)", "Synth FW version: 2.7.1  (build 3)" };
        // The tab is built with 2.7.1 and 2.6.4 and so starts with two rows; the equal texts then
        // have to hide both and bring the single row back. This catches a rule that only ever
        // switches one way.
        QTest::newRow("versions equal after differing")
            << false << system_with(v271, { 2, 6, 4, 0 }) << Faults {} << QStringList { "3.0.0", "3.0.0" }
            << identity + QStringList { "Device version: 3.0.0" };
    }

    // The order matters: the world is reset, the session connects, and only then are the faults
    // added, so they strike what the tab reads and not the connecting. The tab comes last because
    // it reads its values while being constructed.
    void rows()
    {
        QFETCH(bool, trial);
        QFETCH(Feld::Sim::SystemSpec, system);
        QFETCH(Faults, faults);
        QFETCH(QStringList, version_texts);
        QFETCH(QStringList, rows);
        reset_world({ system });
        const auto session = trial ? trial_session() : connected_session();
        for (const Feld::Sim::FaultRule& rule : faults)
            Feld::Sim::AddFault(rule);

        AboutProbe about(session);
        // Replaces the versions read from the simulator; the other rows keep what the constructor
        // found.
        if (!version_texts.isEmpty())
            about._show_versions(version_texts.at(0), version_texts.at(1));

        QCOMPARE(visible_rows(about, QStringLiteral("Device Versions")), rows);
        const QGroupBox* versions = box(about, QStringLiteral("Device Versions"));
        // visible_rows() looks only at captions, so this catches a value left showing beside a
        // hidden caption, or the reverse.
        for (const FormRow& row : form_rows(versions))
            QCOMPARE(row.value->isVisibleTo(versions), row.caption->isVisibleTo(versions));
        // The library's own version needs no device.
        QCOMPARE(visible_rows(about, QStringLiteral("SDK Information")),
            QStringList { QStringLiteral("SDK version: ") + QString::fromStdString(Feld::LibVersion::GetVersion()) });
        // The comparison above would also pass if the library itself reported "-"; this rules that
        // out.
        QVERIFY(about.lbl_sdk_ver->text() != QStringLiteral("-"));
        // The program's version needs no device either; it is the project's version in CMake.
        QCOMPARE(visible_rows(about, QStringLiteral("Program Information")),
            QStringList { QStringLiteral("Program version: " ARDLEY_PROJECT_VERSION) });
    }

    // The session wraps a scanned system that was neither connected nor given controls, and the
    // description is expected to show all the same.
    void long_description_wraps_and_can_be_copied()
    {
        Feld::Sim::SystemSpec system = fast_system("SIM0");
        // Eight copies of 41 characters make 328, far more than fits on one line of a window 300
        // pixels wide. The text ends in a space, which the label must keep for the comparison to
        // hold.
        system.ctlr_description = QStringLiteral("Bench controller with a long description ").repeated(8).toStdString();
        reset_world({ system });
        AboutWidget about(std::make_shared<DeviceSession>(Feld::ConnectionList().Scan().at(0)));
        about.resize(300, 400);
        about.show();
        // Label sizes are settled only once the window is laid out and shown, so the width and
        // height checks have to wait for this.
        QVERIFY(QTest::qWaitForWindowExposed(&about));

        QLabel* desc = about.lbl_device_desc;
        QCOMPARE(desc->text().toStdString(), system.ctlr_description);
        QVERIFY(desc->width() < about.width());
        QVERIFY2(desc->height() > 3 * desc->fontMetrics().height(), "the description should take several lines");

        // Selects the first five characters, "Bench", standing in for the operator's mouse
        // selection.
        desc->setSelection(0, 5);
        QCOMPARE(desc->selectedText(), QStringLiteral("Bench"));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
