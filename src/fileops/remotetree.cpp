#include "fileops/remotetree.h"

#include "browse/presentation.h"
#include "browse/remotepane.h"
#include "session/inetlanes.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/prompt.h"

#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QTreeView>

#include <algorithm>
#include <cstddef>
#include <functional>

namespace larkspan
{

namespace
{

// Deeper than this, or with more entries, a folder is not a tree the program deletes whole.
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxEntries = 1'000'000;

QString quoted(const QByteArray& path)
{
    return QLatin1Char('"') + displayName(path) + QLatin1Char('"');
}

// Reads one folder's entries: files (links too) and sub-folders by full path. False on a refusal;
// an empty folder reads as nothing.
bool listFolder(HINTERNET connection,
                const QByteArray& folder,
                std::vector<QByteArray>& files,
                std::vector<QByteArray>& folders)
{
    WIN32_FIND_DATAA data;
    HINTERNET find = FtpFindFirstFileA(connection, folder + "*.*", &data, 0, 0);
    if (find == nullptr)
        return InternetGetLastError() == ERROR_NO_MORE_FILES;
    do {
        const bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A link, to a file or a folder, is deleted as the link: what it leads to is not in the
        // folder and stays.
        (isFolder && !isLink ? folders : files).push_back(folder + data.cFileName);
    } while (InternetFindNextFileA(find, &data));
    const bool ended = InternetGetLastError() == ERROR_NO_MORE_FILES;
    InternetCloseHandle(find);
    return ended;
}

// Deletes `files` over up to `connections` connections at once (the session's and others opened
// like it; fewer when the server refuses more) until all are gone, `cancelled` says stop or the
// server refuses one, whose path it gives (empty otherwise). Each lane's two log lines for a file
// are written together, so the lines of two files never mix.
QByteArray deleteFiles(const std::vector<QByteArray>& files,
                       int connections,
                       const std::function<bool()>& cancelled,
                       const std::function<void()>& advance)
{
    const HINTERNET sessionConnection = session().hConnection();
    std::size_t next = 0;
    QByteArray refused;
    const int lanes = std::clamp(connections, 1, std::max(1, int(files.size())));
    inet::LaneSet set;
    std::vector<HINTERNET> opened;
    for (int k = 0; k < lanes; ++k) {
        set.add([&, k] {
            HINTERNET connection = sessionConnection;
            if (k > 0) {
                connection = InternetDuplicateConnectionA(sessionConnection);
                if (connection == nullptr)
                    return;
                opened.push_back(connection);
            }
            while (refused.isEmpty() && !cancelled() && next < files.size()) {
                const QByteArray& path = files[next++];
                const bool deleted = FtpDeleteFileA(connection, path);
                LogLine(QStringLiteral(" > Deleting: ") + quoted(path));
                if (!deleted && cancelled()) {
                    LogLine(QStringLiteral(" > Cancelled."));
                    return;
                }
                if (!deleted) {
                    LogLine(QStringLiteral(" > An error occured while deleting file!"));
                    if (refused.isEmpty())
                        refused = path;
                    return;
                }
                LogLine(QStringLiteral(" > OK"));
                advance();
            }
        });
    }
    set.run();
    for (HINTERNET connection : opened)
        InternetCloseHandle(connection);
    return refused;
}

void setUpProgress(QProgressDialog& progress, const RemoteTree& tree)
{
    progress.setObjectName(QStringLiteral("frmDelete"));
    progress.setWindowTitle(QStringLiteral("Deleting"));
    progress.setAccessibleName(QStringLiteral("Deleting"));
    progress.setLabelText(
        QStringLiteral("Deleting %1 file(s) and %2 folder(s)...").arg(tree.files.size()).arg(tree.folders.size()));
    progress.setCancelButtonText(QStringLiteral("Cancel"));
    progress.setRange(0, int(std::min<std::size_t>(tree.files.size() + tree.folders.size(), kMaxEntries + 1)));
    progress.setMinimumDuration(0);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setValue(0);
    progress.show();
}

} // namespace

bool readRemoteTree(RemotePane& pane, const QByteArray& folder, RemoteTree& tree)
{
    struct Pending
    {
        QByteArray path; ///< with its closing "/"
        int depth;
    };
    std::vector<Pending> pending{{folder, 0}};
    BusyScope busy(pane.busy());
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        LogLine(QStringLiteral(" > Reading folder: ") + quoted(next.path));
        std::vector<QByteArray> folders;
        const bool read = listFolder(session().hConnection(), next.path, tree.files, folders);
        if (!session().connected())
            return false;
        if (!read || next.depth >= kMaxDepth || tree.files.size() + tree.folders.size() > kMaxEntries) {
            const QString why = read ? QStringLiteral("it holds too much to delete whole")
                                     : QStringLiteral("it could not be read");
            LogLine(QStringLiteral(" > The folder %1 was not deleted: %2.").arg(quoted(next.path), why));
            MsgBox(QStringLiteral("The folder %1 was not deleted: %2. Nothing was deleted.").arg(quoted(next.path), why),
                   PromptIcon::Warning);
            return false;
        }
        for (QByteArray& sub : folders) {
            tree.folders.push_back(sub);
            pending.push_back({sub + '/', next.depth + 1});
        }
    }
    return true;
}

bool deleteRemoteTree(RemotePane& pane, const RemoteTree& tree, int connections)
{
    // A window of its own shows how far the deletion is, and its Cancel (or its close box) stops
    // it: the window stays live while everything else waits.
    QProgressDialog progress(pane.ListView2()->window());
    setUpProgress(progress, tree);
    QPointer<QProgressDialog> window(&progress);
    const std::function<bool()> cancelled = [&window] { return !window || window->wasCanceled(); };
    int done = 0;
    const std::function<void()> advance = [&window, &done] {
        if (window)
            window->setValue(++done);
    };

    BusyScope busy(pane.busy(), &progress, [cancelled] { return !cancelled(); });
    QByteArray refused = deleteFiles(tree.files, connections, cancelled, advance);
    if (!session().connected())
        return false;
    // Cancel stops it where it is; what was not deleted stays.
    const auto stopCancelled = [&progress] {
        LogLine(QStringLiteral(" > Opertion Canceled."));
        progress.hide();
        MsgBox(QStringLiteral("Opertion Canceled."), PromptIcon::Information);
        return false;
    };
    if (refused.isEmpty() && cancelled())
        return stopCancelled();
    // The folders deepest first: each is empty by the time it is removed.
    std::vector<QByteArray> folders = tree.folders;
    std::stable_sort(folders.begin(), folders.end(), [](const QByteArray& a, const QByteArray& b) {
        return a.count('/') > b.count('/');
    });
    for (std::size_t i = 0; i < folders.size() && refused.isEmpty(); ++i) {
        if (cancelled())
            return stopCancelled();
        LogLine(QStringLiteral(" > Removing folder: ") + quoted(folders[i]));
        if (!FtpRemoveDirectoryA(session().hConnection(), folders[i])) {
            if (cancelled()) {
                LogLine(QStringLiteral(" > Cancelled."));
                return stopCancelled();
            }
            LogLine(QStringLiteral(" > An error occured while removing folder!"));
            refused = folders[i];
            break;
        }
        LogLine(QStringLiteral(" > OK"));
        advance();
        if (!session().connected())
            return false;
    }
    progress.hide();
    if (refused.isEmpty())
        return true;
    MsgBox(QStringLiteral("The server refused to delete %1; what was not deleted stays on the server.")
               .arg(quoted(refused)),
           PromptIcon::Warning);
    return false;
}

} // namespace larkspan
