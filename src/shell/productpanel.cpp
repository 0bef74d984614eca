/*
 * A white panel carries a logo, a column of texts and a notice strip, placed by coordinates
 * instead of a layout. The constructor creates the labels and stacks the texts by their measured
 * heights, while resizeEvent() and setRoomBelowNotice() keep the strip at the bottom. In the
 * linked form an event filter on the address label turns clicks and keys into addressClicked();
 * opening the address is left to whoever is connected to that signal.
 */
#include "shell/productpanel.h"

#include "shell/appinfo.h"
#include "shell/resources.h"
#include "shell/settings.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>

namespace larkspan
{

QFont arialFont(double pointSize, bool bold)
{
    QFont font;
    // Qt takes the first of these families that is installed; the style hint guides its choice
    // when none is.
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

namespace
{

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QFont& font)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    return label;
}

} // namespace

ProductPanel::ProductPanel(bool linkedAddress, QWidget* parent) : QWidget(parent)
{
    // A child widget does not paint its own background by default, so without this the white
    // Window colour set below would not show. The notice strip needs the same for its dark blue.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    setPalette(white);

    m_imgLogo = new QLabel(this);
    m_imgLogo->setObjectName(QStringLiteral("imgLogo"));
    m_imgLogo->setScaledContents(true);
    // Comes before the ":/" path is read: a resource not registered by then would give an empty
    // logo.
    registerResources();
    m_imgLogo->setPixmap(QIcon(QStringLiteral(":/shell/logo.svg")).pixmap(QSize(121, 159)));
    m_imgLogo->setGeometry(12, 12, 121, 159);
    m_imgLogo->setAccessibleName(QStringLiteral("Larkspan logo"));

    m_lblCompanyProduct = makeLabel(this, "lblCompanyProduct", kAppTitle, arialFont(18, true));
    m_lblProductName = makeLabel(this, "lblProductName", settings::kProductShortName, arialFont(32.25, true));
    m_lblPlatform = makeLabel(this, "lblPlatform", QStringLiteral("Platform : Linux"), arialFont(15.75, true));
    m_lblVersion = makeLabel(this, "lblVersion", QStringLiteral("Version : 1.0"), arialFont(12, true));

    QFont linkFont = arialFont(8.25);
    linkFont.setUnderline(linkedAddress);
    m_lblCompany = makeLabel(this, "lblCompany", settings::kWebAddress, linkFont);
    if (linkedAddress) {
        QPalette blue = m_lblCompany->palette();
        blue.setColor(QPalette::WindowText, Qt::blue);
        m_lblCompany->setPalette(blue);
        m_lblCompany->setCursor(Qt::UpArrowCursor);
        // A QLabel takes no keyboard focus by default. This lets Tab reach the address, so that
        // the key branch of eventFilter() gets its events.
        m_lblCompany->setFocusPolicy(Qt::TabFocus);
        m_lblCompany->setAccessibleDescription(QStringLiteral("Opens the web address"));
        m_lblCompany->installEventFilter(this);
    }

    m_lblWarning = makeLabel(this, "lblWarning", settings::kNotice, arialFont(8.25));
    m_lblWarning->setAutoFillBackground(true);
    m_lblWarning->setAlignment(Qt::AlignCenter);
    m_lblWarning->setWordWrap(true);
    QPalette strip = m_lblWarning->palette();
    strip.setColor(QPalette::Window, QColor(0, 0, 128));
    strip.setColor(QPalette::WindowText, Qt::white);
    m_lblWarning->setPalette(strip);

    // Each label starts 4 pixels below the one before: with heights of 28 and 50, the first three
    // lie at 12, 44 and 98. This runs once, so a label that grows taller later does not push the
    // others down.
    int y = 12;
    for (QLabel* label : {m_lblCompanyProduct, m_lblProductName, m_lblPlatform, m_lblVersion, m_lblCompany}) {
        label->adjustSize();
        label->move(148, y);
        y += label->height() + 4;
    }
}

void ProductPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The notice strip runs along the bottom, above the room the owner keeps for its buttons.
    m_lblWarning->setGeometry(0, height() - m_roomBelowNotice - 30, width(), 30);
}

// Moves the strip at once, because changing the room causes no resize event. In a panel 279 pixels
// high with 40 kept free, the strip starts at 279 - 40 - 30 = 209.
void ProductPanel::setRoomBelowNotice(int pixels)
{
    m_roomBelowNotice = pixels;
    m_lblWarning->setGeometry(0, height() - m_roomBelowNotice - 30, width(), 30);
}

// Returning true ends the handling of the event, so the label does not see it. Other keys and
// mouse buttons pass on, which keeps Tab moving the focus.
bool ProductPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lblCompany) {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            emit addressClicked();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                emit addressClicked();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace larkspan
