/*
 * Takes what each side holds, has compareSides judge it, and shows the outcome as marks on the
 * lists and trees. A listing signal or setOn starts a single-shot timer that leads to compareNow,
 * which gathers the entries of both sides, stores the result in m_result and calls showMarks. File
 * rows pull their marks from m_result through a provider given to the list models, while folder
 * items have theirs written into their data roles and so must be cleared explicitly. Remote times
 * need the server's clock offset first, which listingOffset learns and keeps in m_clocks.
 */
#include "browse/comparemarks.h"

#include "browse/filelistmodel.h"
#include "browse/imagelists.h"
#include "browse/localfolder.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "session/wininet.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/resources.h"

#include <QBrush>
#include <QList>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace larkspan
{

namespace
{

// A marked folder item keeps its own picture here while its decoration shows the mark.
constexpr int kPlainIconRole = Qt::UserRole + 64;
// While the window is busy (a listing, a transfer), comparing waits this long and looks again.
constexpr int kBusyRetryMs = 100;

// How one mark looks: a desktop theme icon name, the built-in picture used when the theme lacks
// it, and the colour behind the row. An invalid colour means the row keeps its normal background.
struct MarkLook
{
    const char* themeName;
    const char* ownFile;
    QColor colour;
};

// The result points into a static table, so callers may keep it but must not free it. The table is
// matched by position, so an entry added or moved there needs its index below changed too. None
// gives null, which the callers turn into an empty icon or an invalid colour.
const MarkLook* lookOf(CompareMark mark)
{
    static const std::array<MarkLook, 5> looks{{
        {"list-add", ":/icons/mark-onlyhere.svg", QColor(250, 215, 0, 110)},
        {"go-up", ":/icons/mark-newer.svg", QColor(40, 170, 60, 80)},
        {"go-down", ":/icons/mark-older.svg", QColor(240, 140, 20, 80)},
        {"dialog-warning", ":/icons/mark-size.svg", QColor(220, 30, 50, 70)},
        {"emblem-default", ":/icons/mark-same.svg", QColor()},
    }};
    switch (mark) {
    case CompareMark::OnlyHere:
        return &looks[0];
    case CompareMark::NewerHere:
        return &looks[1];
    case CompareMark::OlderHere:
        return &looks[2];
    case CompareMark::SizeDiffers:
        return &looks[3];
    case CompareMark::Same:
        return &looks[4];
    case CompareMark::None:
        break;
    }
    return nullptr;
}

/// Shows `mark` on a folder item (a Dir1 item or a TView1 node) through its data roles, or takes
/// it away (None), putting the item's own picture back.
template <typename Get, typename Set> void applyFolderMark(CompareMark mark, Get get, Set set)
{
    // A valid value here is the sign that the item already carries a mark, so the role must be
    // emptied again when the mark goes.
    QVariant plain = get(kPlainIconRole);
    if (mark == CompareMark::None) {
        if (!plain.isValid())
            return; // never marked
        set(Qt::DecorationRole, plain);
        set(kPlainIconRole, QVariant());
        set(Qt::BackgroundRole, QVariant());
        set(Qt::ToolTipRole, QVariant());
        set(Qt::AccessibleDescriptionRole, QVariant());
        return;
    }
    // The picture is saved only on the first marking. Saving it on a later one would store an
    // already marked picture, and the next badge would be painted on top of the old one.
    if (!plain.isValid()) {
        plain = get(Qt::DecorationRole);
        set(kPlainIconRole, plain);
    }
    set(Qt::DecorationRole, markedIcon(plain.value<QIcon>(), mark));
    // Same has no colour, so the background is set to an empty value; this also wipes the colour
    // of an earlier mark.
    const QColor colour = compareMarkColour(mark);
    set(Qt::BackgroundRole, colour.isValid() ? QVariant(QBrush(colour)) : QVariant());
    set(Qt::ToolTipRole, compareMarkText(mark));
    set(Qt::AccessibleDescriptionRole, compareMarkText(mark));
}

/// "+03:00" for 10800 seconds.
QString offsetText(std::int64_t offset)
{
    // The sign is taken off before dividing, so that hours and minutes both come out positive:
    // -12600 gives 210 minutes, shown as "-03:30".
    const std::int64_t minutes = std::llabs(offset) / 60;
    return QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', int(minutes / 60), int(minutes % 60));
}

// True for times written in the server's own clock, which need an offset before they can be
// compared in UTC.
bool onServerClock(const WIN32_FIND_DATAA& entry)
{
    return entry.timePrecision == ListingTime::ServerMinutes || entry.timePrecision == ListingTime::ServerDays;
}

} // namespace

QIcon compareMarkIcon(CompareMark mark)
{
    const MarkLook* look = lookOf(mark);
    if (look == nullptr)
        return QIcon();
    // The ":/" paths in the table name built-in resources, so these are registered before an icon
    // is made from one.
    registerResources();
    return QIcon::fromTheme(QLatin1String(look->themeName), QIcon(QLatin1String(look->ownFile)));
}

QColor compareMarkColour(CompareMark mark)
{
    const MarkLook* look = lookOf(mark);
    return look != nullptr ? look->colour : QColor();
}

QIcon markedIcon(const QIcon& base, CompareMark mark)
{
    // One picture per base picture and mark, made once.
    static QHash<QPair<qint64, int>, QIcon> made;
    // cacheKey identifies the picture's contents, so rows sharing one icon share one marked icon
    // for each mark.
    const QPair<qint64, int> key(base.cacheKey(), static_cast<int>(mark));
    const auto found = made.constFind(key);
    if (found != made.constEnd())
        return *found;
    const QIcon badge = compareMarkIcon(mark);
    QIcon icon;
    for (const int side : {16, 32}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        base.paint(&painter, QRect(0, 0, side, side));
        // The badge takes five eighths of the side and sits in the lower right corner: 10 pixels
        // at (6, 6) for 16, 20 pixels at (12, 12) for 32.
        const int badgeSide = side * 5 / 8;
        badge.paint(&painter, QRect(side - badgeSide, side - badgeSide, badgeSide, badgeSide));
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    made.insert(key, icon);
    return icon;
}

FolderCompare::FolderCompare(LocalPane& local, RemotePane& remote, QObject* owner)
    : QObject(owner), m_local(local), m_remote(remote)
{
    setObjectName(QStringLiteral("FolderCompare"));
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &FolderCompare::compareNow);

    // The lists ask for their rows' marks.
    const auto provider = [this](bool localSide) {
        return [this, localSide](const FileRow& row, int column, int role, QVariant& value) {
            // Returning false lets the model answer with its own data, so unmarked rows look as
            // they do with comparing off.
            if (!m_on)
                return false;
            const CompareMark mark = (localSide ? m_result.local : m_result.remote).mark(row.rawName, false);
            if (mark == CompareMark::None)
                return false;
            switch (role) {
            case Qt::DecorationRole:
                if (column != FileListModel::NameColumn)
                    return false;
                // The badge goes over the plain list icon each time, so nothing has to be saved or
                // restored for file rows, unlike folder items.
                value = markedIcon(imageList1(row.icon), mark);
                return true;
            case Qt::BackgroundRole: {
                const QColor colour = compareMarkColour(mark);
                if (!colour.isValid())
                    return false;
                value = QBrush(colour);
                return true;
            }
            case Qt::ToolTipRole:
            case Qt::AccessibleDescriptionRole:
                value = compareMarkText(mark);
                return true;
            default:
                return false;
            }
        };
    };
    m_local.localFiles()->setRowDataProvider(provider(true));
    m_remote.remoteFiles()->setRowDataProvider(provider(false));

    // Either side listing a folder (a new one, or the same again) compares anew.
    FileListModel* localFiles = m_local.localFiles();
    // Only resets, insertions and removals are watched. Showing the marks emits dataChanged, which
    // is left out, so a comparison does not set off another one.
    connect(localFiles, &QAbstractItemModel::modelReset, this, &FolderCompare::schedule);
    connect(localFiles, &QAbstractItemModel::rowsInserted, this, &FolderCompare::schedule);
    connect(localFiles, &QAbstractItemModel::rowsRemoved, this, &FolderCompare::schedule);
    connect(&m_remote, &RemotePane::listed, this, &FolderCompare::schedule);
}

FolderCompare::~FolderCompare() = default;

// Setting the state it already has does nothing. m_on changes first because the row provider reads
// it: when the lists are told to refresh after switching off, they already get their plain data.
void FolderCompare::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    if (on) {
        schedule();
        return;
    }
    m_timer->stop();
    markLocalFolders(false);
    markRemoteFolders(false);
    m_result = CompareResult();
    m_local.localFiles()->rowDataChanged();
    m_remote.remoteFiles()->rowDataChanged();
}

void FolderCompare::schedule()
{
    // Many row signals in a burst lead to one comparison, run when control returns to the event
    // loop. A timer already running is left alone, so a busy wait is not cut short.
    if (m_on && !m_timer->isActive())
        m_timer->start(0);
}

void FolderCompare::compareNow()
{
    if (!m_on)
        return;
    if (m_local.isBusy() || m_remote.isBusy()) {
        // The timer is single-shot, so it is started again here for as long as either side stays
        // busy.
        m_timer->start(kBusyRetryMs);
        return;
    }
    // A direct call does the work of a pending one, which is therefore dropped.
    m_timer->stop();
    if (m_remote.listedFolder().isEmpty() || m_local.dirPath.isEmpty()) {
        // Nothing to compare with yet: no marks rather than every row "only here".
        markLocalFolders(false);
        markRemoteFolders(false);
        m_result = CompareResult();
    } else {
        m_result = compareSides(localEntries(), remoteEntries());
    }
    showMarks();
}

// Reads the open folder from disk instead of taking the rows of the list, which gives files and
// sub-folders together with exact sizes and times. Folders carry no size or time, as they are
// compared by name.
std::vector<CompareEntry> FolderCompare::localEntries() const
{
    std::vector<CompareEntry> entries;
    const std::optional<LocalFolderListing> listing = readLocalFolder(m_local.dirPath);
    if (!listing)
        return entries;
    entries.reserve(listing->files.size() + listing->folders.size());
    for (const LocalFileEntry& file : listing->files)
        entries.push_back({file.rawName, false, file.size, localFileTime(file.modified)});
    for (const LocalFolderEntry& folder : listing->folders)
        entries.push_back({folder.rawName, true, 0, {}});
    return entries;
}

std::vector<CompareEntry> FolderCompare::remoteEntries()
{
    // Fetched once before the loop, since this may ask the server; the same offset then serves the
    // whole listing.
    const std::int64_t offset = listingOffset();
    std::vector<CompareEntry> entries;
    entries.reserve(m_remote.listedEntries().size());
    for (const WIN32_FIND_DATAA& entry : m_remote.listedEntries()) {
        const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entries.push_back(
            {entry.cFileName,
             folder,
             entry.nFileSize,
             folder ? CompareTime{} : listedFileTime(entry.ftLastWriteTime, entry.timePrecision, offset)});
    }
    return entries;
}

// Looks the server up without adding an entry, so an unknown server simply gives no offset. The
// key, server name and port joined by a colon, must be built the same way in listingOffset.
std::optional<std::int64_t> FolderCompare::serverOffset() const
{
    const SessionState& state = session();
    return m_clocks.value(state.strServer + QLatin1Char(':') + QString::number(state.intPort)).offset;
}

// Answers without asking the server when the listing needs no offset, when one is already learnt,
// when an earlier attempt was made or when there is no connection. Otherwise it picks one suitable
// file, asks for its exact time and derives the offset from the difference. Whenever no offset is
// known the result is 0, which reads listed times as UTC.
std::int64_t FolderCompare::listingOffset()
{
    const std::vector<WIN32_FIND_DATAA>& entries = m_remote.listedEntries();
    if (std::none_of(entries.begin(), entries.end(), onServerClock))
        return 0; // MLSD gives UTC
    const SessionState& state = session();
    ServerClock& clock = m_clocks[state.strServer + QLatin1Char(':') + QString::number(state.intPort)];
    if (clock.offset || clock.asked || !state.connected())
        return clock.offset.value_or(0);
    // A file listed to the minute (not a link: its time may be the link's own) whose exact time the
    // server tells.
    const auto sample = std::find_if(entries.begin(), entries.end(), [](const WIN32_FIND_DATAA& entry) {
        return entry.timePrecision == ListingTime::ServerMinutes &&
               (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    });
    // Leaves before `asked` is set, so the one attempt for this server is still available.
    if (sample == entries.end())
        return 0; // a folder of old files only: another folder will tell
    // Set before the request, so a failed attempt is not repeated at every later listing of this
    // server.
    clock.asked = true;
    std::int64_t exact = -1;
    bool told = false;
    {
        BusyScope busy(m_remote.busy());
        told = FtpGetFileTimeA(state.hConnection(), m_remote.listedFolder() + sample->cFileName, &exact);
    }
    // A file listed at 15:30 whose exact time is 12:30:20 UTC gives 10800 seconds, logged as
    // "+03:00". The offset stays empty if the two times do not fit together.
    if (told && exact >= 0)
        clock.offset = learnServerOffset(sample->ftLastWriteTime, sample->timePrecision, exact);
    if (clock.offset) {
        LogLine(QStringLiteral(" > The server lists its files at UTC%1 (learnt from the time of \"%2\").")
                    .arg(offsetText(*clock.offset), displayName(sample->cFileName)));
    } else {
        LogLine(QStringLiteral(" > The server's clock could not be learnt: its listed times are compared as UTC."));
    }
    return clock.offset.value_or(0);
}

// The lists only need telling to ask the provider again, while the folder items must be rewritten
// one by one. With an empty m_result this takes every mark away.
void FolderCompare::showMarks()
{
    m_local.localFiles()->rowDataChanged();
    m_remote.remoteFiles()->rowDataChanged();
    markLocalFolders(true);
    markRemoteFolders(true);
}

// Goes through every item and not just the sub-folders, because an item that gets None has any
// earlier mark removed.
void FolderCompare::markLocalFolders(bool marked)
{
    QListWidget* folders = m_local.Dir1();
    const QByteArray& open = m_local.dirPath;
    for (int row = 0; row < folders->count(); ++row) {
        const QByteArray path = localFolderOfDir1Item(m_local, row);
        // The chain down to the open folder is no part of it: only its sub-folders are compared.
        const bool subFolder = !path.isEmpty() && path != open && localParentPath(path) == open;
        const CompareMark mark =
            marked && subFolder ? m_result.local.mark(localPathName(path), true) : CompareMark::None;
        QListWidgetItem* item = folders->item(row);
        applyFolderMark(
            mark,
            [item](int role) { return item->data(role); },
            [item](int role, const QVariant& value) { item->setData(role, value); });
    }
}

// Writes marks on the children of the listed folder's node and clears those of the folder marked
// before, which m_markedRemoteFolder remembers. Passing false clears both.
void FolderCompare::markRemoteFolders(bool marked)
{
    NodeTree* tree = m_remote.TView1();
    const QByteArray& folder = m_remote.listedFolder();
    // The nodes of the folder compared before stay in the tree when the new one is below it.
    const QList<QByteArray> parents =
        m_markedRemoteFolder != folder ? QList<QByteArray>{m_markedRemoteFolder, folder} : QList<QByteArray>{folder};
    for (const QByteArray& parentKey : parents) {
        // A remembered key may be empty or its node may have left the tree; there is then nothing
        // to clear.
        QTreeWidgetItem* node = parentKey.isEmpty() ? nullptr : tree->findNode(parentKey);
        if (node == nullptr)
            continue;
        // Children of the previously marked folder fail this test and get None, which gives them
        // their own picture back.
        const bool current = marked && parentKey == folder;
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            const QByteArray key = NodeTree::nodeKey(child);
            // Keys end with "/", and a child's must add at least one character and that slash. For
            // "/pub/" and "/pub/docs/", the name is the 10 - 5 - 1 = 4 bytes after the parent's
            // key, "docs", the form in which m_result holds it.
            const bool below = key.startsWith(parentKey) && key.endsWith('/') && key.size() > parentKey.size() + 1;
            const CompareMark mark =
                current && below ? m_result.remote.mark(key.mid(folder.size(), key.size() - folder.size() - 1), true)
                                 : CompareMark::None;
            applyFolderMark(
                mark,
                [child](int role) { return child->data(0, role); },
                [child](int role, const QVariant& value) { child->setData(0, role, value); });
        }
    }
    // Updated only after the loop, which still needed the old value to find the marks to clear.
    m_markedRemoteFolder = marked ? folder : QByteArray();
}

} // namespace larkspan
