// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/CurveData.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QByteArray;
class QWidget;

/// Curves by series label, in drawing (and legend) order.
using PlotSeries = std::vector<std::pair<QString, std::shared_ptr<const CurveData>>>;

/// What a plot area asks of the program when the operator saves it. The plots live in a module of
/// their own, loaded on first use (PlotModule); it reaches the program's file dialogs, boxes and
/// file writing only through this. GUI thread only.
class PlotHost {
public:
    virtual ~PlotHost() = default;
    /// A modal save-file dialog; the chosen path, or an empty text when cancelled.
    virtual QString save_file_name(QWidget* parent, const QString& caption, const QString& filter) = 0;
    /// Writes `data` to `path` whole or not at all: an empty text, or why it failed.
    virtual QString write_whole(const QString& path, const QByteArray& data) = 0;
    /// A critical box with `informative` under its text.
    virtual void critical(QWidget* parent, const QString& title, const QString& text, const QString& informative) = 0;
};

/// One titled plot area of curves against frequency, as the Compensation tab uses it. Made by
/// PlotModule; its widget is the area on screen, and owns it: the area goes with the widget.
/// GUI thread only.
class PlotArea {
public:
    virtual ~PlotArea() = default;

    virtual QWidget* widget() = 0;

    /// Shows the empty placeholder: the title and `message` in the bare frame.
    virtual void clear_plot(const QString& message) = 0;
    /// The read-out beside the pointer at frequency `key`, one line per curve.
    virtual void set_readout(std::function<QString(double key)> readout) = 0;
    /// Adds a curve drawn with the pen of series `series` (from 0); its points are read from `data`
    /// whenever it is drawn.
    virtual void add_curve(const QString& name, int series, std::shared_ptr<const CurveData> data) = 0;
    /// Draws `series` in place of what was there: one curve each, in order, with `title`, the axis
    /// labels, a grid and, when there is a series, a legend; fitted to the data. Raises what the
    /// curves' reads raise.
    virtual void plot_series(
        const QString& title, const QString& key_label, const QString& value_label, const PlotSeries& series)
        = 0;
    /// Fits the axes to the whole of every curve. Raises what the curves' reads raise.
    virtual void fit_to_data() = 0;
    /// Redraws once control is back in the event loop; several requests give one redraw.
    virtual void request_redraw() = 0;

    /// The curves drawn, in drawing order, with their names and data.
    virtual int graph_count() const = 0;
    virtual QString curve_name(int index) const = 0;
    /// Null for an index without a curve.
    virtual const CurveData* curve_data(int index) const = 0;
    /// The index of curve `index`'s point nearest in key to `key`; nothing when it has none.
    virtual std::optional<std::size_t> nearest_index(int index, double key) const = 0;
};

/// The module's one entry point, by this name: a new area titled `title`, whose widget has the
/// parent `parent`. Without a host, the area offers no saving.
using MakePlotArea = PlotArea* (*)(const QString& title, QWidget* parent, std::shared_ptr<PlotHost> host);
inline constexpr char kMakePlotAreaSymbol[] = "ardley_make_plot_area";
