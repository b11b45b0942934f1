// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WholeText.h"

#include "device/FailureWords.h"
#include "ui/WrapLabel.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBasicTimer>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOption>
#include <QStylePainter>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimerEvent>
#include <QToolTip>

#include <algorithm>

namespace {

// Shows tooltips in a single wrapped tip window in place of Qt's own. One filter, shared by the
// widgets given to show_tips_wrapped(), catches their tooltip events, finds the text under the
// pointer and hands it to the tip. The tip sizes and places itself, then watches the whole
// application's events, and a timer, to learn when to hide. g_tip holds the one tip, which is a
// child of the window it was last made for.
constexpr int kTipChars = 70;
constexpr double kScreenShare = 0.8;
// Pixels between the pointer and the tip, as Qt's own tips keep.
constexpr QPoint kTipOffset { 2, 16 };
// How long a tip stays: long enough to read it, as Qt's own tips stay.
constexpr int kShownMs = 10'000;
// Added for each character past the first 100: a text of 350 stays 10,000 + 250 * 40 = 20,000 ms.
constexpr int kShownMsPerChar = 40;
constexpr int kQuickChars = 100;

// The tip: a WrapLabel in a tooltip window, hidden again as Qt hides its own tips.
class TipLabel final : public WrapLabel {
public:
    explicit TipLabel(QWidget* window)
        : WrapLabel(window, 1)
    {
        setWindowFlags(Qt::ToolTip | Qt::BypassGraphicsProxyWidget);
        // Showing the tip must not take the activation from the window the user is working in.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setForegroundRole(QPalette::ToolTipText);
        setBackgroundRole(QPalette::ToolTipBase);
        setPalette(QToolTip::palette());
        setFont(QToolTip::font());
        setFrameStyle(QFrame::NoFrame);
    }

    void show_at(QWidget* owner, const QRect& area, const QString& text, const QPoint& pointer)
    {
        _owner = owner;
        _area = area;
        setText(text);
        const int frame = 1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this);
        // Set before anything is measured, since heightForWidth() takes these margins off the
        // width it is given.
        setContentsMargins(frame + 2, frame, frame + 2, frame);

        QScreen* screen = QGuiApplication::screenAt(pointer);
        // The pointer's position may lie on no screen.
        if (!screen)
            screen = owner->screen();
        int widest = 0;
        // Each line is measured by itself because the text's own breaks are kept. The spare pixel
        // leaves room for rounding, so that a line that fits is not wrapped.
        for (const QString& line : text.split(QLatin1Char('\n')))
            widest = std::max(widest, fontMetrics().horizontalAdvance(line) + 1);
        const QMargins margins = contentsMargins();
        const int width = std::min(widest, tip_text_width(font(), screen)) + margins.left() + margins.right();
        resize(width, heightForWidth(width));

        // Beside the pointer, inside the screen.
        QPoint at = pointer + kTipOffset;
        if (screen) {
            const QRect room = screen->availableGeometry();
            // Too far right, the tip flips to the pointer's left: with room up to 1919, the
            // pointer at 1800 and a tip 500 wide, 1802 + 500 is over, so it starts at 1296.
            if (at.x() + this->width() > room.right())
                at.setX(pointer.x() - 4 - this->width());
            if (at.y() + this->height() > room.bottom())
                at.setY(pointer.y() - 24 - this->height());
            // QRect::right() is the last pixel inside, hence the + 1. The inner max keeps the
            // upper bound from falling below the lower one, which std::clamp does not allow; a tip
            // wider than the screen then starts at its left edge.
            at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - this->width())));
            at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - this->height())));
        }
        move(at);
        QToolTip::hideText();
        show();
        raise();
        // Installing the filter again while the tip is already shown does not double it, so the
        // single removal in hide_tip() is enough.
        qApp->installEventFilter(this);
        _expiry.start(kShownMs + kShownMsPerChar * std::max<int>(0, int(text.size()) - kQuickChars), this);
    }

    void hide_tip()
    {
        _expiry.stop();
        qApp->removeEventFilter(this);
        hide();
    }

protected:
    // Sees the events of every object in the application's GUI thread, and returns false
    // throughout so that they still reach their receivers.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Leave:
            if (watched == _owner)
                hide_tip();
            break;
        case QEvent::MouseMove:
            // The area is in the owner's coordinates, as is the mouse position. Without an area
            // the tip stays until the pointer leaves the owner.
            if (watched == _owner && !_area.isNull()
                && !_area.contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
                hide_tip();
            break;
        case QEvent::Hide:
            // The owner is tested first: the pointer turns null when its widget is deleted.
            if (_owner && (watched == _owner || watched == _owner->window()))
                hide_tip();
            break;
        // Application filters run before a widget's own, so the old tip is hidden here before
        // TipFilter shows the next.
        case QEvent::ToolTip: // whoever shows the next tip, this one goes
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::WindowDeactivate:
            hide_tip();
            break;
        default:
            break;
        }
        return false;
    }

    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() == _expiry.timerId())
            hide_tip();
        else
            WrapLabel::timerEvent(event);
    }

    void paintEvent(QPaintEvent* event) override
    {
        {
            // This painter must be gone before the base class opens its own on the same widget,
            // hence the block.
            QStylePainter painter(this);
            QStyleOptionFrame option;
            option.initFrom(this);
            painter.drawPrimitive(QStyle::PE_PanelTipLabel, option);
        }
        WrapLabel::paintEvent(event);
    }

private:
    QPointer<QWidget> _owner;
    QRect _area; // in the owner; empty: all of it
    QBasicTimer _expiry;
};

// Turns null by itself when the window that owns the tip is deleted.
QPointer<TipLabel> g_tip;

// Shows the tooltips of the widgets it is installed on in the tip.
class TipFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QPoint pos = static_cast<QHelpEvent*>(event)->pos();
        QString text = widget->toolTip();
        QRect area;
        auto* view = qobject_cast<QAbstractItemView*>(widget->parentWidget());
        auto* edit = qobject_cast<QTextEdit*>(widget->parentWidget());
        // Only the viewport stands for the items; another child of the view, such as a scroll bar,
        // keeps its own tooltip.
        if (view && view->viewport() == widget) {
            // Where there is no item the index is invalid and its text empty, which hides the tip
            // below.
            const QModelIndex index = view->indexAt(pos);
            text = index.data(Qt::ToolTipRole).toString();
            area = view->visualRect(index);
        } else if (edit && edit->viewport() == widget) {
            // The tooltip of the character under the pointer, as the text's format gives it.
            const QPoint in_document
                = pos + QPoint(edit->horizontalScrollBar()->value(), edit->verticalScrollBar()->value());
            // The layout counts from the document's top left, so the scroll offsets were added. An
            // exact hit gives -1 where no character is under the pointer.
            const int position = edit->document()->documentLayout()->hitTest(in_document, Qt::ExactHit);
            text.clear();
            if (position >= 0) {
                QTextCursor cursor(edit->document());
                cursor.setPosition(position);
                // charFormat() describes the character before the cursor, so the cursor steps past
                // the one that was hit: for position 5 it moves to 6 and reads character 5.
                cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
                text = cursor.charFormat().toolTip();
            }
        }
        if (text.isEmpty()) {
            if (g_tip)
                g_tip->hide_tip();
            // Returning true keeps Qt's own tip away; the ignored event is then offered to the
            // parent widget.
            event->ignore();
            return true;
        }
        // The tip is reused within one window and made anew for another, because a tool window
        // belongs to its parent's window.
        if (!g_tip || g_tip->parentWidget() != widget->window()) {
            delete g_tip;
            g_tip = new TipLabel(widget->window());
        }
        g_tip->show_at(widget, area, text, static_cast<QHelpEvent*>(event)->globalPos());
        return true;
    }
};

} // namespace

QString whole_text_tooltip(const QString& text) { return FailureWords::bounded(text, kWholeTextBound); }

void show_tips_wrapped(QWidget* widget)
{
    // One filter serves all widgets and is owned by the application; should that be replaced, the
    // pointer is null and a new filter is made.
    static QPointer<TipFilter> filter;
    if (!filter)
        filter = new TipFilter(qApp);
    widget->installEventFilter(filter);
}

// A hidden tip is kept for reuse, so its existence alone does not mean that it shows.
WrapLabel* shown_tip() { return g_tip && g_tip->isVisible() ? g_tip.data() : nullptr; }

int tip_text_width(const QFont& font, const QScreen* screen)
{
    const int chars = QFontMetrics(font).averageCharWidth() * kTipChars;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With characters 7 pixels wide, 490 is the limit on a screen of 1920, where the share allows
    // 1536; on one of 500 the share wins with 400.
    return screen ? std::min(chars, int(screen->availableGeometry().width() * kScreenShare)) : chars;
}
