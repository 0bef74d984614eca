#pragma once

// The site manager FrmConnect ("FTP Site Manager"): the saved site profiles in a tree on the left,
// the fields of one site on the right, and buttons that save, create and delete profiles, connect
// to the site or close the window. A fresh window is made for every opening, so it always starts
// from its initial states; while it is shown it is the open site manager of sitemanager.h.

#include "session/sitemanager.h"

#include <QDialog>
#include <QString>
#include <QTimer>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidgetItem;

namespace larkspan
{

class ConnectionView;
class NodeTree;

class FrmConnect : public QDialog, public SiteManagerHooks
{
    Q_OBJECT
public:
    /// Key of the root node "Profile(s)".
    static inline const QByteArray kRootKey = QByteArrayLiteral("r");
    /// Item data role of a profile node holding its file name as the file system's bytes.
    static constexpr int kFileNameRole = Qt::UserRole + 2;
    /// Interval of the close timer.
    static constexpr int kCloseDelayMs = 2000;

    /// A site manager over the window of `view`, whose session its "Connect" opens there. The
    /// profile folder is the one profileFolder() names at this moment.
    explicit FrmConnect(ConnectionView& view);
    ~FrmConnect() override;

    // Profile operations.
    /// Rebuilds the tree: the root "Profile(s)" and one child per profile file, expanded.
    void ProfileListRefresh();
    /// A click on `node`: the root loads nothing and disables "Delete"; a profile node loads its
    /// file into the fields and enables "Delete".
    void ProfileLoad(QTreeWidgetItem* node);
    /// "Save": writes the fields as the profile named by txtSiteName.
    void ProfileSave();
    /// "Delete" and the Delete key on the tree: deletes the selected profile after asking.
    void ProfileDelete();

    /// The folder whose ".ftp" files the tree lists.
    const QString& folder() const
    {
        return m_folder;
    }

    // SiteManagerHooks
    QString siteName() const override;
    bool passiveChosen() const override;
    void setSiteName(const QString& name) override;
    void showCurrentFolder(const QString& folder) override;
    void startCloseTimer() override;

    // Controls, under their names.
    NodeTree* TView1() const
    {
        return m_tree;
    }
    QLineEdit* txtSiteName() const
    {
        return m_txtSiteName;
    }
    QLineEdit* txtServer() const
    {
        return m_txtServer;
    }
    QLineEdit* txtUser() const
    {
        return m_txtUser;
    }
    QLineEdit* txtPass() const
    {
        return m_txtPass;
    }
    QLineEdit* txtPort() const
    {
        return m_txtPort;
    }
    QRadioButton* optFTP() const
    {
        return m_optFTP;
    }
    QRadioButton* optHTTP() const
    {
        return m_optHTTP;
    }
    /// The caption in front of the server field: "FTP://" or "HTTP://".
    QLabel* lblServer() const
    {
        return m_lblServer;
    }
    /// The "User ID:" caption (shows the server's folder after a connect).
    QLabel* lblUser() const
    {
        return m_lblUser;
    }
    QRadioButton* optPassive() const
    {
        return m_optPassive;
    }
    QRadioButton* optActive() const
    {
        return m_optActive;
    }
    QPushButton* optBinary() const
    {
        return m_optBinary;
    }
    QPushButton* optASCII() const
    {
        return m_optASCII;
    }
    QPushButton* chkAnonymous() const
    {
        return m_chkAnonymous;
    }
    QPushButton* chkSavePassword() const
    {
        return m_chkSavePassword;
    }
    /// The pair of folders browsed in step after a connect (below the tree): a local path and a
    /// server path, kept with the profile.
    QLineEdit* txtSyncLocal() const
    {
        return m_txtSyncLocal;
    }
    QLineEdit* txtSyncRemote() const
    {
        return m_txtSyncRemote;
    }
    QPushButton* cmdNew() const
    {
        return m_cmdNew;
    }
    QPushButton* cmdSave() const
    {
        return m_cmdSave;
    }
    QPushButton* cmdDelete() const
    {
        return m_cmdDelete;
    }
    QPushButton* cmdConnect() const
    {
        return m_cmdConnect;
    }
    QPushButton* cmdCancel() const
    {
        return m_cmdCancel;
    }
    const QTimer& closeTimer() const
    {
        return m_closeTimer;
    }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    /// The profile file of a profile node, as the file system's bytes.
    QByteArray profilePathOf(const QTreeWidgetItem* node) const;
    void newSite();
    void anonymousClicked(bool ticked);
    void protocolChosen(bool http);
    void connectClicked();
    void closeTimerFired();

    ConnectionView& m_view;
    QString m_folder;
    QTimer m_closeTimer;
    bool m_centred = false;
    bool m_refreshing = false;

    NodeTree* m_tree = nullptr;
    QLineEdit* m_txtSiteName = nullptr;
    QLineEdit* m_txtServer = nullptr;
    QLineEdit* m_txtUser = nullptr;
    QLineEdit* m_txtPass = nullptr;
    QLineEdit* m_txtPort = nullptr;
    QLineEdit* m_txtSyncLocal = nullptr;
    QLineEdit* m_txtSyncRemote = nullptr;
    QRadioButton* m_optFTP = nullptr;
    QRadioButton* m_optHTTP = nullptr;
    QLabel* m_lblServer = nullptr;
    QLabel* m_lblUser = nullptr;
    QRadioButton* m_optPassive = nullptr;
    QRadioButton* m_optActive = nullptr;
    QPushButton* m_optBinary = nullptr;
    QPushButton* m_optASCII = nullptr;
    QPushButton* m_chkAnonymous = nullptr;
    QPushButton* m_chkSavePassword = nullptr;
    QPushButton* m_cmdNew = nullptr;
    QPushButton* m_cmdSave = nullptr;
    QPushButton* m_cmdDelete = nullptr;
    QPushButton* m_cmdConnect = nullptr;
    QPushButton* m_cmdCancel = nullptr;
};

/// File "&Connect": shows the site manager over the window of `view`, as a modal window.
void OpenSiteManager(ConnectionView& view);

} // namespace larkspan
