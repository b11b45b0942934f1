// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FailureBanner.h"

#include "ui/UiColours.h"
#include "ui/WrapLabel.h"

#include <QHBoxLayout>
#include <QToolButton>

// Shows one failure at a time with a next step, and starts out hidden. show_failure() remembers
// the source, builds the text through text_for() and next_step(), and replaces whatever stood
// there. clear() hides the banner only for that remembered source, and goes through dismiss() as
// the button does, so that the changed signal goes out once for each switch between hidden and
// shown.
FailureBanner::FailureBanner(QWidget* parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(QStringLiteral("Last failure"));
    auto* row = new QHBoxLayout(this);
    label = new WrapLabel(this);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, UiColours::error(palette));
    label->setPalette(palette);
    btn_dismiss = new QToolButton(this);
    btn_dismiss->setText(QStringLiteral("Dismiss"));
    btn_dismiss->setAccessibleName(QStringLiteral("Dismiss failure"));
    btn_dismiss->setToolTip(QStringLiteral("Hide this failure; the log keeps its line."));
    row->addWidget(label, 1);
    row->addWidget(btn_dismiss, 0, Qt::AlignTop);
    connect(btn_dismiss, &QToolButton::clicked, this, &FailureBanner::dismiss);
    // An explicit hide, without which showing the parent window would show the empty banner too.
    hide();
}

QString FailureBanner::next_step(FailureKind kind, Source source)
{
    // DeviceRefused keeps this general advice. The phrases carry no full stop because the ending
    // is added below: TimeOut from Images gives "Check that the system is powered and connected,
    // then start again."
    QString step = QStringLiteral("Check the system's state and the log");
    switch (kind) {
    case FailureKind::MemoryFull:
        step = QStringLiteral("Choose a smaller project or free the device's image memory");
        break;
    case FailureKind::TimeOut:
        step = QStringLiteral("Check that the system is powered and connected");
        break;
    case FailureKind::VerifyFailed:
    case FailureKind::TransferAborted:
        step = QStringLiteral("Check the link to the system");
        break;
    case FailureKind::NotFound:
        step = QStringLiteral("Check that the system is connected and holds the project's images");
        break;
    case FailureKind::Busy:
        step = QStringLiteral("Wait for the running action to finish");
        break;
    case FailureKind::BadArgument:
        step = QStringLiteral("Correct the value");
        break;
    case FailureKind::BadFile:
        step = QStringLiteral("Choose another file or repair this one");
        break;
    case FailureKind::NoDevice:
        step = QStringLiteral("Connect a system");
        break;
    case FailureKind::DeviceRefused:
        break;
    }
    // The start-up download runs once: only a new start repeats it.
    return step
        + (source == Source::Images ? QStringLiteral(", then start again.") : QStringLiteral(", then try again."));
}

QString FailureBanner::text_for(const Failure& failure, Source source)
{
    // Trimmed first, so that trailing blanks cannot hide a closing full stop or question mark and
    // earn the words a second one.
    QString words = failure.words.trimmed();
    if (words.isEmpty())
        words = QStringLiteral("The action failed.");
    else if (!words.endsWith(QLatin1Char('.')) && !words.endsWith(QLatin1Char('?')))
        words += QLatin1Char('.');
    return words + QLatin1Char(' ') + next_step(failure.kind, source);
}

void FailureBanner::show_failure(const Failure& failure, Source source)
{
    _source = source;
    label->setText(text_for(failure, source));
    setAccessibleDescription(label->text());
    // Read before show() changes it: a failure that replaces another swaps the text without a
    // second signal.
    const bool was_hidden = isHidden();
    show();
    if (was_hidden)
        Q_EMIT changed(true);
}

void FailureBanner::clear(Source source)
{
    if (!isHidden() && source == _source)
        dismiss();
}

void FailureBanner::dismiss()
{
    if (isHidden())
        return;
    // Hidden before the signal, so a slot that asks showing() already gets false.
    hide();
    Q_EMIT changed(false);
}

QString FailureBanner::text() const { return label->text(); }
