// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/PlotArea.h"

#include <QString>
#include <QStringList>

#include <memory>

class Prompts;
class QWidget;

/// The plotting module: the plot areas with QCustomPlot, which the program loads the first time a
/// plot is made rather than at its start, where binding those libraries would cost its launch
/// time. Looked for beside the program (the build tree), then in the installed layout,
/// <libdir>/ardley-controller, found from the program's folder. Once loaded it stays loaded.
///
/// When it cannot be loaded, make_area() gives an area that says so, with the loader's reason,
/// which is also logged (category `ardley.plots`, a warning): the rest of the program works on
/// without plots. GUI thread only.
namespace PlotModule {

/// A new plot area titled `title`, whose widget has the parent `parent`; it saves through
/// `prompts` when given.
PlotArea* make_area(const QString& title, QWidget* parent, Prompts* prompts);
/// The files looked at, in order.
QStringList candidates();
/// The module's file once loaded; empty before, and when it could not be.
QString loaded_file();
/// Why the module could not be loaded; empty before and once loaded.
QString error();
/// For tests: looks only at `file` from now on (an empty text: the usual places), as if the module
/// had not been looked for yet. A module loaded already stays in memory.
void look_only_at_for_tests(const QString& file);

} // namespace PlotModule

/// The program's side of a plot's saving: `prompts`' dialogs and boxes, files written whole.
std::shared_ptr<PlotHost> prompts_plot_host(Prompts& prompts);
