#pragma once

// The queue pane in the main window: below the two lists, behind a splitter of its own
// (splitQueue), shown and hidden with View > Queue (Ctrl+J, zQueue). At a first start the pane is
// hidden (the window's first size has no room for it) and shows itself when the first entry is
// queued; once the user shows or hides it, that choice is kept with the window's state, and so is
// its height.

#include <QList>
#include <QString>

#include <optional>

class QMainWindow;
class QWidget;

namespace larkspan
{

class QueuePane;
class TransferQueue;

/// The View menu item's object name and key.
inline constexpr const char* kQueueMenuItem = "zQueue";

/// Puts a pane showing `queue` below the lists of `window` (after installWindowLayout) and adds
/// the View menu before the Tools menu. Returns the pane, a child of the window.
QueuePane* installQueuePane(QMainWindow& window, TransferQueue& queue);

/// Shows or hides the pane as the user's choice (kept with the window's state).
void setQueuePaneShown(QWidget& window, bool shown);
/// The user's choice: nothing while the pane shows or hides by itself.
std::optional<bool> queuePaneChoice(const QWidget& window);
/// The splitter sizes to keep for splitQueue: its sizes now, or those it had when the pane was
/// last shown; empty when there are none to keep.
QList<int> queueSplitterSizes(const QWidget& window);
/// Gives splitQueue `sizes` (from the window's state): at once, and again whenever the pane shows.
void applyQueueSplitterSizes(QWidget& window, const QList<int>& sizes);

/// Tells the user `text` (a queue file that could not be read) in a message box once the window
/// has been shown.
void tellWhenShown(QMainWindow& window, const QString& text);

} // namespace larkspan
