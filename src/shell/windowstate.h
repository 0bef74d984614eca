#pragma once

// The main window's state between two runs: its size and place, the splitters between its panes,
// the widths the user gave the remote list's columns, the local folder open last and the preset
// answers to the replace question (the transfer preferences), whether the queue pane shows. It
// lives in one small text file of the user's in the state folder ($XDG_STATE_HOME/larkspan/window,
// by default ~/.local/state/larkspan/window; the folder also holds the transfer queue), written
// atomically. A missing or damaged file reads as nothing, so the window opens at its first size.

#include "transfer/transferprefs.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace larkspan
{

struct WindowState
{
    /// The window's size, place and maximised state (QWidget::saveGeometry); empty: none kept.
    QByteArray geometry;
    /// The sizes of each splitter, by the splitter's object name.
    std::map<QString, QList<int>> splitters;
    /// The width of each column of the remote file list that the user dragged; 0 for a column
    /// whose width follows its contents.
    QList<int> columnWidths;
    /// What a download does with an existing target ("replace-download=<key>"; Ask when absent).
    ReplaceAnswer replaceDownload = ReplaceAnswer::Ask;
    /// What an upload does with an existing target ("replace-upload=<key>"; Ask when absent).
    ReplaceAnswer replaceUpload = ReplaceAnswer::Ask;
    /// The folder open in the local pane, as the file system's bytes ("local-folder=<base64>");
    /// empty: none kept (the pane opens the home folder).
    QByteArray localFolder{};
    /// Files a run moves at the same time ("transfers-at-once=<1..8>"; 4 when absent).
    int transfersAtOnce = kDefaultTransfersAtOnce;
    /// SSH keep-alive seconds where ~/.ssh/config gives none ("ssh-keepalive=<0..3600>"; 60 when absent).
    int keepAliveSeconds = kDefaultKeepAliveSeconds;
    /// Whether the queue pane shows ("queue-pane=shown|hidden"); nothing when the user never chose.
    std::optional<bool> queuePaneShown{};

    bool operator==(const WindowState&) const = default;
};

/// The text of a state file.
QByteArray serializeWindowState(const WindowState& state);
/// Reads the text of a state file; nothing when it is damaged in any way (an unknown line, a
/// missing version, numbers out of range), so that a half-understood file is never applied.
std::optional<WindowState> parseWindowState(const QByteArray& text);

/// The state folder: $XDG_STATE_HOME/larkspan when XDG_STATE_HOME holds an absolute path, else
/// ~/.local/state/larkspan.
QString stateFolderPath();
/// The window's state file in the state folder ("window").
QString windowStateFilePath();
/// Makes `folder` the state folder (mode 0700) when it is not one yet. Earlier versions kept the
/// window's state as a file at that very path: such a file is taken over, moved into the new
/// folder as its "window" file with its content kept (through "<folder>.takeover", so that a
/// take-over cut short is finished at the next start). False, with the reason in `error`, when the
/// folder could not be made.
bool prepareStateFolder(const QString& folder, QString* error = nullptr);
/// The state kept in `path`; nothing when the file is missing, unreadable, too large or damaged.
std::optional<WindowState> readWindowStateFile(const QString& path);
/// Writes `state` to `path` atomically (a temporary file renamed over the old one), creating the
/// folder when needed. False when it could not be written; the old file then stays as it was.
bool writeWindowStateFile(const QString& path, const WindowState& state);

} // namespace larkspan
