/*
 * Builds a window filled by a product panel, with an Ok button laid over its lower right corner.
 * Clicking Ok only hides the window, and the panel's addressClicked signal opens the web address.
 * The button is outside the layout, so resizeEvent places it.
 */
#include "shell/form1.h"

#include "shell/appinfo.h"
#include "shell/productpanel.h"
#include "shell/settings.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace larkspan
{

AboutBox::AboutBox(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("About : ") + kAppTitle);
    // A sizable frame without a maximise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint);
    // The window is still hidden, so Qt holds the resize event back until it is shown, when m_ok
    // exists.
    resize(490, 273);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_panel = new ProductPanel(true, this);
    layout->addWidget(m_panel);

    m_ok = new QPushButton(QStringLiteral("Ok"), m_panel);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setDefault(true);
    m_ok->resize(81, 25);
    connect(m_ok, &QPushButton::clicked, this, &QWidget::hide);
    connect(m_panel, &ProductPanel::addressClicked, this, &AboutBox::openWebAddress);
    // The button and its margin take 25 + 12 = 37 pixels at the bottom, within these 48.
    m_panel->setRoomBelowNotice(48);
    setMinimumSize(300, 260);
}

void AboutBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The button is the panel's child, but the window's size serves because the panel fills it
    // without margins: 490 by 273 gives position 397, 236.
    m_ok->move(width() - m_ok->width() - 12, height() - m_ok->height() - 12);
}

void AboutBox::openWebAddress()
{
    // The desktop's answer is ignored: when nothing can open the address, nothing is reported.
    QDesktopServices::openUrl(QUrl(settings::kWebAddress));
}

} // namespace larkspan
