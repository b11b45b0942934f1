// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"

#include <QFrame>
#include <QString>

class QToolButton;
class WrapLabel;

/// The last failure across the window's width, in plain words with what to do next, until the
/// operator dismisses it or the kind of action that failed succeeds. GUI thread only.
class FailureBanner : public QFrame {
    Q_OBJECT

public:
    /// The kinds of action whose success takes a failure of theirs away; Other's stays until
    /// dismissed.
    enum class Source { Other, Images, Playback, Compensation, RF };

    explicit FailureBanner(QWidget* parent = nullptr);

    /// The banner's text for `failure` of an action of `source`: its words, then the next step.
    static QString text_for(const Failure& failure, Source source);
    /// What the operator can do next about a failure of `kind` in an action of `source`.
    static QString next_step(FailureKind kind, Source source);

    /// Shows `failure`, from an action of `source`, in place of what the banner showed.
    void show_failure(const Failure& failure, Source source);
    /// Hides the banner when it shows a failure of `source`: that kind of action has succeeded.
    void clear(Source source);
    /// Hides the banner, as its Dismiss button does.
    void dismiss();

    QString text() const;
    bool showing() const { return !isHidden(); }

    WrapLabel* label = nullptr;
    QToolButton* btn_dismiss = nullptr;

Q_SIGNALS:
    /// The banner was shown or hidden.
    void changed(bool showing);

private:
    Source _source = Source::Other;
};
