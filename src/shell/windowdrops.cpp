#include "shell/windowdrops.h"

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "shell/prompt.h"
#include "transfer/selection.h"
#include "transfer/transferrun.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QItemSelectionModel>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <set>

namespace larkspan
{

const QString kDropOneFolderMessage =
    QStringLiteral("The dropped files must all come from one folder; nothing was transferred.");
const QString kDropNotListedMessage =
    QStringLiteral("A dropped file cannot be listed in the local pane (a hidden file, or one that is "
                   "gone); nothing was transferred.");

namespace
{

const QString kNotConnected = QStringLiteral("Not connected to any server!");

enum class DropKind
{
    None,
    LocalList,
    RemoteList,
    RemoteFolder,
    LocalFolder,
    DesktopFiles
};

// A folder dragged out of the remote tree or the local folder list: its path's bytes.
const QString kFolderDragType = QStringLiteral("application/x-larkspan-folder");

// Names the list a drag comes from, and the window and process, so that a drag from another
// window or another running copy of the program is not taken for one of ours.
QByteArray listTag(const QWidget& window, bool remote)
{
    return QByteArray::number(QCoreApplication::applicationPid()) + ':' +
           QByteArray::number(reinterpret_cast<quintptr>(&window)) + ':' + (remote ? "remote" : "local");
}

DropKind dropKind(const QWidget& window, const QMimeData& data)
{
    if (data.hasFormat(kFileListDragType)) {
        const QByteArray tag = data.data(kFileListDragType);
        if (tag == listTag(window, false))
            return DropKind::LocalList;
        if (tag == listTag(window, true))
            return DropKind::RemoteList;
        if (data.hasFormat(kFolderDragType) && tag == listTag(window, true) + "-folder")
            return DropKind::RemoteFolder;
        if (data.hasFormat(kFolderDragType) && tag == listTag(window, false) + "-folder")
            return DropKind::LocalFolder;
        return DropKind::None;
    }
    if (!data.hasUrls() || data.urls().isEmpty())
        return DropKind::None;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            return DropKind::None;
    }
    return DropKind::DesktopFiles;
}

const QString kUriListType = QStringLiteral("text/uri-list");

// What a drop carries, kept after the drag's own data has gone. A drag out of this program's own
// lists is copied without the files it offers the desktop: asking for those would download them.
QMimeData* copyOf(const QMimeData& data)
{
    auto* copy = new QMimeData;
    const bool ours = data.hasFormat(kFileListDragType);
    for (const QString& format : data.formats()) {
        if (!ours || format == kFileListDragType || format == kFolderDragType)
            copy->setData(format, data.data(format));
    }
    return copy;
}

// The data of a drag out of the remote list or tree. Besides the program's own formats it offers
// the desktop the dragged files as text/uri-list: when a file manager asks for them (at the drop),
// they are downloaded first into a private folder of the user's, and their paths there are what
// it gets. Asked again, the same paths are given without a second download.
class DragOutData : public QMimeData
{
public:
    using Fetch = std::function<QList<QUrl>()>;
    explicit DragOutData(Fetch fetch) : m_fetch(std::move(fetch))
    {
    }

    QStringList formats() const override
    {
        QStringList list = QMimeData::formats();
        if (!list.contains(kUriListType))
            list.append(kUriListType);
        return list;
    }

    bool hasFormat(const QString& mimeType) const override
    {
        return mimeType == kUriListType || QMimeData::hasFormat(mimeType);
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (mimeType != kUriListType)
            return QMimeData::retrieveData(mimeType, type);
        if (!m_fetched) {
            m_fetched = true;
            if (m_fetch)
                m_urls = m_fetch();
        }
        QByteArray list;
        for (const QUrl& url : m_urls)
            list += url.toEncoded() + "\r\n";
        return list;
    }

private:
    Fetch m_fetch;
    mutable bool m_fetched = false;
    mutable QList<QUrl> m_urls;
};

// Selects exactly the rows of ListView1 whose file names (the file system's bytes) are `names`, the
// first of them current. False when one of them is not listed.
bool selectLocalFiles(LocalPane& pane, const QList<QByteArray>& names)
{
    const FileListModel* model = pane.localFiles();
    QTreeView* list = pane.ListView1();
    QItemSelection selection;
    QModelIndex first;
    for (const QByteArray& name : names) {
        int found = -1;
        for (int row = 0; row < model->rowCount() && found < 0; ++row) {
            if (model->rowAt(row).rawName == name)
                found = row;
        }
        if (found < 0)
            return false;
        const QModelIndex index = model->index(found, FileListModel::NameColumn);
        selection.select(index, index);
        if (!first.isValid())
            first = index;
    }
    list->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    return true;
}

// Drags out of ListView2: a left-button drag that starts on a row carries the list's selection.
class RemoteDragSource : public QObject
{
public:
    RemoteDragSource(RemotePane& pane, WindowDrops& drops) : QObject(&drops), m_pane(pane), m_drops(drops), m_list(pane.ListView2())
    {
        // With dragging on, a press on one of several selected rows keeps them all selected.
        pane.ListView2()->setDragEnabled(true);
        pane.ListView2()->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        // Only mouse events are looked at: other events also come while the window is being
        // destroyed, when it must not be asked anything.
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
            return false;
        QTreeView* list = m_list.data();
        if (list == nullptr)
            return false;
        switch (type) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            m_pressPosition = mouse->position().toPoint();
            m_armed = mouse->button() == Qt::LeftButton && list->indexAt(m_pressPosition).isValid();
            return false;
        }
        case QEvent::MouseButtonRelease:
            m_armed = false;
            return false;
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!m_armed || mouse->buttons() != Qt::LeftButton)
                return false;
            if ((mouse->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
                return false;
            m_armed = false;
            if (list->selectionModel()->selectedRows().isEmpty() || m_pane.isBusy())
                return true;
            auto* drag = new QDrag(list);
            drag->setMimeData(m_drops.remoteDragData(QByteArray()));
            drag->setPixmap(list->currentIndex()
                                .siblingAtColumn(0)
                                .data(FileListModel::LargeIconRole)
                                .value<QIcon>()
                                .pixmap(32, 32));
            drag->exec(Qt::CopyAction);
            return true;
        }
        default:
            return false;
        }
    }

private:
    RemotePane& m_pane;
    WindowDrops& m_drops;
    QPointer<QTreeView> m_list;
    QPoint m_pressPosition;
    bool m_armed = false;
};

// Drags out of the folder views: a left-button drag that starts on a folder of the remote tree
// (not its root) or of the local folder list carries that folder.
class FolderDragSource : public QObject
{
public:
    FolderDragSource(const LocalPane& local, QAbstractItemView* view, bool remote, WindowDrops& drops)
        : QObject(&drops), m_local(local), m_drops(drops), m_view(view), m_remote(remote)
    {
        view->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
            return false;
        QAbstractItemView* view = m_view.data();
        if (view == nullptr)
            return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (type == QEvent::MouseButtonPress) {
            m_pressPosition = mouse->position().toPoint();
            m_armed = mouse->button() == Qt::LeftButton && view->indexAt(m_pressPosition).isValid();
            return false;
        }
        if (type == QEvent::MouseButtonRelease || !m_armed || mouse->buttons() != Qt::LeftButton)
            return false;
        if ((mouse->position().toPoint() - m_pressPosition).manhattanLength() < QApplication::startDragDistance())
            return false;
        m_armed = false;
        const QByteArray path = folderAt(view->indexAt(m_pressPosition));
        if (path.isEmpty() || m_local.isBusy())
            return false;
        QMimeData* data = m_remote ? m_drops.remoteDragData(path) : new QMimeData;
        if (!m_remote) {
            data->setData(kFileListDragType, listTag(*view->window(), false) + "-folder");
            data->setData(kFolderDragType, path);
        }
        auto* drag = new QDrag(view);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
        return true;
    }

private:
    QByteArray folderAt(const QModelIndex& index) const
    {
        if (!index.isValid())
            return {};
        if (m_remote) {
            const QByteArray key = index.data(NodeTree::KeyRole).toByteArray();
            return key == "/" ? QByteArray() : key;
        }
        return localFolderOfDir1Item(m_local, index.row());
    }

    // The local pane, whose folders the local view shows and whose window's busy mark counts.
    const LocalPane& m_local;
    WindowDrops& m_drops;
    QPointer<QAbstractItemView> m_view;
    bool m_remote;
    QPoint m_pressPosition;
    bool m_armed = false;
};

// Drops on one side of the window: the local side (Drive1, Dir1, ListView1) or the remote side
// (TView1, ListView2).
class SideDropTarget : public QObject
{
public:
    SideDropTarget(WindowDrops& drops, QWidget* side, bool remote) : QObject(side), m_drops(&drops), m_remote(remote)
    {
        side->setAcceptDrops(true);
        side->installEventFilter(this);
    }

    bool eventFilter(QObject* /*watched*/, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (m_drops && m_drops->acceptsDrop(*drag->mimeData(), m_remote)) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!m_drops || !m_drops->acceptsDrop(*drop->mimeData(), m_remote)) {
                drop->ignore();
                return true;
            }
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The work starts once the drag has ended: a transfer must not keep the dragging
            // program (the desktop's file manager, or this one) waiting for the drop's answer.
            std::shared_ptr<QMimeData> data(copyOf(*drop->mimeData()));
            QTimer::singleShot(0, m_drops, [drops = m_drops, data, remote = m_remote] {
                if (drops)
                    drops->handleDrop(*data, remote);
            });
            return true;
        }
        default:
            return false;
        }
    }

private:
    QPointer<WindowDrops> m_drops;
    bool m_remote;
};

} // namespace

QMimeData* fileListDragData(const QWidget& window, bool remote)
{
    auto* data = new QMimeData;
    data->setData(kFileListDragType, listTag(window, remote));
    return data;
}

WindowDrops::WindowDrops(LocalPane& local, RemotePane& remote, QWidget& localSide, QWidget& remoteSide, QObject* owner)
    : QObject(owner), m_local(local), m_remote(remote)
{
    new RemoteDragSource(remote, *this);
    new FolderDragSource(local, remote.TView1(), true, *this);
    new FolderDragSource(local, local.Dir1(), false, *this);
    connect(&local, &LocalPane::dragRequested, this, &WindowDrops::startLocalDrag);
    // The sides take the drops; the controls inside them pass drops on to them.
    for (QWidget* control :
         QList<QWidget*>{local.Drive1(), local.Dir1(), local.ListView1(), remote.TView1(), remote.ListView2()}) {
        control->setAcceptDrops(false);
        if (auto* view = qobject_cast<QAbstractScrollArea*>(control))
            view->viewport()->setAcceptDrops(false);
    }
    new SideDropTarget(*this, &localSide, false);
    new SideDropTarget(*this, &remoteSide, true);
}

QMimeData* WindowDrops::remoteDragData(const QByteArray& folder)
{
    // What goes: the selected files (their rows now), or the folder.
    QList<QByteArray> names;
    if (folder.isEmpty()) {
        const FileListModel* model = m_remote.remoteFiles();
        for (const int row : selectedRows(*m_remote.ListView2(), model->rowCount()))
            names.append(model->rowAt(row).rawName);
    }
    QPointer<WindowDrops> self(this);
    auto* data = new DragOutData([self, folder, names]() -> QList<QUrl> {
        return self ? self->downloadForDesktop(folder, names) : QList<QUrl>();
    });
    if (folder.isEmpty()) {
        data->setData(kFileListDragType, listTag(window(), true));
    } else {
        data->setData(kFileListDragType, listTag(window(), true) + "-folder");
        data->setData(kFolderDragType, folder);
    }
    return data;
}

QList<QUrl> WindowDrops::downloadForDesktop(const QByteArray& folder, const QList<QByteArray>& names)
{
    if (m_local.isBusy() || !session().connected())
        return {};
    // A folder of the user's own (mode 0700), one per drag, kept while the program runs: the file
    // manager copies from it after the drop.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/larkspan-drag-XXXXXX"));
    if (!dir->isValid())
        return {};
    const QByteArray target = QFile::encodeName(dir->path()) + '/';
    if (!DownloadForDrag(m_local, m_remote, folder, target))
        return {};
    QList<QUrl> urls;
    if (!folder.isEmpty()) {
        urls.append(QUrl::fromLocalFile(QFile::decodeName(target + baseName(folder))));
    } else {
        for (const QByteArray& name : names)
            urls.append(QUrl::fromLocalFile(QFile::decodeName(target + name)));
    }
    m_dragFolders.push_back(std::move(dir));
    return urls;
}

QList<QString> WindowDrops::desktopDragFolders() const
{
    QList<QString> folders;
    for (const auto& dir : m_dragFolders)
        folders.append(dir->path());
    return folders;
}

WindowDrops::~WindowDrops() = default;

const QWidget& WindowDrops::window() const
{
    return *m_local.ListView1()->window();
}

void WindowDrops::startLocalDrag()
{
    // The list drags its selection, with its current item's picture. Only the remote side of this
    // window takes such a drop (it uploads the selection); the desktop knows nothing of it.
    QTreeView* list = m_local.ListView1();
    const QModelIndex current = list->currentIndex();
    auto* drag = new QDrag(list);
    drag->setMimeData(fileListDragData(window(), false));
    drag->setPixmap(current.data(FileListModel::LargeIconRole).value<QIcon>().pixmap(32, 32));
    drag->exec(Qt::CopyAction);
}

bool WindowDrops::acceptsDrop(const QMimeData& data, bool onRemote) const
{
    if (m_local.isBusy())
        return false;
    switch (dropKind(window(), data)) {
    case DropKind::LocalList:
        return onRemote;
    case DropKind::RemoteList:
    case DropKind::RemoteFolder:
        return !onRemote;
    case DropKind::LocalFolder:
        return onRemote;
    case DropKind::DesktopFiles:
        return onRemote;
    case DropKind::None:
        return false;
    }
    return false;
}

void WindowDrops::handleDrop(const QMimeData& data, bool onRemote)
{
    if (!acceptsDrop(data, onRemote))
        return;
    const DropKind kind = dropKind(window(), data);
    if (kind == DropKind::DesktopFiles) {
        UploadDroppedFiles(data.urls());
        return;
    }
    if (!session().connected()) {
        MsgBox(kNotConnected, PromptIcon::Error);
        return;
    }
    if (kind == DropKind::RemoteFolder) {
        DownloadFolder(m_local, m_remote, data.data(kFolderDragType));
        return;
    }
    if (kind == DropKind::LocalFolder) {
        UploadPaths(m_local, m_remote, {data.data(kFolderDragType)});
        return;
    }
    if (kind == DropKind::RemoteList)
        emit downloadRequested();
    else
        emit uploadRequested();
}

void WindowDrops::UploadDroppedFiles(const QList<QUrl>& urls)
{
    if (m_local.isBusy() || urls.isEmpty())
        return;
    if (!session().connected()) {
        MsgBox(kNotConnected, PromptIcon::Error);
        return;
    }
    // Folders go whole, with any files dropped beside them, each from its own path.
    bool anyFolder = false;
    for (const QUrl& url : urls)
        anyFolder = anyFolder || QFileInfo(url.toLocalFile()).isDir();
    if (anyFolder) {
        QList<QByteArray> paths;
        std::set<QByteArray> seen;
        for (const QUrl& url : urls) {
            const QFileInfo file(url.toLocalFile());
            if (!file.isDir() && !file.isFile()) {
                MsgBox(kDropNotListedMessage, PromptIcon::Warning);
                return;
            }
            const QByteArray path = QFile::encodeName(QDir::cleanPath(file.absoluteFilePath()));
            if (seen.insert(path).second)
                paths.append(path);
        }
        UploadPaths(m_local, m_remote, paths);
        return;
    }
    // Every check comes before anything changes: a drop that is refused leaves the panes as they were.
    QByteArray folder;
    QList<QByteArray> names;
    std::set<QByteArray> seen;
    for (const QUrl& url : urls) {
        const QFileInfo file(url.toLocalFile());
        const QByteArray fileFolder = QFile::encodeName(QDir::cleanPath(file.absolutePath()));
        if (!folder.isEmpty() && fileFolder != folder) {
            MsgBox(kDropOneFolderMessage, PromptIcon::Warning);
            return;
        }
        folder = fileFolder;
        // The local pane lists no hidden files.
        if (!file.isFile() || file.fileName().startsWith(QLatin1Char('.'))) {
            MsgBox(kDropNotListedMessage, PromptIcon::Warning);
            return;
        }
        const QByteArray name = QFile::encodeName(file.fileName());
        if (seen.insert(name).second)
            names.append(name);
    }
    if (folder != Dir1Path(m_local) && !SetDir1Path(m_local, folder)) {
        MsgBox(kDropNotListedMessage, PromptIcon::Warning);
        return;
    }
    if (!selectLocalFiles(m_local, names)) {
        m_local.ListView1()->clearSelection();
        MsgBox(kDropNotListedMessage, PromptIcon::Warning);
        return;
    }
    emit uploadRequested();
}

} // namespace larkspan
