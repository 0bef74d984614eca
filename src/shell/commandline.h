#pragma once

// The program's command line, read before any window exists (so that --help, --version and a bad
// address answer on a terminal without a display): one optional address to connect to at start,
// "--help" and "--version". The options of the window system (-platform, -style, ...) are left to
// it.

#include <QString>
#include <QStringList>

namespace larkspan
{

struct LaunchArguments
{
    enum class Action
    {
        Run,     ///< open the window (connecting to `address` when one is given)
        Help,    ///< print helpText() and end with status 0
        Version, ///< print versionText() and end with status 0
        Error,   ///< print `message` and the usage line to standard error and end with status 2
    };
    Action action = Action::Run;
    QString address; ///< "ftp://user@host:port/folder" (ftpes://, ftps://, sftp://); empty for none
    QString message; ///< for Error: what is wrong, in plain words (never repeating a password)
};

/// Reads the arguments after the program's name.
LaunchArguments parseLaunchArguments(const QStringList& arguments);

/// The text of "larkspan --help".
QString helpText();
/// The text of "larkspan --version": "Larkspan 1.0.0".
QString versionText();
/// "Usage: larkspan [--help] [--version] [URL]".
QString usageLine();

} // namespace larkspan
