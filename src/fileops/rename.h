#pragma once

// Renaming a file by editing its name in place, in the local list (ListView1) or the remote list
// (ListView2). When the edit ends, a change of extension is asked about first; then the file is
// renamed (on the server with RNFR/RNTO, locally without ever replacing another file) and the list
// is read again.

#include <QString>

namespace larkspan
{

class LocalPane;
class RemotePane;

/// Client "Rename &File": starts editing the name of the current local file in place
/// ("nothing to rename!" when no row is current).
void LocalRenameStart(LocalPane& pane);
/// Server "Ren&ame File": starts editing the name of the current remote file in place ("Not
/// connected to any server!" without a connection, "Nothing to rename!" when no row is current).
void RemoteRenameStart(RemotePane& pane);

/// The extension of a file name: the text after its last ".", or the whole name when it holds none.
QString fileExtension(const QString& name);

/// The question asked before a rename that changes the extension.
QString extensionQuestion(const QString& oldExtension, const QString& newExtension);

} // namespace larkspan
