// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppIcon.h"

#include "app/IconPixels.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>

QIcon app_icon()
{
    QIcon icon;
    for (const icon_pixels::Picture& picture : icon_pixels::kSizes) {
        // The image only borrows the compiled-in pixels; the pixmap takes its own copy.
        const QImage image(reinterpret_cast<const uchar*>(picture.pixels), picture.width, picture.height,
            picture.width * int(sizeof(picture.pixels[0])), QImage::Format_ARGB32_Premultiplied);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}
