// Draws the program's icon, Halvern.ico: a synthesiser's sine burst on a dark rounded tile, at
// 16, 32, 48 and 256 pixels. Each size is drawn from vectors (not scaled from another size) and
// encoded by Qt's ICO writer, which writes one image per file; the entries are then joined into
// one multi-size ICO file.
//
// Usage: make-icon <output.ico>   (runs headless)

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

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

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icon <output.ico>\n");
        return 2;
    }

    const std::vector<int> sizes { 16, 32, 48, 256 };
    QByteArray directory;
    QByteArray images;
    const quint32 first_offset = 6 + 16 * quint32(sizes.size());
    for (int size : sizes) {
        QByteArray entry;
        QByteArray data;
        if (!encode(draw(size), entry, data)) {
            std::fprintf(stderr, "make-icon: cannot encode the %d pixel image\n", size);
            return 1;
        }
        qToLittleEndian<quint32>(first_offset + quint32(images.size()), entry.data() + 12);
        directory += entry;
        images += data;
    }

    QByteArray header(6, '\0');
    qToLittleEndian<quint16>(1, header.data() + 2); // type: icon
    qToLittleEndian<quint16>(quint16(sizes.size()), header.data() + 4);

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly) || out.write(header + directory + images) < 0) {
        std::fprintf(stderr, "make-icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
