// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SplashPicture.h"

#include "app/SplashPixels.h"

#include <QImage>
#include <QPixmap>

QPixmap splash_picture()
{
    // The image only borrows the compiled-in pixels; the pixmap takes its own copy.
    const QImage image(reinterpret_cast<const uchar*>(splash_pixels::kPixels), splash_pixels::kWidth,
        splash_pixels::kHeight, splash_pixels::kWidth * int(sizeof(splash_pixels::kPixels[0])), QImage::Format_RGB32);
    return QPixmap::fromImage(image);
}
