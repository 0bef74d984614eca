#include "browse/imagelists.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <array>

// The pictures live in a static library; their resource must be registered by hand.
static void registerPictures()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(files);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace larkspan
{

namespace
{

constexpr std::array<const char*, 13> kPictureFiles = {
    ":/icons/picture.svg",
    ":/icons/webpage.svg",
    ":/icons/document.svg",
    ":/icons/gif.svg",
    ":/icons/script.svg",
    ":/icons/sound.svg",
    ":/icons/archive.svg",
    ":/icons/video.svg",
    ":/icons/program.svg",
    ":/icons/file.svg",
    ":/icons/server.svg",
    ":/icons/folder-closed.svg",
    ":/icons/folder-open.svg",
};

QPixmap render(QSvgRenderer& renderer, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

/// Renders picture `index` (1-based) at `size` pixels and at twice that for high-density screens.
QIcon makeIcon(int index, int size)
{
    registerPictures();
    QSvgRenderer renderer(QString::fromLatin1(kPictureFiles[static_cast<std::size_t>(index - 1)]));
    if (!renderer.isValid())
        return QIcon();
    QIcon icon;
    icon.addPixmap(render(renderer, size));
    icon.addPixmap(render(renderer, size * 2));
    return icon;
}

} // namespace

QIcon imageList1(int index)
{
    static std::array<QIcon, 13> icons;
    static std::array<bool, 13> made{};
    if (index < 1 || index > 13)
        return QIcon();
    const auto slot = static_cast<std::size_t>(index - 1);
    if (!made[slot]) {
        icons[slot] = makeIcon(index, 16);
        made[slot] = true;
    }
    return icons[slot];
}

QIcon imageList4(int index)
{
    static std::array<QIcon, 10> icons;
    static std::array<bool, 10> made{};
    if (index < 1 || index > 10)
        return QIcon();
    const auto slot = static_cast<std::size_t>(index - 1);
    if (!made[slot]) {
        icons[slot] = makeIcon(index, 32);
        made[slot] = true;
    }
    return icons[slot];
}

} // namespace larkspan
