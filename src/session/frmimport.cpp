#include "session/frmimport.h"

#include "session/profile.h"
#include "shell/prompt.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace larkspan
{

namespace
{

enum Column
{
    NameColumn,
    GroupColumn,
    ServerColumn,
    LoginColumn,
    NoteColumn,
    ColumnCount
};

} // namespace

FrmImport::FrmImport(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmImport"));
    setWindowTitle(QStringLiteral("Import sites"));

    auto* fileLabel = new QLabel(QStringLiteral("FileZilla site manager &file:"), this);
    m_file = new QLineEdit(fileZillaSiteManagerPath(), this);
    m_file->setObjectName(QStringLiteral("txtImportFile"));
    m_file->setAccessibleName(QStringLiteral("Site manager file"));
    fileLabel->setBuddy(m_file);
    m_browse = new QPushButton(QStringLiteral("&Browse…"), this);
    m_browse->setObjectName(QStringLiteral("cmdBrowse"));
    m_browse->setAutoDefault(false);
    m_read = new QPushButton(QStringLiteral("&Read"), this);
    m_read->setObjectName(QStringLiteral("cmdRead"));
    m_read->setAutoDefault(false);

    auto* sitesLabel = new QLabel(QStringLiteral("&Sites found (tick those to import):"), this);
    m_sites = new QTreeWidget(this);
    m_sites->setObjectName(QStringLiteral("lstSites"));
    m_sites->setAccessibleName(QStringLiteral("Sites found"));
    m_sites->setRootIsDecorated(false);
    m_sites->setUniformRowHeights(true);
    m_sites->setColumnCount(ColumnCount);
    m_sites->setHeaderLabels({QStringLiteral("Site"),
                              QStringLiteral("Folder"),
                              QStringLiteral("Server"),
                              QStringLiteral("Login"),
                              QStringLiteral("Not taken along")});
    m_sites->header()->setStretchLastSection(true);
    sitesLabel->setBuddy(m_sites);
    m_found = new QLabel(this);
    m_found->setObjectName(QStringLiteral("lblFound"));
    m_found->setWordWrap(true);
    m_found->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    m_import = new QPushButton(QStringLiteral("&Import"), this);
    m_import->setObjectName(QStringLiteral("cmdImport"));
    m_import->setDefault(true);
    m_import->setEnabled(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    m_cancel->setAutoDefault(false);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(m_browse);
    fileRow->addWidget(m_read);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_import);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileLabel);
    layout->addLayout(fileRow);
    layout->addWidget(sitesLabel);
    layout->addWidget(m_sites, 1);
    layout->addWidget(m_found);
    layout->addLayout(buttons);
    resize(780, 400);

    connect(m_browse, &QPushButton::clicked, this, &FrmImport::browse);
    connect(m_read, &QPushButton::clicked, this, &FrmImport::readFile);
    // Enter in the file box reads the file; it does not press Import.
    m_file->installEventFilter(this);
    connect(m_import, &QPushButton::clicked, this, &FrmImport::importTicked);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    if (QFileInfo(m_file->text()).isFile())
        showSites(readSiteManagerFile(m_file->text()));
    else
        m_found->setText(QStringLiteral("No FileZilla site manager file at this place: choose one with Browse."));
}

bool FrmImport::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_file && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            readFile();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FrmImport::browse()
{
    const QString chosen = QFileDialog::getOpenFileName(
        this, QStringLiteral("Site manager file"), m_file->text(), QStringLiteral("Site manager (*.xml);;All files (*)"));
    if (chosen.isEmpty())
        return;
    m_file->setText(chosen);
    readFile();
}

void FrmImport::readFile()
{
    const SiteImportResult result = readSiteManagerFile(m_file->text().trimmed());
    showSites(result);
    if (!result.ok)
        MsgBox(result.error, PromptIcon::Warning);
}

void FrmImport::showSites(const SiteImportResult& result)
{
    m_sites->clear();
    m_siteList = result.ok ? result.sites : QList<ImportedSite>();
    for (const ImportedSite& site : m_siteList) {
        auto* row = new QTreeWidgetItem(m_sites);
        row->setText(NameColumn, site.name);
        row->setText(GroupColumn, site.group);
        row->setText(ServerColumn, site.server + QStringLiteral(" (port ") + site.port + u')');
        row->setText(LoginColumn,
                     site.user + (site.password.isEmpty() ? QString() : QStringLiteral(", with its password")));
        row->setText(NoteColumn, site.note);
        row->setToolTip(NoteColumn, site.note);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(NameColumn, Qt::Checked);
    }
    for (int c = 0; c < NoteColumn; ++c)
        m_sites->resizeColumnToContents(c);
    if (m_sites->topLevelItemCount() > 0)
        m_sites->setCurrentItem(m_sites->topLevelItem(0));

    QString found;
    if (!result.ok) {
        found = result.error;
    } else {
        found = m_siteList.size() == 1 ? QStringLiteral("1 site found.")
                                          : QStringLiteral("%1 sites found.").arg(m_siteList.size());
        if (!result.leftOut.isEmpty())
            found += QStringLiteral(" Left out: ") + result.leftOut.join(QStringLiteral("; ")) + u'.';
    }
    m_found->setText(found);
    m_import->setEnabled(!m_siteList.isEmpty());
}

void FrmImport::importTicked()
{
    const QString folder = profileFolder();
    int saved = 0;
    int kept = 0;
    int ticked = 0;
    QStringList failed;
    for (int i = 0; i < m_sites->topLevelItemCount() && i < m_siteList.size(); ++i) {
        if (m_sites->topLevelItem(i)->checkState(NameColumn) != Qt::Checked)
            continue;
        ++ticked;
        const ImportedSite& site = m_siteList.at(i);
        const QString file = profileFilePath(folder, site.name);
        if (QFileInfo::exists(file) &&
            MsgBox(QStringLiteral("A profile named \"%1\" exists already. Replace it with the imported site?")
                       .arg(site.name),
                   PromptIcon::Question,
                   PromptButtons::YesNo) != PromptAnswer::Yes) {
            ++kept;
            continue;
        }
        SiteProfile profile{site.name, site.server, site.user, site.password, site.port, {}, {}};
        QString error;
        if (saveProfile(file, profile, !site.password.isEmpty(), &error))
            ++saved;
        else
            failed.append(site.name + QStringLiteral(": ") + error);
    }
    if (ticked == 0) {
        MsgBox(QStringLiteral("No site is ticked: nothing was imported."), PromptIcon::Information);
        return;
    }
    QString text = saved == 1 ? QStringLiteral("1 site imported.") : QStringLiteral("%1 sites imported.").arg(saved);
    if (kept > 0)
        text += QStringLiteral(" %1 existing profile(s) kept as they were.").arg(kept);
    if (!failed.isEmpty())
        text += QStringLiteral(" Not saved: ") + failed.join(QStringLiteral("; "));
    MsgBox(text, failed.isEmpty() ? PromptIcon::Information : PromptIcon::Warning);
    accept();
}

void OpenSiteImport(QWidget* parent)
{
    FrmImport dialog(parent);
    dialog.exec();
}

} // namespace larkspan
