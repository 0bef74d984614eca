#pragma once

// Carrying out a synchronize's ticked actions: the deletions first, through the file operations
// (on the server a folder's content, then the folder; here to the desktop's trash where it has
// one), then the folder creations and the transfers as entries of the transfer queue, where they
// run, fail and are tried again as any entry is (one run per direction: the queue holds one).
// The one place where a synchronize hands its actions over.

#include "browse/syncplan.h"

#include <QByteArray>
#include <QString>

#include <vector>

class QWidget;

namespace larkspan
{

class LocalPane;
class RemotePane;

struct SyncOutcome
{
    bool allDone = false; ///< every ticked action was carried out
    int deleted = 0;
    int transfersQueued = 0;
    QString failure; ///< why a step stopped (empty when none did)
};

/// Carries out `actions` (the ticked ones; conflicts are left out) for the pair `localRoot`,
/// `remoteRoot` (absolute, with their closing "/") in `window`, whose panes are `local` and
/// `remote`; both lists are read again at the end.
SyncOutcome runSyncActions(QWidget& window,
                           LocalPane& local,
                           RemotePane& remote,
                           const QByteArray& localRoot,
                           const QByteArray& remoteRoot,
                           const std::vector<SyncAction>& actions);

} // namespace larkspan
