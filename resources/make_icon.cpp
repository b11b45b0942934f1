// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's icon: a synthesiser's sine burst on a dark rounded tile. Each size is drawn
// from vectors (not scaled from another size), so small sizes stay crisp.
//
//   make-icon DIR           writes DIR/Halvern.ico (16, 32, 48 and 256 pixels, for the program's
//                           windows) and DIR/icons/hicolor/<N>x<N>/apps/ardley-controller.png (for
//                           desktop menus and docks)
//   make-icon --check DIR   fails when a file in DIR differs from what the drawing gives now
//   make-icon FILE.ico      writes only the ICO file
//
// The ICO entries are encoded by Qt's ICO writer, which writes one image per file, and then joined
// into one multi-size file. Runs headless.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

const std::vector<int> kIcoSizes { 16, 32, 48, 256 };
// The sizes desktops look for in the hicolor theme.
const std::vector<int> kThemeSizes { 16, 24, 32, 48, 64, 128, 256 };

QImage draw(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;

    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x2a, 0x4d, 0x72));
    tile.setColorAt(1, QColor(0x12, 0x24, 0x3a));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

    // A sine burst whose amplitude swells and fades, as a pulse on the RF output.
    QPainterPath wave;
    const int steps = 200;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double envelope = std::sin(std::numbers::pi * t);
        const double y = 0.5 - 0.32 * envelope * std::sin(2 * std::numbers::pi * 3.0 * t);
        const QPointF point(s * (0.12 + 0.76 * t), s * y);
        if (i == 0)
            wave.moveTo(point);
        else
            wave.lineTo(point);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xff, 0xa5, 0x2e), std::max(1.2, s * 0.075), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);
    return image;
}

QString theme_png(const QString& dir, int size)
{
    return QStringLiteral("%1/icons/hicolor/%2x%2/apps/ardley-controller.png").arg(dir).arg(size);
}

// One image as a single-entry ICO from Qt's writer: its 16-byte directory entry and its data.
bool encode(const QImage& image, QByteArray& entry, QByteArray& data)
{
    QByteArray file;
    QBuffer buffer(&file);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image))
        return false;
    const quint32 length = qFromLittleEndian<quint32>(file.constData() + 6 + 8);
    const quint32 offset = qFromLittleEndian<quint32>(file.constData() + 6 + 12);
    entry = file.mid(6, 16);
    data = file.mid(offset, length);
    return data.size() == qsizetype(length);
}

// Compares decoded pixels, not file bytes: Qt's ICO writer leaves padding in the mask undefined,
// and a PNG encoder may compress differently from one zlib to the next. Premultiplied, because the
// ICO reader decodes to it, and the trip back would round away faint edge pixels.
bool same_picture(const QImage& stored, int size)
{
    constexpr auto kFormat = QImage::Format_ARGB32_Premultiplied;
    return !stored.isNull() && stored.convertToFormat(kFormat) == draw(size).convertToFormat(kFormat);
}

bool write_ico(const QString& path)
{
    QByteArray directory;
    QByteArray images;
    const quint32 first_offset = 6 + 16 * quint32(kIcoSizes.size());
    for (int size : kIcoSizes) {
        QByteArray entry;
        QByteArray data;
        if (!encode(draw(size), entry, data)) {
            std::fprintf(stderr, "make-icon: cannot encode the %d pixel image\n", size);
            return false;
        }
        qToLittleEndian<quint32>(first_offset + quint32(images.size()), entry.data() + 12);
        directory += entry;
        images += data;
    }

    QByteArray header(6, '\0');
    qToLittleEndian<quint16>(1, header.data() + 2); // type: icon
    qToLittleEndian<quint16>(quint16(kIcoSizes.size()), header.data() + 4);

    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(header + directory + images) < 0) {
        std::fprintf(stderr, "make-icon: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool ico_matches(const QString& path)
{
    QImageReader reader(path, "ico");
    if (reader.imageCount() != int(kIcoSizes.size()))
        return false;
    for (int size : kIcoSizes) {
        if (!same_picture(reader.read(), size))
            return false;
        reader.jumpToNextImage();
    }
    return true;
}

// Leaves files whose picture is already right untouched, so a redraw changes only what changed.
bool write_all(const QString& dir)
{
    const QString ico = dir + QStringLiteral("/Halvern.ico");
    if (!ico_matches(ico) && !write_ico(ico))
        return false;
    for (int size : kThemeSizes) {
        const QString path = theme_png(dir, size);
        if (same_picture(QImage(path, "PNG"), size))
            continue;
        if (!QDir().mkpath(QFileInfo(path).path()) || !draw(size).save(path, "PNG")) {
            std::fprintf(stderr, "make-icon: cannot write %s\n", qPrintable(path));
            return false;
        }
    }
    return true;
}

bool check_all(const QString& dir)
{
    QStringList wrong;
    const QString ico = dir + QStringLiteral("/Halvern.ico");
    if (!ico_matches(ico))
        wrong << ico;
    for (int size : kThemeSizes) {
        const QString path = theme_png(dir, size);
        if (!same_picture(QImage(path, "PNG"), size))
            wrong << path;
    }
    for (const QString& path : wrong)
        std::fprintf(stderr, "make-icon: %s is missing or differs from the drawing\n", qPrintable(path));
    if (!wrong.isEmpty())
        std::fprintf(stderr, "make-icon: redraw with: make-icon %s\n", qPrintable(dir));
    return wrong.isEmpty();
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments().mid(1);

    if (args.size() == 2 && args[0] == QStringLiteral("--check"))
        return check_all(args[1]) ? 0 : 1;
    if (args.size() == 1 && args[0].endsWith(QStringLiteral(".ico"), Qt::CaseInsensitive))
        return write_ico(args[0]) ? 0 : 1;
    if (args.size() == 1 && !args[0].startsWith(QLatin1Char('-')))
        return write_all(args[0]) ? 0 : 1;

    std::fprintf(stderr, "usage: make-icon DIR | make-icon --check DIR | make-icon FILE.ico\n");
    return 2;
}
