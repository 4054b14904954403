#include "ui/Artwork.h"

// The resources live in this static library; make sure they are registered before use.
static void InitArtworkResources() { Q_INIT_RESOURCE(yunxia); }

namespace yunxia::ui {

QIcon AppIcon()
{
    InitArtworkResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/yunxia/icon16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/yunxia/icon32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/yunxia/icon64.png"), QSize(64, 64));
    return icon;
}

QPixmap SidePicture()
{
    InitArtworkResources();
    return QPixmap(QStringLiteral(":/yunxia/side.png"));
}

} // namespace yunxia::ui
