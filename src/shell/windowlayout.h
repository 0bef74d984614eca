#pragma once

// The main window as it grows. At its first size, which is also its smallest (640 x 456 client
// pixels), every control stands where the layout puts it. When it grows, the local and remote
// sides share the width through a splitter, the folder tree and the file list of each side share
// its height through one, the bottom row (the connection panel and the log) sits below them behind
// a third (and the queue pane below the two sides behind a fourth), the strip's server, user and password boxes stretch, the port box widens to show a
// five-digit port, and the connection panel keeps its size. The window's size and place, the
// splitters, the column widths the user dragged and the transfer preferences come and go through a
// WindowState.

#include "shell/windowstate.h"

#include <QString>

class QMainWindow;
class QSplitter;
class QWidget;

namespace larkspan
{

class LocalPane;
class RemotePane;

/// The object names of the splitters: local and remote sides; folder selector and local files;
/// remote tree and remote files; panes and bottom row; the two sides and the queue pane.
inline constexpr const char* kSplitSides = "splitSides";
inline constexpr const char* kSplitLocal = "splitLocal";
inline constexpr const char* kSplitRemote = "splitRemote";
inline constexpr const char* kSplitBody = "splitBody";
inline constexpr const char* kSplitQueue = "splitQueue";

/// Lays the main window's controls out so that it can be resized, and gives it its first size:
/// the two panes' controls, and the strip, the status box (StatusBox) and the log (txtInfo) found
/// in `window` by their object names. Called once by the main window after its controls are built.
void installWindowLayout(QMainWindow& window, LocalPane& local, RemotePane& remote);

/// The splitter of the main window named `name` (one of the names above), or null.
QSplitter* windowSplitter(const QWidget& window, const char* name);

/// The window's state now: size and place, splitters, the widths the user gave the columns, the
/// folder open in the local pane, and the transfer preferences in use (transferPreferences()).
WindowState captureWindowState(const QWidget& window);
/// Gives the window a state captured earlier. The transfer preferences, size and place, and the
/// local folder (where it can still be read; else the pane stays where it is) apply at once; splitters and columns at once when the window is shown, else when it is first shown.
/// Parts that do not fit (a place off every screen, a splitter of another count) are left at their
/// first values.
void applyWindowState(QWidget& window, const WindowState& state);

/// Start-up: the state kept in `path`, when there is one that can be read.
void restoreWindowState(QWidget& window, const QString& path);
/// Exit: keeps the window's state in `path`. False when it could not be written.
bool saveWindowState(const QWidget& window, const QString& path);

} // namespace larkspan
