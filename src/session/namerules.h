#pragma once

// What a name may be, in one place. A name the user types becomes one entry of one folder (a local
// or remote file or folder, or a site profile file), and a name a server lists is sent back in
// commands: none of them may reach another folder ("/", ".", ".."), be cut short (NUL) or end a
// command and start another (CR, LF). Each use adds its own rules; the warnings are data here too.

#include <QByteArrayView>
#include <QString>

namespace larkspan
{

/// Where a name is used.
enum class NameUse
{
    LocalFile,    ///< a new local file or folder name (rename, new folder)
    RemoteFile,   ///< a new remote file name (rename): sent in a command
    RemoteFolder, ///< a new remote folder name: sent in a command
    SiteName,     ///< a site name, which names its profile file "<name>.ftp"
};

/// The first rule a name breaks, or None.
enum class NameFault
{
    None,
    Empty,            ///< no name at all
    DotName,          ///< "." or "..": the folder itself or its parent
    Slash,            ///< "/" would reach another folder
    Nul,              ///< NUL would cut the name short
    LineBreak,        ///< CR or LF would end the command and start another
    ControlCharacter, ///< another C0 control or DEL, which a profile file cannot keep
    LeadingDot,       ///< a hidden file, which the profile list would never show
};

/// The first rule `name` breaks when used as `use`.
/// Every use: not empty, not "." or "..", no "/" and no NUL. Remote names besides: no CR or LF.
/// Site names besides: no control character at all (C0 and DEL) and no "." at the start.
NameFault nameFault(const QString& name, NameUse use);

/// The warning for `name` breaking `fault` as `use`; empty for NameFault::None.
QString nameFaultMessage(const QString& name, NameUse use, NameFault fault);

/// The warning for `name` used as `use`, or empty when it can be used.
QString nameProblem(const QString& name, NameUse use);

/// Whether a name from a server's listing may be delivered as one entry of the listed folder: not
/// empty, not "." or "..", and free of "/", NUL, CR and LF.
bool isDeliverableName(QByteArrayView name);

/// Whether `text` (a path or a login) can go into one command: free of CR, LF and NUL.
bool fitsInOneCommand(QByteArrayView text);

} // namespace larkspan
