#include "fileops/openfile.h"

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "session/sessionstate.h"
#include "shell/prompt.h"

#include <QDesktopServices>
#include <QFile>
#include <QListView>
#include <QMimeDatabase>
#include <QUrl>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace larkspan
{

namespace
{

LocalLauncher& installedLauncher()
{
    static LocalLauncher launcher;
    return launcher;
}

// Types that the desktop would run rather than show, even without an executable bit.
constexpr std::array<const char*, 8> kRunnableTypes{
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/java-archive",
    "application/x-java-archive",
};

// Types of executable content: programs, libraries and scripts.
constexpr std::array<const char*, 4> kProgramTypes{
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-shellscript",
};

template <std::size_t N> bool inheritsAny(const QMimeType& type, const std::array<const char*, N>& names)
{
    for (const char* name : names) {
        if (type.inherits(QLatin1String(name)))
            return true;
    }
    return false;
}

// The first bytes of the file: "#!" starts a script, "\x7fELF" a program.
bool startsAsProgram(const QByteArray& head)
{
    return head.startsWith("#!") || head.startsWith("\x7f"
                                                    "ELF");
}

// Writes all of `size` bytes to `fd`; async-signal-safe (used between fork and exec).
void writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace

LocalFileKind localFileKind(const QByteArray& path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return LocalFileKind::Document;
    // The type by name and content, read through the path's own bytes (a name that is not valid
    // UTF-8 would not survive a round trip through a text path).
    QMimeDatabase types;
    QMimeType type;
    QByteArray head;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            head = file.peek(4);
            type = types.mimeTypeForFileNameAndData(QFile::decodeName(path), &file);
        } else {
            ::close(fd);
        }
    }
    if (!type.isValid())
        type = types.mimeTypeForFile(QFile::decodeName(path), QMimeDatabase::MatchExtension);
    const bool runnable = inheritsAny(type, kRunnableTypes);
    // A permission bit alone does not make a program (files on FAT volumes all carry it): the
    // content has to be one too.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && !runnable &&
        (inheritsAny(type, kProgramTypes) || startsAsProgram(head)))
        return LocalFileKind::Program;
    return runnable ? LocalFileKind::RunnableDocument : LocalFileKind::Document;
}

QString runProgramQuestion(const QString& fileName)
{
    return QStringLiteral("The file \"%1\" is a program. Are you sure to run it?").arg(fileName);
}

void OpenLocalFile(LocalPane& pane)
{
    const QModelIndex current = pane.ListView1()->currentIndex();
    FileListModel* model = pane.localFiles();
    if (!current.isValid() || current.row() >= model->rowCount()) {
        MsgBox(QStringLiteral("Nothing to open!"), PromptIcon::Warning);
        return;
    }
    const FileRow& row = model->rowAt(current.row());
    const QByteArray folder = session().strLocalPath;
    const QString name = row.name;

    LocalLaunch launch;
    launch.file = folder + row.rawName;
    launch.workingFolder = folder;
    const LocalFileKind kind = localFileKind(launch.file);
    if (kind != LocalFileKind::Document) {
        if (MsgBox(runProgramQuestion(name), PromptIcon::Question, PromptButtons::YesNo) != PromptAnswer::Yes)
            return;
        if (kind == LocalFileKind::Program)
            launch.kind = LocalLaunch::Kind::Program;
    }
    // What the desktop makes of it is its own affair: the program shows nothing either way.
    const LocalLauncher& launcher = installedLauncher();
    if (launcher)
        launcher(launch);
    else
        launchOnDesktop(launch);
}

void setLocalLauncher(LocalLauncher launcher)
{
    installedLauncher() = std::move(launcher);
}

bool launchOnDesktop(const LocalLaunch& launch)
{
    if (launch.kind == LocalLaunch::Kind::Program)
        return startDetachedProgram(launch.file, launch.workingFolder);
    return QDesktopServices::openUrl(localFileUrl(launch.file));
}

QUrl localFileUrl(const QByteArray& path)
{
    return QUrl::fromEncoded(QByteArrayLiteral("file://") + path.toPercentEncoding("/"), QUrl::StrictMode);
}

bool startDetachedProgram(const QByteArray& program, const QByteArray& workingFolder, int* error)
{
    // Everything the children need is made before the fork: after it only async-signal-safe calls.
    QByteArray file = program;
    QByteArray folder = workingFolder;
    char* const argv[] = {file.data(), nullptr};
    // The grandchild reports a failed chdir or exec through this pipe; an exec that succeeds closes
    // it unwritten.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        if (error != nullptr)
            *error = errno;
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int forkError = errno;
        ::close(report[0]);
        ::close(report[1]);
        if (error != nullptr)
            *error = forkError;
        return false;
    }
    if (child == 0) {
        // The child starts a session of its own and leaves at once, so that the program started by
        // the grandchild is nobody's child here and never lingers unreaped.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                const int forkError = errno;
                writeAll(report[1], &forkError, sizeof forkError);
            }
            ::_exit(0);
        }
        // Only standard input, output and error and the report pipe pass on; no other open file of
        // this program (a server connection, say) reaches the program started.
        int reportFd = report[1];
        if (reportFd != 3) {
            if (::dup3(reportFd, 3, O_CLOEXEC) < 0)
                ::_exit(127);
            reportFd = 3;
        }
        ::close_range(4, ~0U, 0);
        int failure = 0;
        if (!folder.isEmpty() && ::chdir(folder.constData()) != 0)
            failure = errno;
        else
            ::execv(file.constData(), argv);
        if (failure == 0)
            failure = errno;
        writeAll(reportFd, &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int failure = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        if (error != nullptr)
            *error = failure;
        return false;
    }
    return true;
}

} // namespace larkspan
