// SPDX-License-Identifier: GPL-3.0-or-later
// The LUT and project files of tests/data/reader_cases.json, which the ardley module's tests read
// too: what the device layer's readers give for each, and what the window makes of it (the
// Compensation tab's labels and curves, the image list).

#include "LutFiles.h"
#include "RecordingPrompts.h"
#include "SimWorld.h"
#include "device/FipImages.h"
#include "device/LoadedLut.h"
#include "device/ProjectRead.h"
#include "ui/CompensationWidget.h"
#include "ui/PlotCanvas.h"

#include <feld/Error.h>
#include <feld/Image.h>
#include <feld/sim/Simulator.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <exception>
#include <optional>
#include <vector>

namespace {

// A missing key or a value that is not an array gives an empty list, since toArray() falls back to
// an empty array. An item that is not a number becomes 0, which series_of() reads as the Global
// table.
QList<int> ints(const QJsonValue& value)
{
    QList<int> out;
    for (const QJsonValue& item : value.toArray())
        out << item.toInt();
    return out;
}

// Works like ints(): a missing list comes out empty, and an item that is not a string becomes an
// empty string.
QStringList strings(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& item : value.toArray())
        out << item.toString();
    return out;
}

// Turns a row's optional "fault" object into a simulator rule. A row without one passes an empty
// object and leaves the simulator alone.
void add_fault(const QJsonObject& fault)
{
    if (fault.isEmpty())
        return;
    Feld::Sim::FaultRule rule = raise_fault(
        fault[QLatin1String("op")].toString().toStdString(), fault[QLatin1String("text")].toString().toStdString());
    // Name and channel are set only when the row gives them. Without the check a missing channel
    // would read as 0 and tie the rule to channel 0.
    if (fault.contains(QLatin1String("name")))
        rule.name = fault[QLatin1String("name")].toString().toStdString();
    if (fault.contains(QLatin1String("channel")))
        rule.channel = fault[QLatin1String("channel")].toInt();
    Feld::Sim::AddFault(rule);
}

/// Channels whose table the LUT reader asked for, in call order.
QList<int> tried_channels()
{
    QList<int> channels;
    // A call journalled without a channel is kept as -1 rather than dropped, so it still shows up
    // in the comparison with the row's "tried" list.
    for (const Feld::Sim::JournalEntry& entry : Feld::Sim::Journal())
        if (entry.op == "CompensationTableImporter.RetrieveChannelLUT")
            channels << entry.channel.value_or(-1);
    return channels;
}

// The path differs from run to run because the files lie in a temporary directory, so the JSON
// writes {file} where a message names the file, and the real path is put in here.
QString expected_error(const QJsonObject& expect, const QString& path)
{
    return expect[QLatin1String("error")].toString().replace(QLatin1String("{file}"), path);
}

// Derives the expected graph names from the table keys, in the same order: [0] gives "Global", and
// [1, 3] gives "CH1", "CH3".
QStringList series_of(const QJsonObject& expect)
{
    QStringList series;
    for (const int key : ints(expect[QLatin1String("tables")]))
        series << (key == 0 ? QStringLiteral("Global") : QStringLiteral("CH%1").arg(key));
    return series;
}

// Names come in graph index order, so comparing them with series_of() checks the order of the
// curves as well as their number.
QStringList graph_names(const PlotCanvas* canvas)
{
    QStringList names;
    for (int i = 0; i < canvas->graphCount(); ++i)
        names << canvas->graph(i)->name();
    return names;
}

// Reduces the references to their display texts, which is the form the JSON's "labels" list has.
QStringList labels(const std::vector<FipImageRef>& images)
{
    QStringList result;
    for (const FipImageRef& image : images)
        result << image.display;
    return result;
}

} // namespace

// Each JSON row is checked twice: once against the reader function itself, and once against what
// is made of it for the window. Both tests of a pair take their rows from the same helper, so a
// new case in the JSON reaches both without a change here.
class TestReaderCases : public QObject {
    Q_OBJECT

private:
    // The rows share this directory and reuse the names case.lut and case.fip in it.
    QTemporaryDir _dir;
    // Filled by initTestCase(), which QTest runs before the _data functions that read it.
    QJsonObject _cases;

    // The column names and types must match the QFETCH lines of lut_read() and lut_shown(), and
    // the values of a row must be streamed in the order of the columns.
    void lut_rows()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QJsonObject>("expect");
        for (const QJsonValue& item : _cases[QLatin1String("luts")].toArray()) {
            const QJsonObject row = item.toObject();
            QTest::newRow(qPrintable(row[QLatin1String("name")].toString()))
                << strings(row[QLatin1String("lines")]) << row[QLatin1String("fault")].toObject()
                << row[QLatin1String("expect")].toObject();
        }
    }

    // Does for the project tests what lut_rows() does for the LUT tests. The groups stay raw JSON,
    // since save_project() takes them apart.
    void project_rows()
    {
        QTest::addColumn<QStringList>("free_images");
        QTest::addColumn<QJsonArray>("groups");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QJsonObject>("expect");
        for (const QJsonValue& item : _cases[QLatin1String("projects")].toArray()) {
            const QJsonObject row = item.toObject();
            QTest::newRow(qPrintable(row[QLatin1String("name")].toString()))
                << strings(row[QLatin1String("free")]) << row[QLatin1String("groups")].toArray()
                << row[QLatin1String("fault")].toObject() << row[QLatin1String("expect")].toObject();
        }
    }

    // Ends the last line with a newline too: "a", "b" is written as "a\nb\n". An empty list
    // therefore gives a file holding one newline, not an empty file.
    QString write_lut_lines(const QStringList& lines)
    {
        return write_text_file(_dir, QStringLiteral("case.lut"), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // Builds a real project file through the library, so that the readers work on what the library
    // itself saves.
    QString save_project(const QStringList& free_images, const QJsonArray& groups)
    {
        Feld::ImageProject project;
        for (const QString& name : free_images)
            project.FreeImageContainer().push_back(Feld::Image(name.toStdString()));
        for (const QJsonValue& item : groups) {
            // The first string names the group and the rest are its images: ["G", "a", "b"] is
            // group G with images a and b. value(0) yields an empty name for an empty array, where
            // [0] would be out of range.
            const QStringList names = strings(item);
            Feld::ImageGroup group(names.value(0).toStdString());
            for (qsizetype i = 1; i < names.size(); ++i)
                group.push_back(Feld::Image(names[i].toStdString()));
            project.ImageGroupContainer().push_back(group);
        }
        const QString path = _dir.filePath(QStringLiteral("case.fip"));
        project.Save(path.toStdString());
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // The macro must expand to a string literal, since QStringLiteral takes nothing else.
        QFile file(QStringLiteral(ARDLEY_READER_CASES));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QJsonParseError error;
        _cases = QJsonDocument::fromJson(file.readAll(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        // Both lists must have rows. A failure here ends the run before the test functions, so a
        // renamed key cannot pass as a run without cases.
        QVERIFY(!_cases[QLatin1String("luts")].toArray().isEmpty());
        QVERIFY(!_cases[QLatin1String("projects")].toArray().isEmpty());
    }
    void init() { reset_world({}); }
    // QTest calls this after a failed row too, so one row's fault does not reach the next.
    void cleanup() { Feld::Sim::ClearFaults(); }

    void lut_read_data() { lut_rows(); }

    void lut_read()
    {
        QFETCH(QStringList, lines);
        QFETCH(QJsonObject, fault);
        QFETCH(QJsonObject, expect);
        const QString path = write_lut_lines(lines);
        add_fault(fault);
        // Cleared just before the read, so that tried_channels() sees the calls of this read
        // alone.
        Feld::Sim::ClearJournal();

        std::optional<LoadedLut> lut;
        QString error;
        QString raised_by;
        // The exception type tells who refused the file: LutFileError counts as "program" and
        // Feld::Error as "library", matched below with the row's "raised_by".
        try {
            lut = read_lut_file(path.toStdString());
        } catch (const LutFileError& e) {
            error = QString::fromUtf8(e.what());
            raised_by = QStringLiteral("program");
        } catch (const Feld::Error& e) {
            error = QString::fromUtf8(e.what());
            raised_by = QStringLiteral("library");
        }

        // An error row ends here, so its "tried" list, if it has one, is not compared.
        if (expect.contains(QLatin1String("error"))) {
            QVERIFY2(!lut, "the file was read");
            QCOMPARE(error, expected_error(expect, path));
            QCOMPARE(raised_by, expect[QLatin1String("raised_by")].toString());
            return;
        }
        QVERIFY2(lut, qPrintable(error));
        QCOMPARE(lut->global, expect[QLatin1String("kind")].toString() == QLatin1String("global"));
        QCOMPARE(lut->channels, expect[QLatin1String("channels")].toInt());
        QCOMPARE(lut->lower_mhz, expect[QLatin1String("lower_mhz")].toDouble());
        QCOMPARE(lut->upper_mhz, expect[QLatin1String("upper_mhz")].toDouble());
        QCOMPARE(lut->points, std::size_t(expect[QLatin1String("points")].toInt()));
        QCOMPARE(QString::fromStdString(lut->description), expect[QLatin1String("description")].toString());
        // Keys are gathered in the container's own order and compared as a list, so the JSON has
        // to give "tables" in that order.
        QList<int> keys;
        for (const auto& [key, table] : lut->tables) {
            keys << key;
            QCOMPARE(table.size(), lut->points);
        }
        QCOMPARE(keys, ints(expect[QLatin1String("tables")]));
        // Checked apart from the keys, so that a channel that was asked for but has no table in
        // the result still counts.
        QCOMPARE(tried_channels(), ints(expect[QLatin1String("tried")]));
    }

    void lut_shown_data() { lut_rows(); }

    void lut_shown()
    {
        QFETCH(QStringList, lines);
        QFETCH(QJsonObject, fault);
        QFETCH(QJsonObject, expect);
        RecordingPrompts prompts;
        // The prompts are declared before the tab, so they outlive the tab that is handed them.
        CompensationWidget tab(nullptr, prompts);
        // This is the path the tab gets when load_lut() asks for a file, so no dialog opens.
        prompts.file_answer = write_lut_lines(lines);
        add_fault(fault);

        tab.load_lut();

        // After a failed load there must be exactly one error box, and the tab must still look
        // empty: no LUT, "Type: -" and no amplitude curves.
        if (expect.contains(QLatin1String("error"))) {
            QCOMPARE(prompts.messages.size(), 1);
            QCOMPARE(prompts.messages.front().title, QStringLiteral("Error"));
            QCOMPARE(prompts.messages.front().text, expected_error(expect, prompts.file_answer));
            QVERIFY(!tab.loaded_lut());
            QCOMPARE(tab.lbl_kind->text(), QStringLiteral("Type: -"));
            QCOMPARE(plot_canvas(tab.amp_canvas)->graphCount(), 0);
            return;
        }
        // value(0) gives an empty message for an empty list, so building the failure text needs no
        // element.
        QVERIFY2(prompts.messages.isEmpty(), qPrintable(prompts.messages.value(0).text));
        const bool global = expect[QLatin1String("kind")].toString() == QLatin1String("global");
        const int channels = expect[QLatin1String("channels")].toInt();
        QCOMPARE(tab.is_global_lut(), global);
        QCOMPARE(tab.channel_count(), channels);
        QCOMPARE(tab.lbl_kind->text(),
            global ? QStringLiteral("Type: Global LUT")
                   : QStringLiteral("Type: Per-channel LUT (%1 channel(s))").arg(channels));
        // Three decimals are fixed: 80 and 120.5 read "Range: 80.000 to 120.500 MHz".
        QCOMPARE(tab.lbl_range->text(),
            QStringLiteral("Range: %1 to %2 MHz")
                .arg(expect[QLatin1String("lower_mhz")].toDouble(), 0, 'f', 3)
                .arg(expect[QLatin1String("upper_mhz")].toDouble(), 0, 'f', 3));
        QCOMPARE(tab.lbl_points->text(), QStringLiteral("Points: %1").arg(expect[QLatin1String("points")].toInt()));
        QCOMPARE(graph_names(plot_canvas(tab.amp_canvas)), series_of(expect));
        QCOMPARE(graph_names(plot_canvas(tab.phase_canvas)), series_of(expect));
    }

    void project_read_data() { project_rows(); }

    void project_read()
    {
        QFETCH(QStringList, free_images);
        QFETCH(QJsonArray, groups);
        QFETCH(QJsonObject, fault);
        QFETCH(QJsonObject, expect);
        const QString path = save_project(free_images, groups);
        // Added after the save, so the fault is in place for the read and not while the file is
        // written.
        add_fault(fault);

        std::optional<ProjectRead> read;
        QString error;
        try {
            read = read_image_project(path.toStdString());
        } catch (const Feld::Error& e) {
            error = QString::fromUtf8(e.what());
        }

        if (expect.contains(QLatin1String("error"))) {
            QVERIFY2(!read, "the project was read");
            QCOMPARE(error, expected_error(expect, path));
            return;
        }
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(labels(read->image_list()), strings(expect[QLatin1String("labels")]));
        // A read that broke off among the free images still counts as read: "free_read" is how
        // many were kept, and free_images_error says why it stopped.
        QCOMPARE(read->free_images.size(), std::size_t(expect[QLatin1String("free_read")].toInt()));
        // The row must spell out null when no error is expected. A missing key gives an undefined
        // value, for which isNull() is false, and the next check would then demand an error.
        const QJsonValue cut = expect[QLatin1String("free_images_error")];
        QCOMPARE(read->free_images_error.has_value(), !cut.isNull());
        if (read->free_images_error)
            QCOMPARE(QString::fromStdString(*read->free_images_error), cut.toString());
    }

    void project_listed_data() { project_rows(); }

    void project_listed()
    {
        QFETCH(QStringList, free_images);
        QFETCH(QJsonArray, groups);
        QFETCH(QJsonObject, fault);
        QFETCH(QJsonObject, expect);
        const QString path = save_project(free_images, groups);
        add_fault(fault);

        // Success and failure are judged inside the try block. A failed QVERIFY2 returns from the
        // function, so an unexpected listing does not go on to compare labels.
        try {
            const QStringList listed = labels(load_fip_images(path));
            QVERIFY2(!expect.contains(QLatin1String("error")), "the project was listed");
            QCOMPARE(listed, strings(expect[QLatin1String("labels")]));
        } catch (const std::exception& e) {
            // An exception in a row that expects none fails here, with the exception's own text as
            // the reason.
            QVERIFY2(expect.contains(QLatin1String("error")), e.what());
            QCOMPARE(QString::fromUtf8(e.what()), expected_error(expect, path));
        }
    }
};

// QTEST_MAIN creates the QApplication that the widget of lut_shown() needs.
QTEST_MAIN(TestReaderCases)
#include "tst_readercases.moc"
