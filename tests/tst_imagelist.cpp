// SPDX-License-Identifier: GPL-3.0-or-later
// The project's image list (labels and order, the silent end of the free images, failures that
// reach the caller) and the device image table map (order, replacement, empty names).

#include "SimWorld.h"
#include "device/DeviceHandles.h"
#include "device/FipImages.h"
#include "device/ImageTableMap.h"

#include <feld/Image.h>
#include <feld/System.h>
#include <feld/sim/Simulator.h>

#include <QDir>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>

namespace {

// A group as a list: its name first, then its images' names.
using GroupSpec = QStringList;

// Writes a real project file for the loader to read. The file lives in the caller's QTemporaryDir,
// which deletes it when it goes out of scope, so dir must outlive every use of the returned path.
QString save_project(const QTemporaryDir& dir, const QStringList& free_images, const QList<GroupSpec>& groups)
{
    Feld::ImageProject project;
    for (const QString& name : free_images)
        project.FreeImageContainer().push_back(Feld::Image(name.toStdString()));
    for (const GroupSpec& group_spec : groups) {
        Feld::ImageGroup group(group_spec.value(0).toStdString());
        // Starts at 1 because slot 0 is the group's name: { "G", "r" } gives group G with one
        // image, and { "Empty" } a group with none.
        for (qsizetype i = 1; i < group_spec.size(); ++i)
            group.push_back(Feld::Image(group_spec[i].toStdString()));
        project.ImageGroupContainer().push_back(group);
    }
    const QString path = dir.filePath(QStringLiteral("project.fip"));
    project.Save(path.toStdString());
    return path;
}

// Keeps order and duplicates, so one comparison checks both.
QStringList labels(const std::vector<FipImageRef>& images)
{
    QStringList result;
    for (const FipImageRef& image : images)
        result << image.display;
    return result;
}

} // namespace

// Each test builds its input through the library or the simulator, calls load_fip_images() or
// build_image_table_map() once on it, and compares the result or the exception's text. Most are
// table-driven: the _data slot supplies the rows, and the slot of the same name runs once for
// each.
class TestImageList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every data row as well, so no row sees the devices of the one before.
    void init() { reset_world({ fast_system("SIM0") }); }
    // Runs even when a row has failed half-way, so its fault cannot reach the next row.
    void cleanup() { Feld::Sim::ClearFaults(); }

    void image_list_data()
    {
        QTest::addColumn<QStringList>("free_images");
        QTest::addColumn<QList<GroupSpec>>("groups");
        QTest::addColumn<QString>("fault_op"); // empty: no fault
        QTest::addColumn<QString>("fault_name"); // selects the image or group; empty: all
        QTest::addColumn<QStringList>("expected"); // the labels, when the list is returned
        QTest::addColumn<QString>("expected_error"); // the failure's text, when it is not

        const QList<GroupSpec> g_r { { "G", "r" } };
        QTest::newRow("free images, then a group") << QStringList { "p", "q" } << g_r << ""
                                                   << "" //
                                                   << QStringList { "FREE / p", "FREE / q", "G / r" } << "";
        QTest::newRow("groups only, group by group")
            << QStringList {} << QList<GroupSpec> { { "A", "x", "y" }, { "B", "z" } } << ""
            << "" << QStringList { "A / x", "A / y", "B / z" } << "";
        // A label comes from an image, so a group gives no line of its own.
        QTest::newRow("a group without images shows nowhere")
            << QStringList { "p" } << QList<GroupSpec> { { "Empty" }, { "B", "z" } } << ""
            << "" << QStringList { "FREE / p", "B / z" } << "";
        QTest::newRow("no images at all") << QStringList {} << QList<GroupSpec> { { "Empty" } } << ""
                                          << "" << QStringList {} << "";
        QTest::newRow("empty image name keeps the separator")
            << QStringList {} << QList<GroupSpec> { { "G", "" } } << ""
            << "" << QStringList { "G / " } << "";
        // Labels are not unique keys: both images stay in the list, unlike equal names in the
        // device table map.
        QTest::newRow("equal names give equal labels") << QStringList {} << QList<GroupSpec> { { "G", "r", "r" } } << ""
                                                       << "" << QStringList { "G / r", "G / r" } << "";

        // The fault hits only "q". "p" is already listed and stays, "s" is readable but lost
        // because reading stops at "q", and group G is still read. No error reaches the caller.
        QTest::newRow("unreadable free image ends the free list silently")
            << QStringList { "p", "q", "s" } << g_r << "Image.Name"
            << "q" << QStringList { "FREE / p", "G / r" } << "";
        QTest::newRow("unreadable free container leaves the groups")
            << QStringList { "p" } << g_r << "ImageProject.FreeImageContainer"
            << "" << QStringList { "G / r" } << "";
        // The free image "p" could be read, yet the caller gets the exception and no partial list.
        QTest::newRow("unreadable group name fails the list") << QStringList { "p" } << g_r << "ImageGroup.Name"
                                                              << "G" << QStringList {} << "injected read fault";
        // The same failing call as in the free image row, but on an image inside a group, where it
        // is passed on and not swallowed.
        QTest::newRow("unreadable group image fails the list") << QStringList { "p" } << g_r << "Image.Name"
                                                               << "r" << QStringList {} << "injected read fault";
        QTest::newRow("unreadable group list fails the list") << QStringList { "p" } << g_r << "ImageGroupList.size"
                                                              << "" << QStringList {} << "injected read fault";
    }

    void image_list()
    {
        QFETCH(QStringList, free_images);
        QFETCH(QList<GroupSpec>, groups);
        QFETCH(QString, fault_op);
        QFETCH(QString, fault_name);
        QFETCH(QStringList, expected);
        QFETCH(QString, expected_error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Saved before the fault is set, so that only the load can meet it.
        const QString path = save_project(dir, free_images, groups);
        if (!fault_op.isEmpty()) {
            Feld::Sim::FaultRule rule = raise_fault(fault_op.toStdString(), "injected read fault");
            // Narrows the fault to the one image or group with this name; without it the rule
            // applies to every call of the operation.
            if (!fault_name.isEmpty())
                rule.name = fault_name.toStdString();
            Feld::Sim::AddFault(rule);
        }

        // An optional, so that a failure with an empty text still differs from no failure.
        std::optional<QString> error;
        std::vector<FipImageRef> images;
        try {
            images = load_fip_images(path);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }

        if (expected_error.isEmpty()) {
            QVERIFY2(!error, qPrintable(error.value_or(QString())));
            QCOMPARE(labels(images), expected);
        } else {
            QVERIFY2(error, "the failure did not reach the caller");
            QCOMPARE(*error, expected_error);
        }
    }

    // The names are read after load_fip_images() has returned, so each record must keep its image
    // usable by itself. The size is checked first because the indexing below relies on it.
    void records_outlive_the_project()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto images = load_fip_images(save_project(dir, { "p" }, { { "G", "r" } }));
        QCOMPARE(images.size(), std::size_t(2));
        QCOMPARE(images[0].image_obj.Name(), std::string("p"));
        QCOMPARE(images[1].image_obj.Name(), std::string("r"));
    }

    // The expected text comes from opening the same missing path with the library itself, so the
    // test holds whatever the library's wording is. It shows that the loader passes the text on
    // unchanged.
    void unreadable_file_fails_with_the_library_text()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("missing.fip"));
        QString library_text;
        try {
            Feld::ImageProject project(path.toStdString());
        } catch (const std::exception& e) {
            library_text = QString::fromUtf8(e.what());
        }
        // Makes sure the library did fail, or there would be no text to compare with.
        QVERIFY(!library_text.isEmpty());
        try {
            load_fip_images(path);
            QFAIL("an unreadable file gave a list");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), library_text);
        }
    }

    void table_map_data()
    {
        QTest::addColumn<QStringList>("table"); // entry names, by index
        QTest::addColumn<QStringList>("keys"); // the map's keys, in iteration order
        QTest::addColumn<QList<int>>("indices"); // table index of the entry each key holds

        // The key "a" is placed by entry 0 and then takes over entry 2, while "b" keeps entry 1.
        // Iteration therefore gives a, b with indices 2, 1.
        QTest::newRow("a later entry replaces, the name keeps its place")
            << QStringList { "a", "b", "a" } << QStringList { "a", "b" } << QList<int> { 2, 1 };
        // Deliberately not alphabetical: a map sorted by key would give a, b, c and fail here.
        QTest::newRow("distinct names in table order")
            << QStringList { "c", "a", "b" } << QStringList { "c", "a", "b" } << QList<int> { 0, 1, 2 };
        // Skipped entries still count in the table's numbering, so "x" is at index 1, not 0.
        QTest::newRow("empty names are skipped")
            << QStringList { "", "x", "" } << QStringList { "x" } << QList<int> { 1 };
        QTest::newRow("only empty names") << QStringList { "", "" } << QStringList {} << QList<int> {};
        QTest::newRow("empty table") << QStringList {} << QStringList {} << QList<int> {};
    }

    void table_map()
    {
        QFETCH(QStringList, table);
        QFETCH(QStringList, keys);
        QFETCH(QList<int>, indices);

        Feld::Sim::SystemSpec setup = fast_system("SIM0");
        for (const QString& name : table)
            setup.image_table.push_back({ name.toStdString(), 4, 4 });
        // Replaces the world made by init(); the table has to be complete in setup before this
        // call.
        reset_world({ setup });
        const auto systems = Feld::ConnectionList().Scan();
        QCOMPARE(systems.size(), std::size_t(1));
        systems[0]->Connect();
        const auto device_table = Feld::Sim::Device("SIM0").ImageTable();
        // Guards the indexing of device_table further down.
        QCOMPARE(device_table.size(), std::size_t(table.size()));

        const ImageTableMap map = build_image_table_map(systems[0]);

        QStringList got_keys;
        QList<int> got_handles;
        // Handles are compared because names cannot tell two entries called "a" apart.
        for (const auto& [name, entry] : map) {
            got_keys << QString::fromStdString(name);
            got_handles << entry.Handle();
        }
        QList<int> expected_handles;
        for (int index : indices)
            expected_handles << device_table[std::size_t(index)].Handle();
        QCOMPARE(got_keys, keys);
        QCOMPARE(got_handles, expected_handles);
        // Lookup by key is checked as well as iteration, since the map has to agree with itself in
        // both.
        for (const QString& key : keys)
            QVERIFY(map.contains(key.toStdString()));
        QVERIFY(!map.contains("not in the table"));
    }

    void table_map_failures_data()
    {
        QTest::addColumn<QString>("fault_op");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("expected_error");

        QTest::newRow("table read fails") << "ImageTableViewer" << true << "injected table fault";
        // Here the table can be read and a single entry's name fails; that too ends the whole
        // build, where an empty name would only be skipped.
        QTest::newRow("entry name unreadable") << "ImageTableEntry.Name" << true << "injected table fault";
        // No fault is set: the system pointer stays null, and that alone must give this text.
        QTest::newRow("trial mode") << "" << false << "No device connected (trial mode).";
    }

    void table_map_failures()
    {
        QFETCH(QString, fault_op);
        QFETCH(bool, connected);
        QFETCH(QString, expected_error);

        Feld::Sim::SystemSpec setup = fast_system("SIM0");
        setup.image_table.push_back({ "a", 4, 4 });
        reset_world({ setup });
        std::shared_ptr<Feld::FeldSystem> system;
        if (connected) {
            system = Feld::ConnectionList().Scan().at(0);
            system->Connect();
        }
        // Set after Scan() and Connect(), so the fault is there only for the map build.
        if (!fault_op.isEmpty())
            Feld::Sim::AddFault(raise_fault(fault_op.toStdString(), "injected table fault"));

        try {
            build_image_table_map(system);
            QFAIL("the failure did not reach the caller");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), expected_error);
        }
    }
};

QTEST_GUILESS_MAIN(TestImageList)
#include "tst_imagelist.moc"
