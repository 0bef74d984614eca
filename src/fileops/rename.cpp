#include "fileops/rename.h"

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "fileops/localfs.h"
#include "session/namerules.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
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

enum class Side
{
    Local,
    Remote,
};

const QString kSameNameMessage = QStringLiteral("More than one file with the same name in one folder? no way!");

// Whether the current remote folder, as last listed, holds a file or a sub-folder named `name`.
bool remoteNameTaken(MainWindow& window, const QByteArray& name)
{
    const std::vector<FileRow>& rows = window.remoteFiles()->rows();
    if (std::any_of(rows.cbegin(), rows.cend(), [&name](const FileRow& row) { return row.rawName == name; }))
        return true;
    const QByteArray folder = session().strRemotePath;
    return window.TView1()->findNode(folder + name + '/') != nullptr;
}

// The end of an edit on the remote side, from the extension question on. True lets the typed
// name stand in the list.
bool renameRemote(MainWindow& window, const FileRow& old, const QString& typed)
{
    const SessionState& state = session();
    const QByteArray oldPath = state.strRemotePath + old.rawName;
    const QByteArray newPath = state.strRemotePath + typed.toUtf8();
    LogLine(QStringLiteral(" > Sending request to rename file: \"") + displayName(oldPath) + QLatin1Char('"'));
    bool renamed = false;
    {
        BusyScope busy(window);
        // Without a connection the request fails like a refused one.
        renamed = FtpRenameFileA(state.hConnection(), oldPath, newPath);
    }
    if (!renamed) {
        MsgBox(QStringLiteral("Can't accomplishe request!"), PromptIcon::Warning);
        LogLine(QStringLiteral(" > request accomplished with no success at all!"));
        return true;
    }
    LogLine(QStringLiteral(" > File renamed to: \"") + displayName(newPath) + QLatin1Char('"'));
    RemoteRefresh(window);
    return true;
}

bool renameLocal(MainWindow& window, const FileRow& old, const QString& typed)
{
    const QByteArray& folder = session().strLocalPath;
    switch (renameNoReplace(folder + old.rawName, folder + QFile::encodeName(typed))) {
    case RenameOutcome::Renamed:
        LocalRefresh(window);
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

// The end of an in-place edit in either list. False puts the old name back.
bool endOfEdit(MainWindow& window, Side side, int row, const QString& typed)
{
    FileListModel* model = side == Side::Local ? window.localFiles() : window.remoteFiles();
    if (row < 0 || row >= model->rowCount())
        return false;
    const FileRow old = model->rowAt(row);
    // An edit that changed nothing, or left no name, renames nothing.
    if (typed.isEmpty() || typed == old.name)
        return false;
    const QString problem = nameProblem(typed, side == Side::Local ? NameUse::LocalFile : NameUse::RemoteFile);
    if (!problem.isEmpty()) {
        MsgBox(problem, PromptIcon::Warning);
        return false;
    }
    // A server may let a rename replace another file, whose content would then be gone: a name
    // the current listing holds (a file or a sub-folder) is refused before anything is sent.
    if (side == Side::Remote && remoteNameTaken(window, typed.toUtf8())) {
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
        return side == Side::Local ? renameLocal(window, old, typed) : renameRemote(window, old, typed);
    } catch (...) {
        return true;
    }
}

void installHandler(MainWindow& window, Side side)
{
    FileListModel* model = side == Side::Local ? window.localFiles() : window.remoteFiles();
    QPointer<MainWindow> owner(&window);
    model->setLabelEditHandler(
        [owner, side](int row, const QString& typed) { return owner ? endOfEdit(*owner, side, row, typed) : false; });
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

void LocalRenameStart(MainWindow& window)
{
    QListView* view = window.ListView1();
    const QModelIndex current = view->currentIndex();
    if (!current.isValid()) {
        MsgBox(QStringLiteral("nothing to rename!"), PromptIcon::Warning);
        return;
    }
    installHandler(window, Side::Local);
    view->edit(window.localFiles()->index(current.row(), FileListModel::NameColumn));
}

void RemoteRenameStart(MainWindow& window)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return;
    }
    QTreeView* view = window.ListView2();
    const QModelIndex current = view->currentIndex();
    if (!current.isValid()) {
        MsgBox(QStringLiteral("Nothing to rename!"), PromptIcon::Warning);
        return;
    }
    installHandler(window, Side::Remote);
    view->edit(window.remoteFiles()->index(current.row(), FileListModel::NameColumn));
}

} // namespace larkspan
