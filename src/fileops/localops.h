#pragma once

namespace larkspan
{

class LocalPane;

/// Client "&New Folder": asks for a name and creates that folder in the current local folder; the
/// folder selector then shows it (the current folder and the file list stay as they are).
void LocalNewFolder(LocalPane& pane);
/// Client "&Remove Folder" and the Delete key released in Dir1: removes the (empty) folder open in
/// Dir1 after a Yes, then opens its parent. A volume root, the program's folder and its "Logon"
/// sub-folder are refused.
void LocalRemoveFolder(LocalPane& pane);
/// Client "&Delete File" and the Delete key in ListView1: after a Yes, deletes every selected file
/// for good, then lists the folder again. Files the file system refuses are named in one warning;
/// the others are still deleted.
void LocalDeleteFiles(LocalPane& pane);

} // namespace larkspan
