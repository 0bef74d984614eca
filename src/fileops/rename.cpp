#include "fileops/rename.h"

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "fileops/localfs.h"
#include "session/namerules.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/prompt.h"

#include <QFile>
#include <QListView>
#include <QPointer>
#include <QTreeView>

#include <algorithm>

namespace larkspan
{

namespace
{

const QString kSameNameMessage = QStringLiteral("More than one file with the same name in one folder? no way!");

// Whether the current remote folder, as last listed, holds a file or a sub-folder named `name`.
bool remoteNameTaken(RemotePane& pane, const QByteArray& name)
{
    const std::vector<FileRow>& rows = pane.remoteFiles()->rows();
    if (std::any_of(rows.cbegin(), rows.cend(), [&name](const FileRow& row) { return row.rawName == name; }))
        return true;
    const QByteArray folder = session().strRemotePath;
    return pane.TView1()->findNode(folder + name + '/') != nullptr;
}

// The end of an edit on the remote side, from the extension question on. True lets the typed
// name stand in the list.
bool renameFile(RemotePane& pane, const FileRow& old, const QString& typed)
{
    const SessionState& state = session();
    const QByteArray oldPath = state.strRemotePath + old.rawName;
    const QByteArray newPath = state.strRemotePath + typed.toUtf8();
    LogLine(QStringLiteral(" > Sending request to rename file: \"") + displayName(oldPath) + QLatin1Char('"'));
    bool renamed = false;
    {
        BusyScope busy(pane.busy());
        // Without a connection the request fails like a refused one.
        renamed = FtpRenameFileA(state.hConnection(), oldPath, newPath);
    }
    if (!renamed) {
        MsgBox(QStringLiteral("Can't accomplishe request!"), PromptIcon::Warning);
        LogLine(QStringLiteral(" > request accomplished with no success at all!"));
        return true;
    }
    LogLine(QStringLiteral(" > File renamed to: \"") + displayName(newPath) + QLatin1Char('"'));
    RemoteRefresh(pane);
    return true;
}

bool renameFile(LocalPane& pane, const FileRow& old, const QString& typed)
{
    const QByteArray& folder = session().strLocalPath;
    switch (renameNoReplace(folder + old.rawName, folder + QFile::encodeName(typed))) {
    case RenameOutcome::Renamed:
        LocalRefresh(pane);
        return true;
    case RenameOutcome::TargetExists:
        MsgBox(kSameNameMessage, PromptIcon::Warning);
        return false;
    case RenameOutcome::Failed:
        break;
    }
    // Any other failure says nothing; the typed name shows until the next listing.
    return true;
}

// What differs between the two lists.
FileListModel* filesOf(LocalPane& pane)
{
    return pane.localFiles();
}
FileListModel* filesOf(RemotePane& pane)
{
    return pane.remoteFiles();
}
NameUse nameUseOf(const LocalPane&)
{
    return NameUse::LocalFile;
}
NameUse nameUseOf(const RemotePane&)
{
    return NameUse::RemoteFile;
}
// A server may let a rename replace another file, whose content would then be gone: a name the
// current listing holds (a file or a sub-folder) is refused before anything is sent. Locally the
// rename itself never replaces a file.
bool nameTaken(LocalPane&, const QString&)
{
    return false;
}
bool nameTaken(RemotePane& pane, const QString& typed)
{
    return remoteNameTaken(pane, typed.toUtf8());
}

// The end of an in-place edit in either list. False puts the old name back.
template <typename Pane> bool endOfEdit(Pane& pane, int row, const QString& typed)
{
    FileListModel* model = filesOf(pane);
    if (row < 0 || row >= model->rowCount())
        return false;
    const FileRow old = model->rowAt(row);
    // An edit that changed nothing, or left no name, renames nothing.
    if (typed.isEmpty() || typed == old.name)
        return false;
    const QString problem = nameProblem(typed, nameUseOf(pane));
    if (!problem.isEmpty()) {
        MsgBox(problem, PromptIcon::Warning);
        return false;
    }
    if (nameTaken(pane, typed)) {
        MsgBox(kSameNameMessage, PromptIcon::Warning);
        return false;
    }
    const QString oldExtension = fileExtension(old.name);
    const QString newExtension = fileExtension(typed);
    if (oldExtension != newExtension &&
        MsgBox(extensionQuestion(oldExtension, newExtension), PromptIcon::Question, PromptButtons::YesNo) !=
            PromptAnswer::Yes)
        return false;

    // From here on the typed name stands unless the rename says otherwise; anything unexpected
    // ends the handler with it standing.
    try {
        return renameFile(pane, old, typed);
    } catch (...) {
        return true;
    }
}

template <typename Pane> void installHandler(Pane& pane)
{
    QPointer<Pane> owner(&pane);
    filesOf(pane)->setLabelEditHandler(
        [owner](int row, const QString& typed) { return owner ? endOfEdit(*owner, row, typed) : false; });
}

} // namespace

QString fileExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.mid(dot + 1);
}

QString extensionQuestion(const QString& oldExtension, const QString& newExtension)
{
    return QStringLiteral("Are you sure to exchange the file extension from: \"") + oldExtension +
           QStringLiteral("\" to: \"") + newExtension + QLatin1Char('"');
}

void LocalRenameStart(LocalPane& pane)
{
    QTreeView* view = pane.ListView1();
    const QModelIndex current = view->currentIndex();
    if (!current.isValid()) {
        MsgBox(QStringLiteral("nothing to rename!"), PromptIcon::Warning);
        return;
    }
    installHandler(pane);
    view->edit(pane.localFiles()->index(current.row(), FileListModel::NameColumn));
}

void RemoteRenameStart(RemotePane& pane)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    QTreeView* view = pane.ListView2();
    const QModelIndex current = view->currentIndex();
    if (!current.isValid()) {
        MsgBox(QStringLiteral("Nothing to rename!"), PromptIcon::Warning);
        return;
    }
    installHandler(pane);
    view->edit(pane.remoteFiles()->index(current.row(), FileListModel::NameColumn));
}

} // namespace larkspan
