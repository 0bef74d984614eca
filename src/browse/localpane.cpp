#include "browse/localpane.h"

#include "browse/filelistmodel.h"
#include "browse/imagelists.h"
#include "browse/localfolder.h"
#include "browse/localvolumes.h"
#include "browse/presentation.h"
#include "fileops/openfile.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"
#include "shell/windowdrops.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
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

// The pane's state and event handling, owned by the main window.
class LocalPane : public QObject
{
    Q_OBJECT
public:
    explicit LocalPane(MainWindow& window)
        : QObject(&window), m_window(window), m_list(window.ListView1()), m_viewport(window.ListView1()->viewport()),
          m_folders(window.Dir1())
    {
        setObjectName(QStringLiteral("LocalPane"));
    }

    /// The folder open in Dir1, as the file system's bytes.
    QByteArray dirPath;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool listKeyPress(QKeyEvent* event);
    bool viewportMouse(QEvent* event);
    void startDrag();

    MainWindow& m_window;
    // The watched controls, compared without asking the window, which may be part way through its
    // destruction when the last events of its children arrive.
    QPointer<QObject> m_list;
    QPointer<QObject> m_viewport;
    QPointer<QObject> m_folders;
    QPoint m_pressPosition;
    bool m_dragArmed = false;
};

LocalPane* localPane(const MainWindow& window)
{
    return window.findChild<LocalPane*>(QStringLiteral("LocalPane"), Qt::FindDirectChildrenOnly);
}

void fillDrives(MainWindow& window, const QByteArray& folder)
{
    QComboBox* drives = window.Drive1();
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

void fillFolders(MainWindow& window, const QByteArray& folder, const std::vector<LocalFolderEntry>& subFolders)
{
    QListWidget* list = window.Dir1();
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
void showFolder(MainWindow& window, LocalPane& pane, const QByteArray& folder, LocalFolderListing listing)
{
    pane.dirPath = folder;
    fillDrives(window, folder);
    fillFolders(window, folder, listing.folders);

    FileListModel* model = window.localFiles();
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
    QListView* view = window.ListView1();
    if (QItemSelectionModel* selection = view->selectionModel())
        selection->clear();
}

} // namespace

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
                m_window.runOperation(Operation::LocalRemoveFolder);
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (!key->isAutoRepeat() && !m_window.isBusy())
                    OpenDir1Item(m_window);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

bool LocalPane::listKeyPress(QKeyEvent* event)
{
    QListView* list = m_window.ListView1();
    // Keys typed into the name editor of an in-place rename reach the list too: leave them.
    if (list->indexWidget(list->currentIndex()) != nullptr)
        return false;
    const int key = event->key();
    if (key == Qt::Key_Delete) {
        if (!event->isAutoRepeat())
            m_window.runOperation(Operation::LocalDeleteFiles);
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (!event->isAutoRepeat() && !m_window.isBusy())
            OpenLocalFile(m_window);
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
        if (!m_window.ListView1()->currentIndex().isValid())
            return false;
        m_dragArmed = false;
        startDrag();
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        if (!m_window.isBusy())
            OpenLocalFile(m_window);
        return true;
    }
    default:
        return false;
    }
}

void LocalPane::startDrag()
{
    // The list drags its selection, with its current item's picture. Only the remote side of this
    // window takes such a drop (it uploads the selection); the desktop knows nothing of it.
    QListView* list = m_window.ListView1();
    const QModelIndex current = list->currentIndex();
    auto* drag = new QDrag(list);
    drag->setMimeData(fileListDragData(m_window, false));
    drag->setPixmap(current.data(FileListModel::LargeIconRole).value<QIcon>().pixmap(32, 32));
    drag->exec(Qt::CopyAction);
}

void LoadLocalPane(MainWindow& window)
{
    if (localPane(window) == nullptr) {
        auto* pane = new LocalPane(window);
        QPointer<MainWindow> owner(&window);

        QObject::connect(window.Drive1(), &QComboBox::activated, pane, [owner](int) {
            if (owner && !owner->isBusy())
                ChangeDrive(*owner);
        });

        QListWidget* folders = window.Dir1();
        folders->setItemDelegate(new FolderIndentDelegate(folders));
        folders->setSelectionMode(QAbstractItemView::SingleSelection);
        folders->setEditTriggers(QAbstractItemView::NoEditTriggers);
        folders->installEventFilter(pane);
        // A double click opens a folder; a single click only highlights it.
        QObject::connect(folders, &QListWidget::itemDoubleClicked, pane, [owner](QListWidgetItem* item) {
            if (!owner || owner->isBusy() || item == nullptr)
                return;
            owner->Dir1()->setCurrentItem(item);
            OpenDir1Item(*owner);
        });

        QListView* list = window.ListView1();
        list->installEventFilter(pane);
        list->viewport()->installEventFilter(pane);
        // With dragging on, a press on one of several selected rows keeps them all selected for a drag.
        list->setDragEnabled(true);
        // The right mouse button over the list, on a row or not, opens the "Client" menu there.
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QWidget::customContextMenuRequested, pane, [owner](const QPoint& position) {
            if (owner && !owner->isBusy())
                owner->zLocal()->popup(owner->ListView1()->viewport()->mapToGlobal(position));
        });
    }

    // The pane opens on the program's own folder.
    for (const QString& folder : {programFolder(), QDir::homePath(), QStringLiteral("/")}) {
        if (SetDir1Path(window, QFile::encodeName(folder)))
            return;
    }
}

void ListLocal(MainWindow& window)
{
    LocalPane* pane = localPane(window);
    if (pane == nullptr)
        return;
    QByteArray folder = pane->dirPath.isEmpty() ? QByteArrayLiteral("/") : pane->dirPath;
    // A folder that has gone meanwhile gives way to its nearest ancestor that can be read.
    for (int level = 0; level < 4096; ++level) {
        std::optional<LocalFolderListing> listing = readLocalFolder(folder);
        if (listing) {
            showFolder(window, *pane, folder, std::move(*listing));
            return;
        }
        if (folder == "/")
            return;
        folder = localParentPath(folder);
    }
}

void LocalRefresh(MainWindow& window)
{
    ListLocal(window);
}

QByteArray Dir1Path(const MainWindow& window)
{
    const LocalPane* pane = localPane(window);
    return pane != nullptr ? pane->dirPath : QByteArray();
}

bool SetDir1Path(MainWindow& window, const QByteArray& path, int* error)
{
    LocalPane* pane = localPane(window);
    if (pane == nullptr || path.isEmpty()) {
        if (error != nullptr)
            *error = ENOENT;
        return false;
    }
    const QByteArray folder = cleanLocalPath(path);
    std::optional<LocalFolderListing> listing = readLocalFolder(folder, LocalReadParts::FilesAndFolders, error);
    if (!listing)
        return false;
    showFolder(window, *pane, folder, std::move(*listing));
    return true;
}

void RefreshDir1(MainWindow& window)
{
    LocalPane* pane = localPane(window);
    if (pane == nullptr)
        return;
    std::optional<LocalFolderListing> listing = readLocalFolder(pane->dirPath, LocalReadParts::FoldersOnly);
    if (!listing) {
        // The folder itself has gone: show the true state.
        ListLocal(window);
        return;
    }
    const QByteArray selected = window.Dir1()->currentItem() != nullptr
                                    ? window.Dir1()->currentItem()->data(kFolderPathRole).toByteArray()
                                    : QByteArray();
    fillFolders(window, pane->dirPath, listing->folders);
    // Keep a highlighted sub-folder highlighted.
    for (int i = 0; i < window.Dir1()->count(); ++i) {
        QListWidgetItem* item = window.Dir1()->item(i);
        if (item->data(kFolderPathRole).toByteArray() == selected) {
            window.Dir1()->setCurrentItem(item);
            break;
        }
    }
}

void ChangeDrive(MainWindow& window)
{
    const QString root = window.Drive1()->currentData().toString();
    if (root.isEmpty())
        return;
    // A volume that cannot be read is ignored: the folder and file lists stay as they are.
    if (!SetDir1Path(window, QFile::encodeName(root)))
        RefreshDir1(window);
}

QByteArray localFolderOfDir1Item(const MainWindow& window, int row)
{
    const QListWidgetItem* item = window.Dir1()->item(row);
    return item != nullptr ? item->data(kFolderPathRole).toByteArray() : QByteArray();
}

QByteArray highlightedDir1Folder(const MainWindow& window)
{
    const QListWidgetItem* item = window.Dir1()->currentItem();
    return item != nullptr ? item->data(kFolderPathRole).toByteArray() : QByteArray();
}

void OpenDir1Item(MainWindow& window)
{
    const QListWidgetItem* item = window.Dir1()->currentItem();
    if (item == nullptr)
        return;
    const QByteArray folder = item->data(kFolderPathRole).toByteArray();
    if (folder.isEmpty() || folder == Dir1Path(window))
        return;
    int error = 0;
    if (!SetDir1Path(window, folder, &error)) {
        MsgBox(QStringLiteral("The folder \"%1\" can't be opened: %2")
                   .arg(localDisplayPath(folder), qt_error_string(error)),
               PromptIcon::Warning);
        RefreshDir1(window);
    }
}

} // namespace larkspan

#include "localpane.moc"
