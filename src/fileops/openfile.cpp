#include "fileops/openfile.h"

#include "browse/filelistmodel.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"

#include <QDesktopServices>
#include <QFile>
#include <QListView>
#include <QMimeDatabase>
#include <QProcess>
#include <QUrl>

#include <array>

#include <sys/stat.h>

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
bool startsAsProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    return head.startsWith("#!") || head.startsWith("\x7f"
                                                    "ELF");
}

} // namespace

LocalFileKind localFileKind(const QString& path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return LocalFileKind::Document;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    const bool runnable = inheritsAny(type, kRunnableTypes);
    // A permission bit alone does not make a program (files on FAT volumes all carry it): the
    // content has to be one too.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 && !runnable &&
        (inheritsAny(type, kProgramTypes) || startsAsProgram(path)))
        return LocalFileKind::Program;
    return runnable ? LocalFileKind::RunnableDocument : LocalFileKind::Document;
}

QString runProgramQuestion(const QString& fileName)
{
    return QStringLiteral("The file \"%1\" is a program. Are you sure to run it?").arg(fileName);
}

void OpenLocalFile(MainWindow& window)
{
    const QModelIndex current = window.ListView1()->currentIndex();
    FileListModel* model = window.localFiles();
    if (!current.isValid() || current.row() >= model->rowCount()) {
        MsgBox(QStringLiteral("Nothing to open!"), PromptIcon::Warning);
        return;
    }
    const FileRow& row = model->rowAt(current.row());
    const QString folder = session().strLocalPath;
    const QString name = row.name;

    LocalLaunch launch;
    launch.file = QFile::decodeName(QFile::encodeName(folder) + row.rawName);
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
        return QProcess::startDetached(launch.file, {}, launch.workingFolder);
    return QDesktopServices::openUrl(QUrl::fromLocalFile(launch.file));
}

} // namespace larkspan
