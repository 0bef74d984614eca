#include "browse/remotelist.h"

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/prompt.h"

#include <QHash>
#include <QItemSelectionModel>
#include <QTreeView>

#include <vector>

namespace larkspan
{

namespace
{

// Images of the program's 16 x 16 list: a closed and an opened folder.
constexpr int kFolderImage = 12;
constexpr int kOpenFolderImage = 13;

/// Makes the rows of one listing. Files of one folder often share their sizes and, to the minute
/// a listing gives, their times: each distinct size and time is written once and its text shared.
class RowMaker
{
public:
    /// The row of one listed file: name, type icon, size text, date text and size in bytes.
    FileRow row(const WIN32_FIND_DATAA& entry)
    {
        FileRow row;
        row.name = displayName(entry.cFileName);
        row.rawName = entry.cFileName;
        row.icon = GetIconIndex(row.name);
        if (!entry.cSizeDigits.isEmpty()) {
            // A size beyond 64 bits is shown as listed; a transfer reads its bytes text as unknown.
            row.sizeText = remoteSizeTextOfDigits(entry.cSizeDigits);
            row.bytesText = QString::fromLatin1(entry.cSizeDigits);
        } else {
            auto size = m_sizes.constFind(entry.nFileSize);
            if (size == m_sizes.constEnd())
                size =
                    m_sizes.insert(entry.nFileSize, {remoteSizeText(entry.nFileSize), sizeBytesText(entry.nFileSize)});
            row.sizeText = size->first;
            row.bytesText = size->second;
        }
        // A listing that gave no time (an MLSD line without "modify") leaves every field 0: no date
        // is shown rather than an impossible one.
        const SYSTEMTIME& t = entry.ftLastWriteTime;
        if (t.wYear != 0) {
            const quint64 key = (quint64(quint16(t.wYear)) << 48) | (quint64(quint8(t.wMonth)) << 40) |
                                (quint64(quint8(t.wDay)) << 32) | (quint64(quint8(t.wHour)) << 24) |
                                (quint64(quint8(t.wMinute)) << 16);
            auto date = m_dates.constFind(key);
            if (date == m_dates.constEnd())
                date = m_dates.insert(key, FileTimeText(t));
            row.dateText = *date;
        }
        return row;
    }

private:
    QHash<qint64, std::pair<QString, QString>> m_sizes;
    QHash<quint64, QString> m_dates;
};

} // namespace

void List(RemotePane& pane)
{
    SessionState& state = session();
    if (!state.connected()) {
        MsgBox(QStringLiteral("You are not connected to any server"), PromptIcon::Error);
        return;
    }

    BusyScope busy(pane.busy());
    FileListModel* files = pane.remoteFiles();
    NodeTree* tree = pane.TView1();
    files->clear();

    LogLine(QStringLiteral(" > Transfering data..."));
    LogLine(QStringLiteral(" > Opening folder: \"") + displayName(state.strRemotePattern) + QLatin1Char('"'));

    // The folder's node and path are read once: the walk below does not change them.
    const QByteArray folder = state.strRemotePath;
    const bool folderNodeExists = !folder.isEmpty() && tree->findNode(folder) != nullptr;

    // Rows and folders are gathered first and handed to the list and the tree in one pass each
    // (sorted once when the list is sorted), so a folder of many thousand entries shows without a
    // repaint, a sort or a change event for assistive technology per entry.
    std::vector<FileRow> rows;
    std::vector<NodeTree::NewNode> folders;
    std::vector<WIN32_FIND_DATAA> listed; // every entry, kept with the pane (names shared with the rows)
    bool sawFolder = false;
    RowMaker rowMaker;
    WIN32_FIND_DATAA entry;
    HINTERNET find = FtpFindFirstFileA(
        state.hConnection(), state.strRemotePattern, &entry, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    // No handle is either an empty folder or a listing that failed (refused, gone, connection
    // lost, too large): only the first is a success.
    const bool readable = find != nullptr || InternetGetLastError() == ERROR_NO_MORE_FILES;
    if (find != nullptr) {
        do {
            if (entry.cFileName.isEmpty())
                continue;
            listed.push_back(entry);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (folderNodeExists)
                    folders.push_back({folder + entry.cFileName + '/', displayName(entry.cFileName)});
                sawFolder = true;
            } else {
                rows.push_back(rowMaker.row(entry));
            }
        } while (InternetFindNextFileA(find, &entry));
        InternetCloseHandle(find);
    }
    files->setRows(std::move(rows));
    // A key already in the tree (a folder listed twice) adds nothing. The root stays open.
    tree->addNodes(folder, folders, kFolderImage, kOpenFolderImage);
    if (sawFolder) {
        if (QTreeWidgetItem* root = tree->topLevelItem(0))
            root->setExpanded(true);
    }

    if (!readable) {
        LogLine(QStringLiteral(" > The folder could not be read: \"") + displayName(folder) + QLatin1Char('"'));
        MsgBox(QStringLiteral("The folder \"%1\" could not be read.").arg(displayName(folder)), PromptIcon::Warning);
    } else {
        LogLine(QStringLiteral(" > Data transfer completed succesfully."));
    }
    // No row is current after a listing.
    if (QItemSelectionModel* selection = pane.ListView2()->selectionModel())
        selection->clear();
    // A folder that could not be read leaves nothing to compare with.
    pane.setListing(readable ? folder : QByteArray(), std::move(listed));
}

} // namespace larkspan
