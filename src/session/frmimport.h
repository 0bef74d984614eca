#pragma once

// File "&Import sites…": reads the sites of a FileZilla site manager file (sitemanager.xml),
// shows what it found with a tick box each, and saves the ticked ones as site profiles, their
// passwords protected as the site manager protects any. An existing profile of the same name is
// replaced only when the user says so.

#include "session/siteimport.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace larkspan
{

class FrmImport : public QDialog
{
    Q_OBJECT
public:
    /// Opens on FileZilla's own file (fileZillaSiteManagerPath()) and reads it when it is there.
    explicit FrmImport(QWidget* parent = nullptr);

    // Controls, under their object names.
    QLineEdit* txtImportFile() const
    {
        return m_file;
    }
    QPushButton* cmdBrowse() const
    {
        return m_browse;
    }
    QPushButton* cmdRead() const
    {
        return m_read;
    }
    /// One row per site found: a tick box, the site's name, its folder in the other site manager,
    /// the server, the login and what was left out.
    QTreeWidget* lstSites() const
    {
        return m_sites;
    }
    /// What the reading found: "3 sites found." and the sites left out.
    QLabel* lblFound() const
    {
        return m_found;
    }
    QPushButton* cmdImport() const
    {
        return m_import;
    }
    QPushButton* cmdCancel() const
    {
        return m_cancel;
    }

    /// "&Read": reads the file named in the file box and lists its sites. A file that is refused is
    /// said in a message box; the list is then empty.
    void readFile();
    /// "&Import": saves the ticked sites (asking before a profile of the same name is replaced),
    /// says what was done, and closes the window when anything was saved or passed over.
    void importTicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void browse();
    void showSites(const SiteImportResult& result);

    QLineEdit* m_file = nullptr;
    QPushButton* m_browse = nullptr;
    QPushButton* m_read = nullptr;
    QTreeWidget* m_sites = nullptr;
    QLabel* m_found = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_cancel = nullptr;
    QList<ImportedSite> m_siteList;
};

/// Opens the import window, modal over `parent`.
void OpenSiteImport(QWidget* parent);

} // namespace larkspan
