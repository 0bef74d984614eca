#pragma once

// What a download or an upload of the run knows of its file while it moves: the steps of
// rundownload.cpp and runupload.cpp, and the decisions of rundecide.cpp, share it.

#include "browse/presentation.h"
#include "transfer/localfile.h"
#include "transfer/localtarget.h"
#include "transfer/transferrun.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace larkspan
{

struct TransferRun::Download
{
    explicit Download(const TransferItem& entry) : item(entry), remotePath(entry.source), localPath(entry.target)
    {
    }
    const TransferItem& item;
    const QByteArray remotePath;
    QByteArray localPath;         ///< the target, or the new name the user gave it
    LocalFolder folder;           ///< the target's folder, opened without following links
    std::int64_t remoteSize = -1; ///< the listing's, then the server's own where it tells
    std::int64_t remoteTime = -1; ///< the server's time of the file (-1: unknown)
    bool resumeTarget = false;    ///< continue a smaller existing target
    PartialFile part;             ///< where the data goes until it takes the target's place
    std::int64_t offset = 0;      ///< where the data starts now
    bool resumable = false;       ///< what arrived may be kept for a later run
    bool counted = false;         ///< the meter counted what was there before
    bool done = false;            ///< the whole file arrived
    bool inParts = false;         ///< fetched in parts: what arrived has gaps, so it is not kept to resume
    std::int64_t announced = -1;  ///< the length the server gave as the data started
    bool wholeAgain = false;      ///< the file changed while it arrived and comes whole again
};

struct TransferRun::Upload
{
    explicit Upload(const TransferItem& entry)
        : item(entry), localPath(entry.source), remotePath(entry.target), localShown(displayName(entry.source))
    {
    }
    const TransferItem& item;
    const QByteArray localPath;
    QByteArray remotePath; ///< the target, or the new name the user gave it
    const QString localShown;
    UploadSource source;
    std::int64_t length = 0;    ///< the local file's, when it was opened
    bool intoNewFolder = false; ///< into a folder this run created: nothing to replace
    bool targetExists = false;
    std::int64_t remoteSize = -1;
    std::int64_t remoteTime = -1;
    std::int64_t offset = 0;     ///< where the data starts now
    bool appendToTarget = false; ///< resumed: the data goes on at the end of the target
    bool replacing = false;      ///< the file under the target's name gives way to this one
    bool useTemporary = false;   ///< the data goes to `temporary` first
    QByteArray temporary;
    int oldMode = -1;             ///< the old file's, where the server shows it
    bool straightForMode = false; ///< the upload goes straight so that the target keeps its mode
    std::int64_t counted = 0;     ///< what the meter counted of this file
    // One pass (to the temporary name, or straight):
    QByteArray destination;
    bool ownsDestination = false; ///< this run created it on the server, so it may go again
    bool stored = false;          ///< the server confirmed the whole file
    bool opened = false;          ///< the server took the file at least once
    bool openRefused = false;     ///< the server refused to take it (not: could not be reached)
};

} // namespace larkspan
