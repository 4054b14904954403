#pragma once
// The product's own pictures, embedded as resources.
#include <QIcon>
#include <QPixmap>

namespace yunxia::ui {

// Icon 128: the application and window icon (32 x 32 and 16 x 16 and larger sizes).
QIcon AppIcon();
// Bitmap 130: the side picture of the wizard pages, 128 x 222 pixels.
QPixmap SidePicture();

} // namespace yunxia::ui
