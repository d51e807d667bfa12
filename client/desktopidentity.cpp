#include "desktopidentity.h"

#include <QDir>

QIcon applicationIcon()
{
    // Laid out as in the hicolor theme: SIZExSIZE/apps/deskshare.png.
    const QDir sizes(QStringLiteral(":/icons"));
    QIcon icon;
    for (const QString& size : sizes.entryList(QDir::Dirs))
        icon.addFile(sizes.filePath(size + QStringLiteral("/apps/deskshare.png")));
    return icon;
}
