#pragma once

// The look the program's windows share: their colours, the small dialog font the layouts were
// drawn with, and captions that shrink to fit where the installed font is wider.

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;
class QWidget;

namespace larkspan
{

inline const QColor kSilver(192, 192, 192);
inline const QColor kLightBlue(192, 192, 255);
inline const QColor kLightGrey(224, 224, 224);

/// Sets one colour of `widget`'s palette.
void setColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour);

/// The small dialog font (MS Sans Serif 8.25 where installed, else a close sans-serif).
QFont dialogFont();

/// Sizes `label` to its text; where that is wider than `maxWidth`, the font gets slightly smaller
/// (a quarter point at a time, at most 3 points) and the label is at last cut to `maxWidth`.
void fitCaption(QLabel* label, int maxWidth);

} // namespace larkspan
