#pragma once

class QLineEdit;

namespace larkspan
{

/// Makes `box` a password box that shows "*" for each character, whatever the style's own
/// password character is.
void showPasswordAsStars(QLineEdit* box);

} // namespace larkspan
