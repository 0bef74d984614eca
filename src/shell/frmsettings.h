#pragma once

// The program's settings window "Properties" (Tools > Properties): the server identities the user
// chose to trust always, each removable after a confirmation (the removal is written to the store
// at once), and the preset answers to the replace question for downloads and uploads, which "OK"
// puts in use (transferPreferences()) and "Cancel" leaves as they were. The main window keeps the
// preferences in its state file.

#include <QDialog>

class QComboBox;
class QSpinBox;
class QPushButton;
class QTreeWidget;

namespace larkspan
{

class FrmSettings : public QDialog
{
    Q_OBJECT
public:
    /// The columns of the trusted servers' list.
    enum Column
    {
        HostColumn,
        PortColumn,
        KindColumn,
        SinceColumn,
        FingerprintColumn, ///< last: the long one, so that the others stay in sight
        ColumnCount,
    };

    /// A window showing the trust store as it is now and the preferences in use.
    explicit FrmSettings(QWidget* parent = nullptr);

    /// Reads the trust store again into the list, keeping the selected row's place.
    void reloadTrusted();
    /// "Remove" and the Delete key on the list: removes the selected identity from the store after
    /// the user confirms it.
    void removeSelected();
    /// "OK": puts the chosen preferences in use and closes.
    void accept() override;

    QTreeWidget* lstTrusted() const
    {
        return m_lstTrusted;
    }
    QPushButton* cmdRemove() const
    {
        return m_cmdRemove;
    }
    QComboBox* cboReplaceDownload() const
    {
        return m_cboReplaceDownload;
    }
    QSpinBox* spnAtOnce() const
    {
        return m_spnAtOnce;
    }
    QSpinBox* spnKeepAlive() const
    {
        return m_spnKeepAlive;
    }
    QComboBox* cboReplaceUpload() const
    {
        return m_cboReplaceUpload;
    }
    QPushButton* cmdOK() const
    {
        return m_cmdOK;
    }
    QPushButton* cmdCancel() const
    {
        return m_cmdCancel;
    }

private:
    QTreeWidget* m_lstTrusted = nullptr;
    QPushButton* m_cmdRemove = nullptr;
    QComboBox* m_cboReplaceDownload = nullptr;
    QComboBox* m_cboReplaceUpload = nullptr;
    QSpinBox* m_spnAtOnce = nullptr;
    QSpinBox* m_spnKeepAlive = nullptr;
    QPushButton* m_cmdOK = nullptr;
    QPushButton* m_cmdCancel = nullptr;
};

/// Tools "Properties": shows the settings window, modal over `parent`.
void OpenSettings(QWidget* parent);

} // namespace larkspan
