#pragma once

// The white panel that the About box and the splash share: logo, product names, platform,
// version, web address and the notice strip.

#include <QWidget>

class QLabel;

namespace larkspan
{

class ProductPanel : public QWidget
{
    Q_OBJECT
public:
    /// `linkedAddress`: the web address is a link (About box) or plain text (splash).
    ProductPanel(bool linkedAddress, QWidget* parent = nullptr);

    QLabel* imgLogo() const
    {
        return m_imgLogo;
    }
    QLabel* lblCompanyProduct() const
    {
        return m_lblCompanyProduct;
    }
    QLabel* lblProductName() const
    {
        return m_lblProductName;
    }
    QLabel* lblPlatform() const
    {
        return m_lblPlatform;
    }
    QLabel* lblVersion() const
    {
        return m_lblVersion;
    }
    QLabel* lblCompany() const
    {
        return m_lblCompany;
    }
    QLabel* lblWarning() const
    {
        return m_lblWarning;
    }
    /// Room kept free below the notice strip (for the owner's buttons).
    void setRoomBelowNotice(int pixels);

signals:
    /// The web address was clicked (linked panels only).
    void addressClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_imgLogo = nullptr;
    QLabel* m_lblCompanyProduct = nullptr;
    QLabel* m_lblProductName = nullptr;
    QLabel* m_lblPlatform = nullptr;
    QLabel* m_lblVersion = nullptr;
    QLabel* m_lblCompany = nullptr;
    QLabel* m_lblWarning = nullptr;
    int m_roomBelowNotice = 0;
};

/// An Arial font (or the nearest sans-serif installed) of `pointSize`.
QFont arialFont(double pointSize, bool bold = false);

} // namespace larkspan
