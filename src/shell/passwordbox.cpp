#include "shell/passwordbox.h"

#include <QLineEdit>
#include <QProxyStyle>

namespace larkspan
{

namespace
{

// Shows "*" for each character of a password box.
class StarPasswordStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint,
                  const QStyleOption* option,
                  const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void showPasswordAsStars(QLineEdit* box)
{
    // The box owns its style, which goes with it.
    auto* stars = new StarPasswordStyle;
    stars->setParent(box);
    box->setStyle(stars);
    box->setEchoMode(QLineEdit::Password);
}

} // namespace larkspan
