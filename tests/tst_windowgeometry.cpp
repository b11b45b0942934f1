// SPDX-License-Identifier: GPL-3.0-or-later
// The main window under a real window manager (run through blackbox/under_wm.sh): it opens at the
// size that shows the Image Player page whole, and at 1024 x 700 the Compensation tab shows its
// buttons without scrolling. Checked by where the controls are, not by pixels.

#include "RecordingPrompts.h"
#include "SessionRig.h"
#include "ui/CompensationWidget.h"
#include "ui/MainWindow.h"
#include "ui/PlotArea.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

namespace {

// Images with names as long as a real project's, so the page is as wide as in use.
std::vector<FipImageRef> project_images()
{
    std::vector<FipImageRef> images;
    for (const char* name : { "Line 16 spots", "Grid 8x8", "Ring 32" })
        images.push_back({ QStringLiteral("FREE / ") + QLatin1String(name), Feld::Image(name) });
    return images;
}

// `widget`'s rectangle within the viewport of the scroll area holding the current page.
QRect in_viewport(const QScrollArea& scroll, const QWidget& widget)
{
    return { widget.mapTo(scroll.viewport(), QPoint(0, 0)), widget.size() };
}

QString describe(const QRect& rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

} // namespace

class TestWindowGeometry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs a window manager: run through under_wm.sh");
    }

    void opens_showing_the_image_player_whole()
    {
        RecordingPrompts prompts;
        MainWindow window(trial_session(), project_images(), prompts);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        window.resize(window.start_size(available));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(200); // the window manager's answer to the first size

        QVERIFY2(available.contains(window.frameGeometry()),
            qPrintable(describe(window.frameGeometry()) + QStringLiteral(" outside ") + describe(available)));
        auto* scroll = qobject_cast<QScrollArea*>(window.tabs->currentWidget());
        QVERIFY(scroll);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), 0);
        QCOMPARE(scroll->horizontalScrollBar()->maximum(), 0);
        for (QSlider* slider : { window.sld_dds, window.sld_ch1, window.sld_ch2 }) {
            const QRect rect = in_viewport(*scroll, *slider);
            QVERIFY2(scroll->viewport()->rect().contains(rect),
                qPrintable(slider->accessibleName() + QStringLiteral(" at ") + describe(rect)));
        }
        // The smallest such size: the log is down to its least height, yet keeps it.
        QCOMPARE(window.log->height(), window.log->minimumHeight());
    }

    void compensation_buttons_in_view_at_1024_by_700()
    {
        RecordingPrompts prompts;
        MainWindow window(trial_session(), project_images(), prompts);
        window.resize(1024, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.size(), QSize(1024, 700));
        window.show_page(window.comp_widget);
        QCoreApplication::processEvents();

        auto* scroll = qobject_cast<QScrollArea*>(window.tabs->currentWidget());
        QVERIFY(scroll);
        // Where the height went, for a failure to say.
        QStringList heights;
        for (QWidget* child : window.comp_widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            heights << QStringLiteral("%1 %2")
                           .arg(QString::fromLatin1(child->metaObject()->className()))
                           .arg(child->height());
        heights << QStringLiteral("viewport %1, page %2, tabs %3, log %4")
                       .arg(scroll->viewport()->height())
                       .arg(window.comp_widget->height())
                       .arg(window.tabs->height())
                       .arg(window.log->height());
        QTRY_VERIFY2(scroll->verticalScrollBar()->maximum() == 0, qPrintable(heights.join(QStringLiteral("; "))));
        for (QPushButton* button : { window.comp_widget->btn_download, window.comp_widget->btn_store }) {
            const QRect rect = in_viewport(*scroll, *button);
            QVERIFY2(scroll->viewport()->rect().contains(rect),
                qPrintable(button->text() + QStringLiteral(" at ") + describe(rect)));
        }
        QVERIFY(window.comp_widget->amp_canvas->widget()->height()
            >= window.comp_widget->amp_canvas->widget()->minimumHeight());
        QVERIFY(window.log->height() >= window.log->minimumHeight());

        // Back on the first page, the split fits that page again.
        window.tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
        auto* first = qobject_cast<QScrollArea*>(window.tabs->currentWidget());
        QVERIFY(first);
        QTRY_COMPARE(first->verticalScrollBar()->maximum(), 0);
    }
};

QTEST_MAIN(TestWindowGeometry)
#include "tst_windowgeometry.moc"
