// SPDX-License-Identifier: GPL-3.0-or-later
// What a plot draws of a long curve: per pixel column the lowest and highest value of the points
// in it, so that a line through the points drawn covers the pixels a line through all of them
// would, at any zoom; every point where there are few; the neighbours outside the range in view.

#include "ui/CurveEnvelope.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <tuple>
#include <utility>

namespace {

std::shared_ptr<ListCurve> curve_of(const QList<double>& x, const QList<double>& y)
{
    auto curve = std::make_shared<ListCurve>();
    curve->x = x;
    curve->y = y;
    return curve;
}

// Keys 0 to n - 1 (or at uneven steps), values by `value`.
template <typename Value> std::shared_ptr<ListCurve> sampled(int n, Value value, bool uneven = false)
{
    QList<double> x;
    QList<double> y;
    double key = 0;
    for (int i = 0; i < n; ++i) {
        x << key;
        y << value(i);
        key += uneven ? 0.25 + (i % 7) * 0.5 : 1.0;
    }
    return curve_of(x, y);
}

// The column of `key` as points() counts them, or -1 outside the range.
int column_of(double key, double lower, double upper, int columns)
{
    if (key < lower || key > upper)
        return -1;
    const double step = (upper - lower) / columns;
    int column = std::clamp(int((key - lower) / step), 0, columns - 1);
    while (column > 0 && key < lower + column * step)
        --column;
    while (column < columns - 1 && key >= lower + (column + 1) * step)
        ++column;
    return column;
}

struct Span {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    int count = 0;
    void add(double v)
    {
        if (std::isnan(v))
            return;
        low = std::min(low, v);
        high = std::max(high, v);
        ++count;
    }
};

} // namespace

class TestCurveEnvelope : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each column of the range drawn has the lowest and highest value of its points, and nothing
    // beyond them; the first and last points of the curve in view are its own; the points just
    // outside the range are drawn so that lines leave the plot where they should.
    void columns_keep_the_curve_shape_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("uneven");
        QTest::addColumn<double>("from"); // the range in view, as parts of the curve's keys
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("columns");
        QTest::newRow("whole curve") << 100'000 << false << 0.0 << 1.0 << 300;
        QTest::newRow("middle tenth") << 100'000 << false << 0.45 << 0.55 << 300;
        QTest::newRow("start, no point before") << 100'000 << false << -0.1 << 0.2 << 300;
        QTest::newRow("end, no point after") << 100'000 << false << 0.9 << 1.5 << 300;
        QTest::newRow("uneven keys") << 50'000 << true << 0.3 << 0.8 << 257;
        QTest::newRow("not a whole block") << 1'237 << false << 0.0 << 1.0 << 50;
        QTest::newRow("one column") << 5'000 << false << 0.1 << 0.9 << 1;
    }

    void columns_keep_the_curve_shape()
    {
        QFETCH(int, points);
        QFETCH(bool, uneven);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, columns);
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, 1.0);
        double walk = 0;
        const auto data = sampled(
            points, [&](int) { return walk += noise(random); }, uneven);
        const CurveEnvelope envelope(data);
        const double first = data->x.front();
        const double span = data->x.back() - first;
        const double lower = first + from * span;
        const double upper = first + to * span;

        const QVector<QCPGraphData> drawn = envelope.points(lower, upper, columns);

        QVERIFY(drawn.size() <= qsizetype(CurveEnvelope::kColumnPoints) * columns + 2);
        for (qsizetype i = 1; i < drawn.size(); ++i)
            QVERIFY(drawn[i - 1].key <= drawn[i].key);
        std::vector<Span> wanted { std::size_t(columns), Span {} };
        qsizetype first_in = -1;
        qsizetype last_in = -1;
        for (qsizetype i = 0; i < data->x.size(); ++i) {
            if (const int c = column_of(data->x[i], lower, upper, columns); c >= 0) {
                wanted[std::size_t(c)].add(data->y[i]);
                first_in = first_in < 0 ? i : first_in;
                last_in = i;
            }
        }
        std::vector<Span> got { std::size_t(columns), Span {} };
        for (const QCPGraphData& point : drawn) {
            QVERIFY(!std::isnan(point.key) && !std::isnan(point.value));
            if (const int c = column_of(point.key, lower, upper, columns); c >= 0)
                got[std::size_t(c)].add(point.value);
        }
        for (int c = 0; c < columns; ++c) {
            QCOMPARE(got[std::size_t(c)].count > 0, wanted[std::size_t(c)].count > 0);
            QCOMPARE(got[std::size_t(c)].low, wanted[std::size_t(c)].low);
            QCOMPARE(got[std::size_t(c)].high, wanted[std::size_t(c)].high);
        }
        // The curve's own points at either end of the view, and its neighbours outside it.
        const qsizetype before = first_in > 0 ? first_in - 1 : first_in;
        const qsizetype after = last_in + 1 < data->x.size() ? last_in + 1 : last_in;
        QCOMPARE(drawn.front().key, data->x[before]);
        QCOMPARE(drawn.front().value, data->y[before]);
        QCOMPARE(drawn.back().key, data->x[after]);
        QCOMPARE(drawn.back().value, data->y[after]);
    }

    // Where the view holds no more points than a few per column, each is drawn as it is.
    void few_points_are_drawn_as_they_are()
    {
        const auto data = sampled(1000, [](int i) { return std::sin(i * 0.1); });
        const CurveEnvelope envelope(data);
        for (const auto& [lower, upper, columns] :
            { std::tuple { 0.0, 999.0, 250 }, std::tuple { 100.0, 300.0, 60 }, std::tuple { 10.5, 11.5, 500 } }) {
            const QVector<QCPGraphData> drawn = envelope.points(lower, upper, columns);
            const auto begin = qsizetype(std::max(0.0, std::ceil(lower) - 1));
            const auto end = qsizetype(std::min(999.0, std::floor(upper) + 1));
            QCOMPARE(drawn.size(), end - begin + 1);
            for (qsizetype i = 0; i < drawn.size(); ++i) {
                QCOMPARE(drawn[i].key, data->x[begin + i]);
                QCOMPARE(drawn[i].value, data->y[begin + i]);
            }
        }
        QVERIFY(CurveEnvelope(curve_of({}, {})).points(0, 1, 100).isEmpty());
        QCOMPARE(CurveEnvelope(curve_of({ 5 }, { 2 })).points(0, 10, 100).size(), 1);
    }

    // A peak of one point shows at every zoom that has it in view, however many points share its
    // column, and so does a dip; values that are no number widen nothing.
    void one_point_peaks_survive_every_zoom()
    {
        constexpr int kPoints = 1'000'000;
        constexpr int kPeak = 612'345;
        constexpr int kDip = kPeak + 20;
        const auto data = sampled(kPoints, [](int i) {
            if (i == kPeak)
                return 90.0;
            if (i == kDip)
                return -90.0;
            if (i % 1000 == 3)
                return std::numeric_limits<double>::quiet_NaN();
            return 1.0;
        });
        const CurveEnvelope envelope(data);
        for (double width = kPoints; width >= 100; width /= 3) {
            const double lower = std::max(0.0, kPeak - width * 0.7);
            const QVector<QCPGraphData> drawn = envelope.points(lower, lower + width, 400);
            const auto has = [&](double value) {
                return std::any_of(
                    drawn.cbegin(), drawn.cend(), [&](const QCPGraphData& p) { return p.value == value; });
            };
            QVERIFY2(has(90.0) && has(-90.0), qPrintable(QStringLiteral("%1 points in view").arg(width)));
        }
        QVERIFY(envelope.value_range(0, kPoints) == std::optional(std::pair(-90.0, 90.0)));
        QVERIFY(envelope.value_range(3, 4) == std::nullopt);
        QVERIFY(envelope.value_range(kPeak + 1, kDip) == std::optional(std::pair(1.0, 1.0)));
    }

    void nearest_point_by_key()
    {
        const CurveEnvelope envelope(curve_of({ 10, 20, 40 }, { 1, 2, 3 }));
        QCOMPARE(envelope.nearest_index(-5).value(), 0u);
        QCOMPARE(envelope.nearest_index(15).value(), 0u); // halfway: the lower
        QCOMPARE(envelope.nearest_index(15.1).value(), 1u);
        QCOMPARE(envelope.nearest_index(31).value(), 2u);
        QCOMPARE(envelope.nearest_index(1e9).value(), 2u);
        QVERIFY(!CurveEnvelope(curve_of({}, {})).nearest_index(1));
        QCOMPARE(envelope.key_range()->lower, 10.0);
        QCOMPARE(envelope.key_range()->upper, 40.0);
    }
};

QTEST_APPLESS_MAIN(TestCurveEnvelope)
#include "tst_curveenvelope.moc"
