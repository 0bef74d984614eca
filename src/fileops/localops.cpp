#include "fileops/localops.h"

#include "browse/filelistmodel.h"
#include "browse/localfolder.h"
#include "browse/localpane.h"
#include "browse/presentation.h"
#include "fileops/localfs.h"
#include "session/namerules.h"
#include "session/sessionstate.h"
#include "shell/prompt.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QListView>
#include <QTreeView>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

// At most this many failed files are named in one warning.
constexpr std::size_t kMaxNamedFailures = 20;

// Where `path` leads, links and "." or ".." parts resolved; empty when it does not exist.
QByteArray canonicalPath(const QByteArray& path)
{
    char* resolved = ::realpath(path.constData(), nullptr);
    if (resolved == nullptr)
        return QByteArray();
    QByteArray canonical(resolved);
    std::free(resolved);
    return canonical;
}

// Paths that name the same folder, compared exactly and, when both exist, by where they lead.
bool sameFolder(const QByteArray& path, const QByteArray& protectedPath)
{
    if (path == protectedPath)
        return true;
    const QByteArray canonical = canonicalPath(path);
    return !canonical.isEmpty() && canonical == canonicalPath(protectedPath);
}

struct DeleteFailure
{
    QString path;
    QString reason;
};

QString deleteFailureText(const std::vector<DeleteFailure>& failures)
{
    if (failures.size() == 1)
        return QStringLiteral("The file \"%1\" could not be deleted: %2")
            .arg(failures.front().path, failures.front().reason);
    QStringList lines{QStringLiteral("These files could not be deleted:")};
    for (std::size_t i = 0; i < failures.size() && i < kMaxNamedFailures; ++i)
        lines.append(QStringLiteral("\"%1\": %2").arg(failures[i].path, failures[i].reason));
    if (failures.size() > kMaxNamedFailures)
        lines.append(QStringLiteral("and %1 more.").arg(failures.size() - kMaxNamedFailures));
    return lines.join(QStringLiteral("\r\n"));
}

void removeWholeFolder(LocalPane& pane, const QByteArray& path, const QString& name, const LocalTreeCount& count)
{
    const bool toTrash = !localTrashFor(path).isEmpty();
    const QString holds = QStringLiteral("The folder \"%1\" holds %2 file(s) and %3 folder(s). ")
                              .arg(name)
                              .arg(count.files)
                              .arg(count.folders);
    const QString question = toTrash ? holds + QStringLiteral("Move it with everything in it to the trash?")
                                     : holds + QStringLiteral("There is no trash for it: delete it with everything "
                                                              "in it for good?");
    const QString yes = toTrash ? QStringLiteral("&Move to trash") : QStringLiteral("&Delete all");
    if (ChoiceBox(question, {yes, QStringLiteral("Cancel")}, 1) != 0)
        return;
    int error = 0;
    const bool done = toTrash ? QFile::moveToTrash(QFile::decodeName(path)) : removeLocalTree(path, &error);
    if (!done) {
        MsgBox(toTrash ? QStringLiteral("The folder \"%1\" could not be moved to the trash; nothing was deleted.")
                             .arg(localDisplayPath(path))
                       : QStringLiteral("The folder \"%1\" could not be deleted whole: %2")
                             .arg(localDisplayPath(path), qt_error_string(error)),
               PromptIcon::Warning);
        LocalRefresh(pane);
        return;
    }
    if (!SetDir1Path(pane, localParentPath(path)))
        LocalRefresh(pane);
}

} // namespace

void LocalNewFolder(LocalPane& pane)
{
    const QString name = InputBox(
        QStringLiteral("Type a name of the new folder here"), QStringLiteral("New Folder creation"), QString());
    if (name.isEmpty())
        return;
    // The folder is made in the current folder and nowhere else.
    if (const QString problem = nameProblem(name, NameUse::LocalFile); !problem.isEmpty()) {
        MsgBox(problem, PromptIcon::Warning);
        return;
    }
    const QByteArray path = session().strLocalPath + QFile::encodeName(name);
    if (::mkdir(path.constData(), 0777) == 0) {
        RefreshDir1(pane);
        return;
    }
    // A name that exists already, or a folder the user may not write in.
    if (errno == EEXIST || errno == EACCES || errno == EPERM || errno == EROFS)
        MsgBox(QStringLiteral("an error apeared while creating new folder\r\nMake sure folder doesn't exist!"),
               PromptIcon::Warning);
}

void LocalRemoveFolder(LocalPane& pane)
{
    const QByteArray path = Dir1Path(pane);
    if (path.isEmpty())
        return;
    // The volume roots are known as texts, decoded from the system's list of mounts.
    if (isLocalVolumeRoot(QFile::decodeName(path))) {
        MsgBox(QStringLiteral("This is the root folder that can't be removed!"), PromptIcon::Warning);
        return;
    }
    const QByteArray program = QFile::encodeName(programFolder());
    if (sameFolder(path, program) || sameFolder(path, joinLocalPath(program, QByteArrayLiteral("Logon")))) {
        MsgBox(QStringLiteral("This is the program folder that can't be removed!"), PromptIcon::Warning);
        return;
    }
    const QString name = displayName(localPathName(path));
    const QByteArray parent = localParentPath(path);
    // A folder that holds anything: one question naming what it holds, then to the trash where
    // there is one, else deleted with everything in it.
    if (const std::optional<LocalTreeCount> count = countLocalTree(path); count && !count->empty()) {
        removeWholeFolder(pane, path, name, *count);
        return;
    }
    const QString question = QStringLiteral("Are you sure to remove this folder: \"") + name +
                             QStringLiteral("\"? Make sure it contains no files!\r\n") +
                             QStringLiteral("If you are, don't look for it in recycle!");
    if (MsgBox(question, PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes)
        return;

    // A folder that has gone already is what was asked for.
    if (::rmdir(path.constData()) != 0 && errno != ENOENT) {
        const int error = errno;
        MsgBox(QStringLiteral("The folder \"%1\" could not be removed: %2")
                   .arg(localDisplayPath(path), qt_error_string(error)),
               PromptIcon::Warning);
        LocalRefresh(pane);
        return;
    }
    // Opening the parent lists it; a parent that cannot be read gives way to its own ancestors.
    if (!SetDir1Path(pane, parent))
        LocalRefresh(pane);
}

void LocalDeleteFiles(LocalPane& pane)
{
    QTreeView* view = pane.ListView1();
    if (!view->currentIndex().isValid()) {
        MsgBox(QStringLiteral("Nothing to Delete"), PromptIcon::Warning);
        return;
    }
    if (MsgBox(QStringLiteral("Are you sure to delete these files?\r\nif you are, don't look for them in recycle!"),
               PromptIcon::Question,
               PromptButtons::YesNo) != PromptAnswer::Yes)
        return;

    // The selected rows in list order, whatever the length of the list.
    FileListModel* model = pane.localFiles();
    const QItemSelectionModel* selection = view->selectionModel();
    const QByteArray& folder = session().strLocalPath;
    std::vector<QByteArray> targets;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (selection->isSelected(model->index(row, FileListModel::NameColumn)))
            targets.push_back(folder + model->rowAt(row).rawName);
    }

    // Every selected file is tried; the ones the file system refuses are named afterwards.
    std::vector<DeleteFailure> failures;
    for (const QByteArray& target : targets) {
        if (::unlink(target.constData()) != 0 && errno != ENOENT) {
            const int error = errno;
            failures.push_back({localDisplayPath(target), qt_error_string(error)});
        }
    }
    if (!failures.empty())
        MsgBox(deleteFailureText(failures), PromptIcon::Warning);
    LocalRefresh(pane);
}

} // namespace larkspan
