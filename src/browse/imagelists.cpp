#include "browse/imagelists.h"

#include "shell/resources.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <array>
#include <optional>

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
    registerResources();
    QSvgRenderer renderer(QString::fromLatin1(kPictureFiles[static_cast<std::size_t>(index - 1)]));
    if (!renderer.isValid())
        return QIcon();
    QIcon icon;
    icon.addPixmap(render(renderer, size));
    icon.addPixmap(render(renderer, size * 2));
    return icon;
}

// The picture `index` (from 1 to N) of a list at `size` pixels, made on first use and kept in
// `icons`.
template <std::size_t N> QIcon cachedIcon(std::array<std::optional<QIcon>, N>& icons, int index, int size)
{
    if (index < 1 || index > static_cast<int>(N))
        return QIcon();
    std::optional<QIcon>& icon = icons[static_cast<std::size_t>(index - 1)];
    if (!icon)
        icon = makeIcon(index, size);
    return *icon;
}

} // namespace

QIcon imageList1(int index)
{
    static std::array<std::optional<QIcon>, 13> icons;
    return cachedIcon(icons, index, 16);
}

QIcon imageList4(int index)
{
    static std::array<std::optional<QIcon>, 10> icons;
    return cachedIcon(icons, index, 32);
}

} // namespace larkspan
