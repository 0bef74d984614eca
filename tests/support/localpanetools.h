#pragma once

// Helpers for tests of the local pane and the file lists: reading and selecting rows, typing into
// an in-place name editor, recording what opening a file would launch, and pointing the program's
// folder and the volume list at temporary folders.

#include "fileops/openfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QAbstractItemView;

namespace larkspan
{
class FileListModel;
class LocalPane;
} // namespace larkspan

namespace larkspan::test
{

/// The names of a file list's rows, in list order.
QStringList rowNames(const larkspan::FileListModel& model);
/// The row showing `name`, or -1.
int rowOfName(const larkspan::FileListModel& model, const QString& name);
/// Selects exactly the rows named `names` and makes `current` (the first name when empty) the
/// current row. False when a name is not listed.
bool selectRows(QAbstractItemView* view, const QStringList& names, const QString& current = QString());
/// The texts of Dir1's items, top to bottom.
QStringList dir1Texts(const larkspan::LocalPane& pane);

/// Types `text` into the open in-place editor of `view` and presses Enter; waits (at most about
/// five seconds) until the edit has ended. False when no editor is open.
bool typeIntoEditor(QAbstractItemView* view, const QString& text);
/// True while `view` shows an in-place editor.
bool editorOpen(QAbstractItemView* view);

/// Removes `folder` with everything in it by the file system's bytes, so that names which are not
/// valid UTF-8 (which QDir cannot name) go too. True when nothing is left.
bool removeTreeBytes(const QByteArray& folder);

/// Records every launch OpenLocalFile asks for instead of starting anything. Installs itself;
/// the destructor puts the desktop's launcher back.
class RecordingLauncher
{
public:
    RecordingLauncher();
    ~RecordingLauncher();
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    QList<larkspan::LocalLaunch> launches;
};

/// Points the program's folder and the volume list at test folders for its lifetime.
class LocalPaneSeams
{
public:
    LocalPaneSeams(const QString& programFolder, std::optional<QStringList> volumeRoots);
    ~LocalPaneSeams();
    LocalPaneSeams(const LocalPaneSeams&) = delete;
    LocalPaneSeams& operator=(const LocalPaneSeams&) = delete;
};

} // namespace larkspan::test
