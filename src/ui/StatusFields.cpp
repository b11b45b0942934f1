// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StatusFields.h"

#include "device/FailureWords.h"
#include "ui/ElidedLabel.h"
#include "ui/UiColours.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

namespace {

const QString kSystemName = QStringLiteral("System");
const QString kImagesName = QStringLiteral("Images");
const QString kCompensationName = QStringLiteral("Compensation");
const QString kAmplifierName = QStringLiteral("Amplifier");
const QString kFailureName = QStringLiteral("Last failure");
const QString kProjectName = QStringLiteral("Project");

} // namespace

StatusFields::StatusFields(QStatusBar* bar)
    : QObject(bar)
{
    failure = new ElidedLabel(bar, 12);
    system = new ElidedLabel(bar, 12);
    images = new ElidedLabel(bar, 14);
    compensation = new ElidedLabel(bar, 10);
    amplifier = new ElidedLabel(bar, 10);
    project = new ElidedLabel(bar, 10);
    // The last failure takes what room is left; the states keep their place on the right.
    // The image state is the longest text and the one most looked at: it gets the most room.
    // A counter and the image playing say little once cut: they keep their text whole.
    images->set_keep_whole(true);
    compensation->set_keep_whole(true);
    bar->addWidget(failure, 2);
    bar->addPermanentWidget(project, 2);
    bar->addPermanentWidget(system, 2);
    bar->addPermanentWidget(images, 4);
    bar->addPermanentWidget(compensation, 3);
    bar->addPermanentWidget(amplifier, 2);
    _set(failure, kFailureName, {});
    _set(system, kSystemName, {});
    _set(images, kImagesName, {});
    set_compensation({});
    _set(amplifier, kAmplifierName, {});
    set_project({});
}

void StatusFields::set_project(const QString& path)
{
    const QFileInfo file(path);
    _set(project, kProjectName, path.isEmpty() ? QString() : QStringLiteral("Project: ") + file.fileName());
    if (!path.isEmpty())
        project->setToolTip(FailureWords::bounded(QDir::toNativeSeparators(path)));
    project->setVisible(!path.isEmpty());
}

void StatusFields::set_system(const QString& text, bool warning)
{
    _set(system, kSystemName, text);
    _mark(system, warning, false);
}

void StatusFields::set_images(const QString& text, bool failed)
{
    _set(images, kImagesName, text);
    _mark(images, failed, true);
}

void StatusFields::set_compensation(const QString& text)
{
    _set(compensation, kCompensationName, text);
    // Most of the time nothing runs; the room goes to the other fields then.
    compensation->setVisible(!text.isEmpty());
}

void StatusFields::set_amplifier(const QString& text, bool unknown)
{
    _set(amplifier, kAmplifierName, text);
    _mark(amplifier, unknown, false);
}

void StatusFields::set_failure(const QString& text)
{
    _set(failure, kFailureName, text);
    _mark(failure, !text.isEmpty(), true);
}

void StatusFields::_set(ElidedLabel* field, const QString& name, const QString& text)
{
    field->setText(text);
    field->setAccessibleName(text.isEmpty() ? name : name + QStringLiteral(": ") + FailureWords::bounded(text));
}

void StatusFields::_mark(ElidedLabel* field, bool marked, bool error)
{
    if (!marked) {
        field->setPalette(QPalette());
        return;
    }
    QPalette palette = field->palette();
    palette.setColor(QPalette::WindowText,
        error ? UiColours::error(field->parentWidget()->palette())
              : UiColours::warning(field->parentWidget()->palette()));
    field->setPalette(palette);
}
