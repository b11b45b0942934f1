// SPDX-License-Identifier: GPL-3.0-or-later
// How the main window behaves at real sizes: its minimum fits a small screen with every page
// scrolling inside its tab, tabs and log share a movable split, long names never widen it, rows
// keep their labels beside their controls on a wide screen, and the sliders take the wheel only
// with focus.

#include "RecordingPrompts.h"
#include "SessionRig.h"
#include "SimWorld.h"
#include "ui/CompensationWidget.h"
#include "ui/FailureBanner.h"
#include "ui/MainWindow.h"
#include "ui/PlotArea.h"
#include "ui/WholeText.h"
#include "ui/WrapLabel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

std::vector<FipImageRef> images_named(const QString& group, const QString& name, int count = 3)
{
    std::vector<FipImageRef> images;
    for (int i = 0; i < count; ++i) {
        const QString image_name = i == 0 ? name : QStringLiteral("img%1").arg(i);
        images.push_back({ group + QStringLiteral(" / ") + image_name, Feld::Image(image_name.toStdString()) });
    }
    return images;
}

struct ShownWindow {
    RecordingPrompts prompts;
    MainWindow window;

    explicit ShownWindow(std::vector<FipImageRef> images = images_named(QStringLiteral("G"), QStringLiteral("img0")))
        : window(trial_session(), std::move(images), prompts)
    {
        // As the program does at start, on a screen of 1000 x 600 for windows.
        window.resize(window.start_size(QRect(0, 0, 1000, 600)));
        window.show();
    }
};

// A wheel turn of `notches` over the middle of `widget`; whether the widget took it.
bool wheel_over(QWidget* widget, int notches)
{
    const QPointF centre = QRectF(widget->rect()).center();
    QWheelEvent event(centre, widget->mapToGlobal(centre), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

using SliderOf = std::function<QSlider*(MainWindow&)>;

} // namespace

Q_DECLARE_METATYPE(SliderOf)

class TestWindowLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { reset_world({ fast_system("SIM0") }); }

    void minimum_fits_a_small_screen()
    {
        ShownWindow shown;
        MainWindow& window = shown.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        for (int tab = 0; tab < window.tabs->count(); ++tab) {
            window.tabs->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
            QVERIFY2(minimum.width() <= 1000 && minimum.height() <= 600,
                qPrintable(QStringLiteral("tab %1: %2 x %3").arg(tab).arg(minimum.width()).arg(minimum.height())));
        }

        window.resize(1000, 600);
        QTRY_COMPARE(window.size(), QSize(1000, 600));
        // The plots keep their height; the Compensation page scrolls inside its tab to show them.
        window.show_page(window.comp_widget);
        QCoreApplication::processEvents();
        QVERIFY(window.comp_widget->amp_canvas->widget()->height() >= 320);
        auto* scroll = qobject_cast<QScrollArea*>(window.tabs->currentWidget());
        QVERIFY(scroll);
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        scroll->ensureWidgetVisible(window.comp_widget->btn_store);
        QCoreApplication::processEvents();
        const QRect store(window.comp_widget->btn_store->mapTo(scroll->viewport(), QPoint(0, 0)),
            window.comp_widget->btn_store->size());
        QVERIFY(scroll->viewport()->rect().contains(store));
    }

    void starts_showing_the_first_page_whole_data()
    {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<bool>("fits");
        QTest::newRow("1920 x 1080") << QSize(1920, 1080) << true;
        QTest::newRow("1366 x 768") << QSize(1366, 768) << true;
        // A screen too small for it: the window stays within it, and the page scrolls.
        QTest::newRow("800 x 400") << QSize(800, 400) << false;
    }

    void starts_showing_the_first_page_whole()
    {
        QFETCH(QSize, available);
        QFETCH(bool, fits);
        RecordingPrompts prompts;
        MainWindow window(trial_session(), images_named(QStringLiteral("G"), QStringLiteral("img0")), prompts);
        const QSize start = window.start_size(QRect(QPoint(0, 0), available));
        window.resize(start);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), start);
        auto* page = qobject_cast<QScrollArea*>(window.tabs->widget(0));
        QVERIFY(page);
        if (!fits) {
            QCOMPARE(start.height(), std::max(available.height(), window.minimumSizeHint().height()));
            QVERIFY(page->verticalScrollBar()->maximum() > 0);
            return;
        }
        QVERIFY(start.width() <= available.width() && start.height() <= available.height());
        QCOMPARE(page->verticalScrollBar()->maximum(), 0);
        QCOMPARE(page->horizontalScrollBar()->maximum(), 0);
        const QRect ch2(window.sld_ch2->mapTo(page->viewport(), QPoint(0, 0)), window.sld_ch2->size());
        QVERIFY(page->viewport()->rect().contains(ch2));
        // No larger than that: the log has only its least height.
        QCOMPARE(window.log->height(), window.log->minimumHeight());
    }

    void tabs_and_log_share_a_movable_split_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("halves");
        // Room for the first page whole in half the height: two equal halves.
        QTest::newRow("1000 x 1200") << QSize(1000, 1200) << true;
        // Not so: the tabs get what the first page needs, the log the rest.
        QTest::newRow("1024 x 700") << QSize(1024, 700) << false;
        QTest::newRow("1000 x 600") << QSize(1000, 600) << false;
    }

    void tabs_and_log_share_a_movable_split()
    {
        QFETCH(QSize, size);
        QFETCH(bool, halves);
        RecordingPrompts prompts;
        MainWindow window(trial_session(), images_named(QStringLiteral("G"), QStringLiteral("img0")), prompts);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), size);
        QCOMPARE(window.splitter->widget(0), window.tabs);
        QCOMPARE(window.splitter->widget(1), window.log);
        const QList<int> first = window.splitter->sizes();
        const QString split = QStringLiteral("%1 / %2").arg(first[0]).arg(first[1]);
        auto* page = qobject_cast<QScrollArea*>(window.tabs->widget(0));
        QVERIFY(page);
        if (halves) {
            QVERIFY2(qAbs(first[0] - first[1]) <= 1, qPrintable(split));
        } else {
            QVERIFY2(first[0] > first[1], qPrintable(split));
            QVERIFY(first[1] >= window.log->minimumHeight());
        }
        // Either way the first page shows whole where the window has room for it.
        if (first[1] > window.log->minimumHeight())
            QCOMPARE(page->verticalScrollBar()->maximum(), 0);

        // The operator drags the handle: the log gets the room the tabs gave up.
        const int total = first[0] + first[1];
        window.splitter->setSizes({ total - 150, 150 });
        QCOMPARE(window.splitter->sizes(), QList<int>({ total - 150, 150 }));
        QCOMPARE(window.log->height(), 150);
    }

    // A failure banner over the tabs takes its height from the log, not from the page.
    void banner_takes_its_room_from_the_log()
    {
        RecordingPrompts prompts;
        MainWindow window(trial_session(), images_named(QStringLiteral("G"), QStringLiteral("img0")), prompts);
        window.resize(1024, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* page = qobject_cast<QScrollArea*>(window.tabs->widget(0));
        QVERIFY(page);
        QCOMPARE(page->verticalScrollBar()->maximum(), 0);
        const int log_before = window.log->height();

        Failure failure;
        failure.kind = FailureKind::MemoryFull;
        failure.words = QStringLiteral("Image memory full: 'img0' needs 57,600 bytes, 20,000 bytes are free.");
        window.banner->show_failure(failure, FailureBanner::Source::Images);
        QTRY_VERIFY(window.banner->isVisible() && window.log->height() < log_before);
        QTRY_COMPARE(page->verticalScrollBar()->maximum(), 0);
        QVERIFY(window.log->height() >= window.log->minimumHeight());
    }

    void long_names_never_widen_the_window_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("name");
        QTest::newRow("300-character image name") << QStringLiteral("G") << QString(300, QLatin1Char('W'));
        QTest::newRow("300-character group name") << QString(300, QLatin1Char('W')) << QStringLiteral("img0");
        QTest::newRow("both long") << QString(300, QLatin1Char('M')) << QString(300, QLatin1Char('W'));
    }

    void long_names_never_widen_the_window()
    {
        QFETCH(QString, group);
        QFETCH(QString, name);
        ShownWindow shown(images_named(group, name));
        MainWindow& window = shown.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(
            window.minimumSizeHint().width() < 1000, qPrintable(QString::number(window.minimumSizeHint().width())));
        QVERIFY(window.width() < 1000);

        const QString whole = group + QStringLiteral(" / ") + name;
        QCOMPARE(window.cmb_images->itemText(0), whole);
        // The whole name in the closed box's tooltip and in its entry's, and in the popup's entry.
        QCOMPARE(window.cmb_images->toolTip(), whole);
        QCOMPARE(window.cmb_images->itemData(0, Qt::ToolTipRole).toString(), whole);
        QCOMPARE(window.cmb_images->view()->model()->index(0, 0).data().toString(), whole);
        QCOMPARE(window.cmb_images->view()->textElideMode(), Qt::ElideMiddle);

        // Shown as it is, nothing inserted, and wrapped within the tip's width even where it has
        // no spaces: over the closed box, and over its entry in the open list.
        window.cmb_images->showPopup();
        QAbstractItemView* list = window.cmb_images->view();
        QTRY_VERIFY(list->isVisible());
        const QPoint over_entry = list->visualRect(list->model()->index(0, 0)).center();
        for (const auto& [widget, at] : { std::pair<QWidget*, QPoint>(window.cmb_images, QPoint(5, 5)),
                 std::pair<QWidget*, QPoint>(list->viewport(), over_entry) }) {
            QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
            QApplication::sendEvent(widget, &hover);
            WrapLabel* tip = shown_tip();
            QVERIFY(tip);
            QCOMPARE(tip->text(), whole);
            QCOMPARE(tip->accessibleName(), whole);
            const int room = tip->contentsRect().width();
            QVERIFY2(room <= tip_text_width(tip->font(), tip->screen()), qPrintable(QString::number(room)));
            const QStringList lines = tip->lines_at(room);
            QVERIFY(lines.size() > 1);
            QCOMPARE(lines.join(QString()), whole);
            for (const QString& line : lines)
                QVERIFY(tip->fontMetrics().horizontalAdvance(line.trimmed()) <= room);
            QVERIFY(tip->height() >= tip->heightForWidth(tip->width()));
        }
        window.cmb_images->hidePopup();
        QTRY_VERIFY(!shown_tip());

        window.cmb_images->setCurrentIndex(1);
        QCOMPARE(window.cmb_images->toolTip(), group + QStringLiteral(" / img1"));
    }

    // On a wide screen each label stays beside its control; the room goes to sliders, log and plots.
    void rows_keep_labels_beside_controls()
    {
        ShownWindow shown;
        MainWindow& window = shown.window;
        window.resize(1600, 1000);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.width(), 1600);

        for (int tab = 0; tab < 2; ++tab) {
            QWidget* page = window.tab_page(tab);
            window.tabs->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            int checked = 0;
            for (const QLabel* label : page->findChildren<QLabel*>()) {
                QWidget* buddy = label->buddy();
                if (!buddy || !buddy->isVisible())
                    continue;
                const QRect label_rect(label->mapTo(page, QPoint(0, 0)), label->size());
                const QRect buddy_rect(buddy->mapTo(page, QPoint(0, 0)), buddy->size());
                // Labels sit left of their control in one row: the gap is the layout's spacing.
                const int text_width = std::max(label->sizeHint().width(), label->minimumWidth());
                const int gap = buddy_rect.left() - (label_rect.left() + text_width);
                QVERIFY2(gap >= 0 && gap <= 24 && label_rect.right() < buddy_rect.left(),
                    qPrintable(QStringLiteral("'%1': gap %2").arg(label->text()).arg(gap)));
                ++checked;
            }
            QVERIFY(checked >= 2);
        }

        for (const QPushButton* button : { window.btn_play, window.btn_stop })
            QCOMPARE(button->width(), button->sizeHint().width());
        for (const QSlider* slider : { window.sld_dds, window.sld_ch1, window.sld_ch2 })
            QVERIFY2(slider->width() > 1000, qPrintable(QString::number(slider->width())));
        QVERIFY(window.log->width() > 1500);
        window.show_page(window.comp_widget);
        QCoreApplication::processEvents();
        QVERIFY(window.comp_widget->amp_canvas->widget()->width() > 700);
        QCOMPARE(
            window.comp_widget->amp_canvas->widget()->width(), window.comp_widget->phase_canvas->widget()->width());
    }

    void slider_takes_the_wheel_only_with_focus_data()
    {
        QTest::addColumn<SliderOf>("slider_of");
        QTest::newRow("DDS power") << SliderOf([](MainWindow& w) { return w.sld_dds; });
        QTest::newRow("CH1 amplitude") << SliderOf([](MainWindow& w) { return w.sld_ch1; });
        QTest::newRow("CH2 amplitude") << SliderOf([](MainWindow& w) { return w.sld_ch2; });
    }

    void slider_takes_the_wheel_only_with_focus()
    {
        QFETCH(SliderOf, slider_of);
        ShownWindow shown;
        MainWindow& window = shown.window;
        window.resize(1000, 600);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QApplication::setActiveWindow(&window);
        QSlider* slider = slider_of(window);
        window.btn_play->setFocus(); // anywhere but the slider
        QVERIFY(!slider->hasFocus());
        const bool taken = wheel_over(slider, -1);
        QCOMPARE(slider->value(), 50);
        QVERIFY(!slider->hasFocus()); // the wheel does not take the focus either
        // Left to the parents, which the application hands a wheel of the window system to:
        // the page under it scrolls instead.
        QVERIFY(!taken);

        slider->setFocus();
        QTRY_VERIFY(slider->hasFocus());
        QVERIFY(wheel_over(slider, 1));
        QVERIFY(slider->value() != 50);

        // The keyboard steps as before: one single step per arrow, one page step per Page key.
        slider->setValue(50);
        QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(slider->value(), 50 + slider->singleStep());
        QTest::keyClick(slider, Qt::Key_PageDown);
        QCOMPARE(slider->value(), 50 + slider->singleStep() - slider->pageStep());
    }
};

QTEST_MAIN(TestWindowLayout)
#include "tst_windowlayout.moc"
