#pragma once

// The user's transfer preferences: what to do when a transfer's target already exists, preset
// separately for downloads and uploads, and how many files move at the same time. They are kept with the main window's
// state and edited in the settings window; the transfer run reads them when it starts.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace larkspan
{

/// An answer to "the target exists": asked of the user, or preset.
enum class ReplaceAnswer
{
    Ask,              ///< ask the user (the preset a new user has)
    Overwrite,        ///< replace the target
    OverwriteIfNewer, ///< replace the target only when the source is newer, else skip
    Resume,           ///< continue a smaller target from its end (a larger or equal one is skipped)
    Rename,           ///< transfer under a free name beside the target
    Skip,             ///< leave the target, move on
};

/// Files a run moves at the same time at most, and the preset a new user has.
constexpr int kMaxTransfersAtOnce = 8;
constexpr int kDefaultTransfersAtOnce = 4;

/// Seconds between keep-alive messages on an idle SSH session where the user's OpenSSH set-up
/// gives no ServerAliveInterval (0: none), the most allowed, and the preset a new user has.
constexpr int kMaxKeepAliveSeconds = 3600;
constexpr int kDefaultKeepAliveSeconds = 60;

struct TransferPreferences
{
    ReplaceAnswer download = ReplaceAnswer::Ask;
    ReplaceAnswer upload = ReplaceAnswer::Ask;
    /// Files moved at the same time, each over a connection of its own (1: one after the other).
    int atOnce = kDefaultTransfersAtOnce;
    /// SSH keep-alive interval where ~/.ssh/config gives none (sshServerAliveSeconds' fallback).
    int keepAliveSeconds = kDefaultKeepAliveSeconds;

    bool operator==(const TransferPreferences&) const = default;
};

/// The preferences in use in this process (the main window loads them with its state).
TransferPreferences& transferPreferences();

/// The key of an answer in the state file ("ask", "overwrite", "overwrite-newer", "resume",
/// "rename", "skip").
QByteArray replaceAnswerKey(ReplaceAnswer answer);
/// The answer of a key; nothing for an unknown key.
std::optional<ReplaceAnswer> replaceAnswerFromKey(QByteArrayView key);
/// The answer as the settings window shows it ("Ask", "Overwrite", "Overwrite if newer", ...).
QString replaceAnswerText(ReplaceAnswer answer);

} // namespace larkspan
