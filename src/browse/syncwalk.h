#pragma once

// Walking both trees of a folder pair for a synchronize: the local one from the disk, the remote
// one over several connections at once (the session's and others opened like it, as a run's
// folder download does), each folder planned by syncplan's rules as soon as both its sides are
// read, so that a preview fills while the walk goes on. All on the calling thread (lanes); Cancel
// is asked between folders and stops the transport's waits through its wait hook.
//
// Left out on both sides: names that start with "." (a LIST may not show them: vsftpd does not,
// so a deletion must never rest on their absence), links (never followed nor deleted), and what
// the exclusions name. The program's own partial and temporary files start with "." too.

#include "browse/syncplan.h"
#include "session/wininet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace larkspan
{

class SyncWalkHost
{
public:
    virtual ~SyncWalkHost() = default;
    /// A timed log line (" > Entering folder: /www/").
    virtual void logLine(const QString& message) = 0;
    /// One more folder of the plan was read, with its actions (often none; in the walk's order:
    /// a folder to create comes before what goes into it).
    virtual void planned(const std::vector<SyncAction>& actions) = 0;
    /// Asked between folders and local reads; false stops the walk (Cancel).
    virtual bool keepGoing() = 0;
};

/// What the walk found.
struct SyncPlan
{
    std::vector<SyncAction> actions;
    std::vector<QByteArray> same; ///< files alike on both sides, relative paths
    int foldersRead = 0;
    bool cancelled = false;
    /// Folders that could not be read (relative path and why): nothing in them is planned.
    QStringList unread;
    std::optional<std::int64_t> serverOffset; ///< learnt from a file listed to the minute
};

/// The patterns of `.larkspanignore` in the local folder `localRoot` (none when it has none).
QStringList syncIgnoreFilePatterns(const QByteArray& localRoot);

/// Walks `localRoot` and `remoteRoot` (absolute, either with or without a closing "/") over
/// `connection` and up to `connections` - 1 more, planning every folder by `options`.
SyncPlan walkSync(HINTERNET connection,
                  const QByteArray& localRoot,
                  const QByteArray& remoteRoot,
                  const SyncOptions& options,
                  int connections,
                  SyncWalkHost& host);

} // namespace larkspan
