#pragma once

// The keys of the main window that desktop file managers have taught their users, on the side of
// the window that has the focus (the local side: Drive1, Dir1, ListView1; the remote side: TView1,
// ListView2): Backspace opens the parent folder, F5 refreshes the side, F2 renames its current
// file, Ctrl+A selects every file of the focused list. The Delete key keeps its own handling in the
// lists and trees. Each menu item that does what a key does shows that key as its shortcut.

class QMainWindow;

namespace larkspan
{

class LocalPane;
class RemotePane;

/// Wires the keys above on the two panes of `window`, whose menu bar holds the menu items. Called
/// once by the main window.
void installWindowKeys(QMainWindow& window, LocalPane& local, RemotePane& remote);

/// Backspace on the local side: opens the parent of the folder open in Dir1 (nothing at "/").
void OpenLocalParent(LocalPane& pane);
/// Backspace on the remote side: opens the parent of the current remote folder through its node in
/// the remote tree, as a click on that node would (nothing at "/" or when not connected).
void OpenRemoteParent(RemotePane& pane);

} // namespace larkspan
