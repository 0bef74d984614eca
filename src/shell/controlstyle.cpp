/*
 * Adjusts the palette, font and size of widgets handed in by the caller, and keeps no state of its
 * own.
 */
#include "shell/controlstyle.h"

#include <QLabel>
#include <QWidget>

namespace larkspan
{

void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour)
{
    // Works on a copy of the current palette, so the widget's other colours stay as they are.
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

QFont dialogFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"),
                      QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    return font;
}

void fitCaption(QLabel* label, int maxWidth)
{
    label->adjustSize();
    QFont font = label->font();
    // Twelve steps of 0.25 take 8.25 points down to 5.25. The label is resized after each step
    // because the loop tests its new width.
    for (int i = 0; i < 12 && label->width() > maxWidth; ++i) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
        label->setFont(font);
        label->adjustSize();
    }
    if (label->width() > maxWidth)
        label->resize(maxWidth, label->height());
}

} // namespace larkspan
