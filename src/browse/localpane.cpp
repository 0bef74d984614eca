#include "browse/localpane.h"

#include "browse/filelistmodel.h"
#include "browse/imagelists.h"
#include "browse/localfolder.h"
#include "browse/localvolumes.h"
#include "browse/presentation.h"
#include "session/sessionstate.h"
#include "shell/busy.h"
#include "shell/controlstyle.h"
#include "shell/prompt.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QTreeView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <vector>

namespace larkspan
{

namespace
{

// Dir1 items carry their folder's path and their depth below the root.
constexpr int kFolderPathRole = Qt::UserRole + 1;
constexpr int kFolderDepthRole = Qt::UserRole + 2;
constexpr int kIndentPerLevel = 8;
// ImageList1: a closed and an opened folder.
constexpr int kClosedFolderImage = 12;
constexpr int kOpenFolderImage = 13;

// Draws Dir1's items indented by their depth, so the folders read as a tree.
class FolderIndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem indented(option);
        indented.rect.adjust(indent(index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, indented, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    static int indent(const QModelIndex& index)
    {
        return index.data(kFolderDepthRole).toInt() * kIndentPerLevel;
    }
};

void fillDrives(LocalPane& pane, const QByteArray& folder)
{
    QComboBox* drives = pane.Drive1();
    const QStringList roots = localVolumeRoots();
    QStringList shown;
    for (int i = 0; i < drives->count(); ++i)
        shown.append(drives->itemData(i).toString());
    const QSignalBlocker blocker(drives);
    if (shown != roots) {
        drives->clear();
        for (const QString& root : roots)
            drives->addItem(root, root);
    }
    drives->setCurrentIndex(drives->findData(localVolumeOf(roots, folder)));
}

void fillFolders(LocalPane& pane, const QByteArray& folder, const std::vector<LocalFolderEntry>& subFolders)
{
    QListWidget* list = pane.Dir1();
    list->clear();
    // The chain from the root down to the folder, each one open, then the sub-folders closed.
    QList<QByteArray> chain{QByteArrayLiteral("/")};
    if (folder != "/") {
        QByteArray path;
        for (const QByteArray& part : folder.split('/')) {
            if (part.isEmpty())
                continue;
            path += '/' + part;
            chain.append(path);
        }
    }
    QListWidgetItem* current = nullptr;
    for (qsizetype depth = 0; depth < chain.size(); ++depth) {
        const QByteArray& path = chain.at(depth);
        const QString text = displayName(localPathName(path));
        current = new QListWidgetItem(imageList1(kOpenFolderImage), text, list);
        current->setData(kFolderPathRole, path);
        current->setData(kFolderDepthRole, static_cast<int>(depth));
    }
    for (const LocalFolderEntry& subFolder : subFolders) {
        auto* item = new QListWidgetItem(imageList1(kClosedFolderImage), subFolder.name, list);
        item->setData(kFolderPathRole, joinLocalPath(folder, subFolder.rawName));
        item->setData(kFolderDepthRole, static_cast<int>(chain.size()));
    }
    list->setCurrentItem(current);
    list->scrollToItem(current);
}

// Shows a folder that has just been read: Drive1, Dir1, the file rows and strLocalPath.
void showFolder(LocalPane& pane, const QByteArray& folder, LocalFolderListing listing)
{
    pane.dirPath = folder;
    pane.watchFolder(folder);
    fillDrives(pane, folder);
    fillFolders(pane, folder, listing.folders);

    FileListModel* model = pane.localFiles();
    model->clear();
    session().strLocalPath = folder.endsWith('/') ? folder : folder + '/';

    LocalDateTexts dates;
    std::vector<FileRow> rows;
    rows.reserve(listing.files.size());
    for (LocalFileEntry& file : listing.files) {
        FileRow row;
        row.icon = GetIconIndex(file.name);
        row.sizeText = localSizeText(file.size);
        row.dateText = dates.text(file.modified);
        row.bytesText = sizeBytesText(file.size);
        row.name = std::move(file.name);
        row.rawName = std::move(file.rawName);
        rows.push_back(std::move(row));
    }
    model->setRows(std::move(rows));

    // After a listing no row is current or selected.
    QTreeView* view = pane.ListView1();
    if (QItemSelectionModel* selection = view->selectionModel())
        selection->clear();
}

} // namespace

LocalPane::LocalPane(QWidget* parent, BusyState& busy, QObject* owner) : QObject(owner), m_busy(&busy)
{
    setObjectName(QStringLiteral("LocalPane"));

    m_drive1 = new QComboBox(parent);
    m_drive1->setObjectName(QStringLiteral("Drive1"));
    m_drive1->setAccessibleName(QStringLiteral("Drive"));
    setColour(m_drive1, QPalette::Base, kLightBlue);
    setColour(m_drive1, QPalette::Button, kLightBlue);
    // On Linux a screen reader names a drop-down list by its current entry and finds what it is
    // through the label whose buddy it is; the layout has no room for a caption, so the label
    // stays hidden and only serves that relation.
    auto* driveLabel = new QLabel(QStringLiteral("Drive"), parent);
    driveLabel->setObjectName(QStringLiteral("lblDrive1"));
    driveLabel->setBuddy(m_drive1);
    driveLabel->hide();

    m_dir1 = new QListWidget(parent);
    m_dir1->setObjectName(QStringLiteral("Dir1"));
    m_dir1->setAccessibleName(QStringLiteral("Local folders"));
    setColour(m_dir1, QPalette::Base, kLightBlue);

    m_localFiles = new FileListModel(this);
    m_localFiles->setObjectName(QStringLiteral("localFiles"));
    m_listView1 = new FileReportView(parent);
    m_listView1->setObjectName(QStringLiteral("ListView1"));
    m_listView1->setToolTip(QStringLiteral("Files"));
    m_listView1->setAccessibleName(QStringLiteral("Local files"));
    configureFileListView(m_listView1, m_localFiles);

    m_list = m_listView1;
    m_viewport = m_listView1->viewport();
    m_folders = m_dir1;

    QObject::connect(m_drive1, &QComboBox::activated, this, [this](int) {
        if (!isBusy())
            ChangeDrive(*this);
    });

    m_dir1->setItemDelegate(new FolderIndentDelegate(m_dir1));
    m_dir1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_dir1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_dir1->installEventFilter(this);
    // A double click opens a folder; a single click only highlights it.
    QObject::connect(m_dir1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        if (isBusy() || item == nullptr)
            return;
        m_dir1->setCurrentItem(item);
        OpenDir1Item(*this);
    });

    m_watcher = new QFileSystemWatcher(this);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kChangeSettleMs);
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { m_settle.start(); });
    QObject::connect(&m_settle, &QTimer::timeout, this, [this] { changedOnDisk(); });

    m_dir1->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_dir1, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        if (isBusy())
            return;
        if (QListWidgetItem* item = m_dir1->itemAt(position))
            m_dir1->setCurrentItem(item);
        emit folderMenuRequested(m_dir1->viewport()->mapToGlobal(position));
    });

    m_listView1->installEventFilter(this);
    m_listView1->viewport()->installEventFilter(this);
    // With dragging on, a press on one of several selected rows keeps them all selected for a drag.
    m_listView1->setDragEnabled(true);
    // The right mouse button over the list, on a row or not, opens the "Client" menu there.
    m_listView1->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_listView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        if (!isBusy())
            emit contextMenuRequested(m_listView1->viewport()->mapToGlobal(position));
    });
}

void LocalPane::watchFolder(const QByteArray& folder)
{
    if (folder == m_watched)
        return;
    if (!m_watched.isEmpty())
        m_watcher->removePath(QFile::decodeName(m_watched));
    m_settle.stop();
    m_watched = folder;
    // A folder that cannot be watched (no inotify watch left) is still listed; F5 shows changes.
    if (!folder.isEmpty())
        m_watcher->addPath(QFile::decodeName(folder));
}

void LocalPane::changedOnDisk()
{
    // Not while an operation runs (a download writes into the folder: it lists the folder at its
    // end) or a name is being edited in the list: later, once that is over.
    if (isBusy() || m_listView1->indexWidget(m_listView1->currentIndex()) != nullptr) {
        m_settle.start();
        return;
    }
    RelistLocalKeepingSelection(*this);
    emit folderChangedOnDisk();
}

bool LocalPane::isBusy() const
{
    return m_busy == nullptr || m_busy->isBusy();
}

bool LocalPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == nullptr)
        return false;
    if (watched == m_list.data() && event->type() == QEvent::KeyPress)
        return listKeyPress(static_cast<QKeyEvent*>(event));
    if (watched == m_viewport.data())
        return viewportMouse(event);
    if (watched == m_folders.data()) {
        if (event->type() == QEvent::KeyRelease) {
            // The folder list acts on the Delete key when it comes up.
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Delete && !key->isAutoRepeat()) {
                emit removeFolderRequested();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (!key->isAutoRepeat() && !isBusy())
                    OpenDir1Item(*this);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

bool LocalPane::listKeyPress(QKeyEvent* event)
{
    QTreeView* list = m_listView1;
    // Keys typed into the name editor of an in-place rename reach the list too: leave them.
    if (list->indexWidget(list->currentIndex()) != nullptr)
        return false;
    const int key = event->key();
    if (key == Qt::Key_Delete) {
        if (!event->isAutoRepeat())
            emit deleteFilesRequested();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (!event->isAutoRepeat() && !isBusy())
            emit openFileRequested();
        return true;
    }
    return false;
}

bool LocalPane::viewportMouse(QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_dragArmed = mouse->button() == Qt::LeftButton;
        m_pressPosition = mouse->position().toPoint();
        return false;
    }
    case QEvent::MouseButtonRelease:
        m_dragArmed = false;
        return false;
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_dragArmed || mouse->buttons() != Qt::LeftButton)
            return false;
        if ((mouse->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
            return false;
        if (!m_listView1->currentIndex().isValid())
            return false;
        m_dragArmed = false;
        emit dragRequested();
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (!isBusy())
            emit openFileRequested();
        return true;
    }
    default:
        return false;
    }
}

void LoadLocalPane(LocalPane& pane)
{
    // The pane opens where the user works: the home folder (the window's state then opens the
    // folder used last). The program's own folder is a system or build folder, not the user's.
    for (const QString& folder : {QDir::homePath(), QStringLiteral("/")}) {
        if (SetDir1Path(pane, QFile::encodeName(folder)))
            return;
    }
}

void ListLocal(LocalPane& pane)
{
    QByteArray folder = pane.dirPath.isEmpty() ? QByteArrayLiteral("/") : pane.dirPath;
    // A folder that has gone meanwhile gives way to its nearest ancestor that can be read.
    for (int level = 0; level < 4096; ++level) {
        std::optional<LocalFolderListing> listing = readLocalFolder(folder);
        if (listing) {
            showFolder(pane, folder, std::move(*listing));
            return;
        }
        if (folder == "/")
            return;
        folder = localParentPath(folder);
    }
}

void RelistLocalKeepingSelection(LocalPane& pane)
{
    const FileListModel* model = pane.localFiles();
    QTreeView* view = pane.ListView1();
    QSet<QByteArray> selected;
    for (const int row : selectedRows(*view, model->rowCount()))
        selected.insert(model->rowAt(row).rawName);
    const QModelIndex currentIndex = view->currentIndex();
    const QByteArray current = currentIndex.isValid() ? model->rowAt(currentIndex.row()).rawName : QByteArray();
    const QByteArray highlighted = highlightedDir1Folder(pane);
    const QByteArray folder = pane.dirPath;

    ListLocal(pane);
    if (pane.dirPath != folder)
        return;
    QItemSelection selection;
    QModelIndex newCurrent;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QByteArray& name = model->rowAt(row).rawName;
        const QModelIndex index = model->index(row, FileListModel::NameColumn);
        if (selected.contains(name))
            selection.select(index, index.siblingAtColumn(FileListModel::DateColumn));
        if (name == current)
            newCurrent = index;
    }
    if (newCurrent.isValid())
        view->selectionModel()->setCurrentIndex(newCurrent, QItemSelectionModel::NoUpdate);
    view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    QListWidget* folders = pane.Dir1();
    for (int i = 0; i < folders->count(); ++i) {
        if (folders->item(i)->data(kFolderPathRole).toByteArray() == highlighted) {
            folders->setCurrentItem(folders->item(i));
            break;
        }
    }
}

void LocalRefresh(LocalPane& pane)
{
    ListLocal(pane);
}

QByteArray Dir1Path(const LocalPane& pane)
{
    return pane.dirPath;
}

bool SetDir1Path(LocalPane& pane, const QByteArray& path, int* error)
{
    if (path.isEmpty()) {
        if (error != nullptr)
            *error = ENOENT;
        return false;
    }
    const QByteArray folder = cleanLocalPath(path);
    std::optional<LocalFolderListing> listing = readLocalFolder(folder, LocalReadParts::FilesAndFolders, error);
    if (!listing)
        return false;
    showFolder(pane, folder, std::move(*listing));
    return true;
}

void RefreshDir1(LocalPane& pane)
{
    std::optional<LocalFolderListing> listing = readLocalFolder(pane.dirPath, LocalReadParts::FoldersOnly);
    if (!listing) {
        // The folder itself has gone: show the true state.
        ListLocal(pane);
        return;
    }
    QListWidget* folders = pane.Dir1();
    const QByteArray selected =
        folders->currentItem() != nullptr ? folders->currentItem()->data(kFolderPathRole).toByteArray() : QByteArray();
    fillFolders(pane, pane.dirPath, listing->folders);
    // Keep a highlighted sub-folder highlighted.
    for (int i = 0; i < folders->count(); ++i) {
        QListWidgetItem* item = folders->item(i);
        if (item->data(kFolderPathRole).toByteArray() == selected) {
            folders->setCurrentItem(item);
            break;
        }
    }
}

void ChangeDrive(LocalPane& pane)
{
    const QString root = pane.Drive1()->currentData().toString();
    if (root.isEmpty())
        return;
    // A volume that cannot be read is ignored: the folder and file lists stay as they are.
    if (!SetDir1Path(pane, QFile::encodeName(root)))
        RefreshDir1(pane);
}

QByteArray localFolderOfDir1Item(const LocalPane& pane, int row)
{
    const QListWidgetItem* item = pane.Dir1()->item(row);
    return item != nullptr ? item->data(kFolderPathRole).toByteArray() : QByteArray();
}

QByteArray highlightedDir1Folder(const LocalPane& pane)
{
    const QListWidgetItem* item = pane.Dir1()->currentItem();
    return item != nullptr ? item->data(kFolderPathRole).toByteArray() : QByteArray();
}

void OpenDir1Item(LocalPane& pane)
{
    const QListWidgetItem* item = pane.Dir1()->currentItem();
    if (item == nullptr)
        return;
    const QByteArray folder = item->data(kFolderPathRole).toByteArray();
    if (folder.isEmpty() || folder == Dir1Path(pane))
        return;
    int error = 0;
    if (!SetDir1Path(pane, folder, &error)) {
        MsgBox(QStringLiteral("The folder \"%1\" can't be opened: %2")
                   .arg(localDisplayPath(folder), qt_error_string(error)),
               PromptIcon::Warning);
        RefreshDir1(pane);
    }
}

} // namespace larkspan
