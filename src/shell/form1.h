#pragma once

// The About box Form1: not modal, created once and then only shown and hidden.

#include <QWidget>

class QPushButton;

namespace larkspan
{

class ProductPanel;

class AboutBox : public QWidget
{
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent = nullptr);

    ProductPanel* panel() const
    {
        return m_panel;
    }
    /// "Ok": hides the box; it keeps its state for the next showing.
    QPushButton* okButton() const
    {
        return m_ok;
    }

    /// Opens the maker's web address with the desktop's default application.
    void openWebAddress();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    ProductPanel* m_panel = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace larkspan
