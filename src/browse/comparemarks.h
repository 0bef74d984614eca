#pragma once

// Option > "Co&mpare" (Ctrl+O): while it is on, every file of both lists and every sub-folder of the
// open folders (Dir1 on the left, the current folder's nodes in TView1 on the right) is marked by
// what the other side holds under the same name (browse/compare.h): a colour behind the row, a
// small picture over its icon (the desktop theme's where it has one, else the program's own) and
// the mark's words as the row's tool tip and accessible description, so the mark never rests on
// colour alone. The marks follow every listing of either side.
//
// A server that lists its own clock (LIST, SFTP long names) has its offset from UTC learnt once
// per server: the exact time of one file listed to the minute is asked (FtpGetFileTimeA: MDTM over
// FTP, the attributes over SFTP) and set against the listing. Where that cannot be done the listed
// times are read as UTC, and the log says so.

#include "browse/compare.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QTimer;
class QTreeWidgetItem;
class QListWidgetItem;

namespace larkspan
{

class LocalPane;
class RemotePane;

/// The picture of a mark: the theme's icon (list-add, go-up, go-down, dialog-warning,
/// emblem-default) or the program's own SVG; empty for None.
QIcon compareMarkIcon(CompareMark mark);
/// The colour behind a marked row (translucent, so it reads on light and dark themes); invalid
/// for Same and None.
QColor compareMarkColour(CompareMark mark);
/// `base` (a 16-pixel icon) with the mark's picture over its lower right corner.
QIcon markedIcon(const QIcon& base, CompareMark mark);

class FolderCompare : public QObject
{
    Q_OBJECT
public:
    /// Compares the folders open in `local` and `remote`; a child of `owner`.
    FolderCompare(LocalPane& local, RemotePane& remote, QObject* owner);
    ~FolderCompare() override;

    bool isOn() const
    {
        return m_on;
    }
    /// Turns comparing on (the two sides are compared at the next turn of the event loop, or as
    /// soon as the window is no longer busy) or off (every mark goes).
    void setOn(bool on);
    /// Compares the two sides now (when on and the window is not busy).
    void compareNow();

    /// The marks as they stand.
    CompareMark localMark(const QByteArray& name, bool folder) const
    {
        return m_result.local.mark(name, folder);
    }
    CompareMark remoteMark(const QByteArray& name, bool folder) const
    {
        return m_result.remote.mark(name, folder);
    }
    /// The offset (seconds ahead of UTC) of the connected server's clock, once learnt.
    std::optional<std::int64_t> serverOffset() const;

private:
    /// What is known of one server's clock.
    struct ServerClock
    {
        bool asked = false;                 ///< the exact time of a file was asked
        std::optional<std::int64_t> offset; ///< learnt
    };

    void schedule();
    std::vector<CompareEntry> localEntries() const;
    std::vector<CompareEntry> remoteEntries();
    /// The offset to read the listing with; learns it when the listing needs it and it is not known.
    std::int64_t listingOffset();
    void showMarks();
    void markLocalFolders(bool marked);
    void markRemoteFolders(bool marked);

    LocalPane& m_local;
    RemotePane& m_remote;
    QTimer* m_timer = nullptr;
    bool m_on = false;
    CompareResult m_result;
    QByteArray m_markedRemoteFolder;      ///< the TView1 node whose children show marks
    QHash<QString, ServerClock> m_clocks; ///< by server and port
};

} // namespace larkspan
