// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PlotModule.h"

#include "device/WholeFile.h"
#include "ui/LogCategories.h"
#include "ui/Prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLibrary>

#include <utility>

namespace {

// Where a plot area would be: says why there is none. Everything drawn into it is dropped.
class UnavailablePlot final : public QLabel, public PlotArea {
public:
    // The two-argument arg() fills both places in one pass, so a title that itself contains "%1"
    // or "%2" is shown as it stands.
    UnavailablePlot(const QString& title, const QString& message, QWidget* parent)
        : QLabel(QStringLiteral("%1\n\n%2").arg(title, message), parent)
    {
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setFrameShape(QFrame::StyledPanel);
        // The reason may hold long paths: it is cut rather than widening the window.
        setMinimumWidth(1);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    QWidget* widget() override { return this; }
    void clear_plot(const QString&) override { }
    void set_readout(std::function<QString(double)>) override { }
    void add_curve(const QString&, int, std::shared_ptr<const CurveData>) override { }
    void plot_series(const QString&, const QString&, const QString&, const PlotSeries&) override { }
    void fit_to_data() override { }
    void request_redraw() override { update(); }
    // Zero curves agrees with the null, empty and nullopt answers below, so a caller looping up to
    // graph_count() never asks for a curve here.
    int graph_count() const override { return 0; }
    QString curve_name(int) const override { return {}; }
    const CurveData* curve_data(int) const override { return nullptr; }
    std::optional<std::size_t> nearest_index(int, double) const override { return std::nullopt; }
};

class PromptsPlotHost final : public PlotHost {
public:
    explicit PromptsPlotHost(Prompts& prompts)
        : _prompts(prompts)
    {
    }
    QString save_file_name(QWidget* parent, const QString& caption, const QString& filter) override
    {
        return _prompts.save_file_name(parent, caption, QString(), filter);
    }
    QString write_whole(const QString& path, const QByteArray& data) override
    {
        return WholeFile::write_whole(path, data);
    }
    void critical(QWidget* parent, const QString& title, const QString& text, const QString& informative) override
    {
        _prompts.critical(parent, title, text, informative);
    }

private:
    // Held by reference: the Prompts must outlive every plot area that shares this host.
    Prompts& _prompts;
};

// The outcome of the search, kept for the whole process. After a search either `make` and `file`
// are set and `error` is empty, or `make` is null and `error` holds the reason.
struct Module {
    bool looked = false;
    QString only; // the one file tests name, else empty
    MakePlotArea make = nullptr;
    QString file;
    QString error;
};

Module& module()
{
    static Module state;
    return state;
}

// Tries the files in order and stops at the first that both loads and has the factory symbol. A
// file that loads without the symbol counts as a failure, and the next one is tried.
void load(Module& m)
{
    const QStringList files = m.only.isEmpty() ? PlotModule::candidates() : QStringList { m.only };
    QStringList present;
    for (const QString& file : files)
        if (QFileInfo::exists(file))
            present << file;
    // With none there, the loader's own words for the last place name where it should be.
    if (present.isEmpty())
        present << files.last();
    for (const QString& file : std::as_const(present)) {
        // Never unloaded: the areas' code is the module's.
        QLibrary library(file);
        QString error;
        // The local QLibrary's destructor does not unload the file, so the resolved function stays
        // valid after this loop.
        if (library.load()) {
            if (const auto make = reinterpret_cast<MakePlotArea>(library.resolve(kMakePlotAreaSymbol))) {
                m.make = make;
                m.file = file;
                m.error.clear();
                qCDebug(lcPlots).noquote() << "Plotting module loaded from" << file;
                return;
            }
            // (the loader's words for this are lost on the way)
            error = QStringLiteral("Cannot resolve symbol \"%1\" in %2").arg(QLatin1String(kMakePlotAreaSymbol), file);
        } else {
            error = library.errorString();
        }
        // The first failure is kept: if the first file fails with A and the second with B, A is
        // reported. If the second loads instead, A is cleared above.
        if (m.error.isEmpty())
            m.error = error;
    }
    qCWarning(lcPlots).noquote() << "Plots are not available:" << m.error;
}

} // namespace

PlotArea* PlotModule::make_area(const QString& title, QWidget* parent, Prompts* prompts)
{
    Module& m = module();
    if (!m.looked) {
        // Set whatever load() finds, so a failure is remembered too and later areas show the same
        // reason without searching again.
        m.looked = true;
        load(m);
    }
    // Without prompts the area gets a null host, and so offers no saving.
    if (m.make)
        return m.make(title, parent, prompts ? prompts_plot_host(*prompts) : nullptr);
    return new UnavailablePlot(title, QStringLiteral("Plots are not available: %1").arg(m.error), parent);
}

// In order of preference: beside the program, then the installed directory taken relative to the
// program's. load() relies on the list not being empty.
QStringList PlotModule::candidates()
{
    const QDir program(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral(ARDLEY_PLOTS_FILE);
    return { program.absoluteFilePath(name),
        QDir::cleanPath(program.absoluteFilePath(QStringLiteral(ARDLEY_PLOTS_INSTALLED_DIR "/") + name)) };
}

// Empty until the first make_area(), as asking does not start the search; the same holds for
// error().
QString PlotModule::loaded_file() { return module().file; }

QString PlotModule::error() { return module().error; }

// Replaces the whole state, so the next make_area() searches again. An empty `file` brings back
// the usual candidates. A library loaded earlier stays in the process.
void PlotModule::look_only_at_for_tests(const QString& file) { module() = Module { false, file, nullptr, {}, {} }; }

std::shared_ptr<PlotHost> prompts_plot_host(Prompts& prompts) { return std::make_shared<PromptsPlotHost>(prompts); }
