#pragma once

// Opening the current local file (a double click or Enter in ListView1): with the application the
// desktop associates with its type, or, for a program, by starting it in the current local folder.
// Nothing that could run code starts without the user's Yes to a question that names the file.

#include <QByteArray>
#include <QString>

#include <functional>

class QUrl;

namespace larkspan
{

class LocalPane;

/// What opening a file hands to the desktop.
struct LocalLaunch
{
    enum class Kind
    {
        Desktop, ///< the desktop's default application for the file (QDesktopServices::openUrl)
        Program, ///< the file itself is started (QProcess::startDetached) in `workingFolder`
    };
    Kind kind = Kind::Desktop;
    QByteArray file;          ///< full path, as the file system's bytes
    QByteArray workingFolder; ///< the current local folder (strLocalPath)
};

/// How a local file would be opened.
enum class LocalFileKind
{
    Document,         ///< handed to the desktop without a question
    RunnableDocument, ///< a type the desktop would run (Windows programs, desktop entries, Java
                      ///< archives): handed to the desktop after a Yes
    Program,          ///< executable (a permission bit set, and a program or script inside): started
                      ///< after a Yes
};

/// The kind of the file at `path` (the file system's bytes; a missing or unreadable file is a
/// Document).
LocalFileKind localFileKind(const QByteArray& path);

/// Double click or Enter in ListView1: opens the current file ("Nothing to open!" when no row is
/// current). A Program or RunnableDocument needs a Yes to a question naming the file.
void OpenLocalFile(LocalPane& pane);

/// The question asked before a file that could run code is opened.
QString runProgramQuestion(const QString& fileName);

/// Carries out a launch; false when it could not be started (the program shows nothing).
using LocalLauncher = std::function<bool(const LocalLaunch&)>;
/// Installs the launcher used by OpenLocalFile; an empty one puts the desktop's back. Tests install
/// one that records what would be opened.
void setLocalLauncher(LocalLauncher launcher);
/// The desktop's launcher: QDesktopServices::openUrl of localFileUrl(file) for a document; for a
/// program, the file itself started on its own (not a child of this program), in its working folder.
bool launchOnDesktop(const LocalLaunch& launch);

/// The "file:" address of a local path as the file system's bytes, every byte that is not plain
/// ASCII percent-encoded as it is, so that a name which is not valid UTF-8 reaches the desktop intact.
QUrl localFileUrl(const QByteArray& path);

/// Starts the program at `program` with no arguments in `workingFolder` (both the file system's
/// bytes), detached: it is not this program's child and inherits none of its open files beyond
/// standard input, output and error. False, with `error` (optional) set to the errno value, when it
/// could not be started.
bool startDetachedProgram(const QByteArray& program, const QByteArray& workingFolder, int* error = nullptr);

} // namespace larkspan
