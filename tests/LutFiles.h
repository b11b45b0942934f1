// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Compensation table files for the Compensation tab's tests, written as text in a temporary
// directory. Every point's values are known from its table and index, so tests can check curves.

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct LutShape {
    bool global = false;
    int channels = 4; ///< the count the file reports
    double lower_mhz = 40.0;
    double upper_mhz = 160.0;
    int size = 3; ///< points per table
    QList<int> tables; ///< channels that have a table (per-channel files)
};

/// Key 0 is the global table, n the table of channel n.
inline double lut_frequency(const LutShape& shape, int index)
{
    if (shape.size < 2)
        return shape.lower_mhz;
    return shape.lower_mhz + (shape.upper_mhz - shape.lower_mhz) * index / (shape.size - 1);
}
inline double lut_amplitude(int key, int index) { return 50.0 + key + 0.25 * index; }
inline double lut_phase(int key, int index) { return -10.0 * key + index; }

inline QString lut_text(const LutShape& shape)
{
    QStringList lines { QStringLiteral("FELDLUT 1.0"),
        shape.global ? QStringLiteral("kind global") : QStringLiteral("kind per-channel"),
        QStringLiteral("channels %1").arg(shape.channels),
        QStringLiteral("lower_mhz %1").arg(shape.lower_mhz, 0, 'g', 17),
        QStringLiteral("upper_mhz %1").arg(shape.upper_mhz, 0, 'g', 17), QStringLiteral("size %1").arg(shape.size) };
    const QList<int> keys = shape.global ? QList<int> { 0 } : shape.tables;
    for (const int key : keys) {
        lines << (key == 0 ? QStringLiteral("table global") : QStringLiteral("table %1").arg(key));
        for (int i = 0; i < shape.size; ++i)
            lines << QStringLiteral("%1 %2 %3")
                         .arg(lut_frequency(shape, i), 0, 'g', 17)
                         .arg(lut_amplitude(key, i), 0, 'g', 17)
                         .arg(lut_phase(key, i), 0, 'g', 17);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

/// Writes `text` to `name` in `dir` and returns the file's path.
inline QString write_text_file(const QTemporaryDir& dir, const QString& name, const QString& text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text.toUtf8());
    return path;
}

inline QString write_lut(const QTemporaryDir& dir, const QString& name, const LutShape& shape)
{
    return write_text_file(dir, name, lut_text(shape));
}
