#pragma once

// Drag and drop between the main window's two sides. Selected files dragged from the remote list
// and dropped on the local side download into the current local folder; files dragged from the
// local list and dropped on the remote side upload into the current remote folder; files dropped
// on the remote side from the desktop's file manager (text/uri-list) upload too, after their
// folder is opened in the local pane and they are selected there. Files and folders dragged from
// the remote list or tree onto the desktop's file manager are downloaded (into a private folder
// of the user's) when it asks for them, and it copies them from there. Every transfer goes through the
// menu commands' own selection, queue, dialog and log. A drop while not connected, of a folder, or
// of files from several folders gets a message and changes nothing.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QMimeData;
class QTemporaryDir;
class QWidget;

namespace larkspan
{

class LocalPane;
class RemotePane;

/// The MIME type of a drag out of one of the program's file lists; its data names the list.
inline const QString kFileListDragType = QStringLiteral("application/x-larkspan-file-list");

/// Messages of refused drops.
extern const QString kDropOneFolderMessage;
extern const QString kDropNotListedMessage;

/// The data of a drag out of the local list (`remote` false) or the remote list of the panes in
/// `window`.
QMimeData* fileListDragData(const QWidget& window, bool remote);

/// The drags out of both panes' lists and folder views, and the drops onto both sides. A drop that
/// moves the selection of one list hands over to the menu command by a signal.
class WindowDrops : public QObject
{
    Q_OBJECT
public:
    /// Wires the drags out of `local` and `remote` and the drops onto `localSide` and `remoteSide`
    /// (the containers of each pane's controls, which take the drops for them). A child of `owner`.
    WindowDrops(LocalPane& local, RemotePane& remote, QWidget& localSide, QWidget& remoteSide, QObject* owner);
    ~WindowDrops() override;

    /// True when `data` dropped on the local (`onRemote` false) or remote side would start a
    /// transfer.
    bool acceptsDrop(const QMimeData& data, bool onRemote) const;
    /// Handles a drop of `data` on one side (the drop's work runs at once; the caller has left the
    /// drag's event handling).
    void handleDrop(const QMimeData& data, bool onRemote);

    /// Uploads files named by `urls` from the desktop: checks them, opens their folder in the local
    /// pane when it is not the current one, selects them there and asks for the upload selection.
    void UploadDroppedFiles(const QList<QUrl>& urls);

    /// The data of a drag out of the remote list (the selected files; `folder` empty) or of the
    /// remote folder `folder` ("/pub/site/"). It offers text/uri-list, which downloads them when
    /// asked for (see downloadForDesktop).
    QMimeData* remoteDragData(const QByteArray& folder);
    /// Downloads what a drag out carries (the remote list's selection, whose names are `names`, or
    /// `folder` whole) into a new folder of the user's (mode 0700, kept while the program runs) and
    /// gives their local paths; none when not connected, busy, or not every file arrived.
    QList<QUrl> downloadForDesktop(const QByteArray& folder, const QList<QByteArray>& names);
    /// The folders downloads for the desktop went into, oldest first.
    QList<QString> desktopDragFolders() const;

signals:
    /// Run Client "&Upload" on the local list's selection.
    void uploadRequested();
    /// Run Server "&Download" on the remote list's selection.
    void downloadRequested();

private:
    // The window the panes are in, which names the lists in the drag data.
    const QWidget& window() const;
    void startLocalDrag();

    LocalPane& m_local;
    RemotePane& m_remote;
    std::vector<std::unique_ptr<QTemporaryDir>> m_dragFolders;
};

} // namespace larkspan
