#pragma once

// A remote folder with everything in it: reading what it holds, all levels down, and deleting its
// content and the folder itself. Every request goes to the log; links are deleted as links and
// never followed.

#include <QByteArray>

#include <vector>

namespace larkspan
{

class RemotePane;

/// What a remote folder holds, all levels down: the files (links included) and the sub-folders,
/// each by its full path (a folder without its closing "/"), the folders in the order they were
/// found (each after the folder holding it).
struct RemoteTree
{
    std::vector<QByteArray> files;
    std::vector<QByteArray> folders;

    bool empty() const
    {
        return files.empty() && folders.empty();
    }
};

/// Reads the remote folder `folder` ("/pub/old/", with its closing "/") over the session's
/// connection, each listing logged. False when a folder could not be read or lies too deep (a
/// message said which); `tree` is then incomplete.
bool readRemoteTree(RemotePane& pane, const QByteArray& folder, RemoteTree& tree);

/// Deletes what `tree` holds: the files over up to `connections` connections at once (the
/// session's and others opened like it; fewer when the server refuses more), then the folders,
/// deepest first, over the session's, while a window shows how far it is. Stops at the first
/// request the server refuses, or when that window's Cancel is pressed; false then (with the log
/// and a message saying which). Each request and its outcome is logged.
bool deleteRemoteTree(RemotePane& pane, const RemoteTree& tree, int connections);

} // namespace larkspan
