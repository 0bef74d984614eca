/*
 * Drives the file lists and the local pane from a test and swaps the program's launcher, folder
 * and volume list for test ones. Rows are found by the name the model holds, and in-place editors
 * by looking for visible line edits under the view's viewport. The two classes install their
 * replacements when constructed and take them out when destroyed, so they must live as long as the
 * code that relies on them.
 */
#include "support/localpanetools.h"

#include "browse/filelistmodel.h"
#include "browse/localpane.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTest>

#include <cstdio>

#include <ftw.h>
#include <unistd.h>

namespace larkspan::test
{

namespace
{

int removeEntry(const char* path, const struct stat*, int, FTW*)
{
    // A nonzero result ends the nftw walk, so the first entry that cannot be removed makes the
    // whole removal fail.
    return std::remove(path) == 0 ? 0 : -1;
}

} // namespace

bool removeTreeBytes(const QByteArray& folder)
{
    if (::access(folder.constData(), F_OK) != 0)
        return true;
    // Depth-first order empties each folder before its own removal, and FTW_PHYS removes a
    // symbolic link itself instead of walking into its target.
    return ::nftw(folder.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

QStringList rowNames(const FileListModel& model)
{
    QStringList names;
    for (const FileRow& row : model.rows())
        names.append(row.name);
    return names;
}

int rowOfName(const FileListModel& model, const QString& name)
{
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.rowAt(row).name == name)
            return row;
    }
    return -1;
}

bool selectRows(QAbstractItemView* view, const QStringList& names, const QString& current)
{
    const auto* model = qobject_cast<const FileListModel*>(view->model());
    if (model == nullptr)
        return false;
    QItemSelectionModel* selection = view->selectionModel();
    // Cleared before the names are looked up, so a false return for an unlisted name leaves
    // nothing selected.
    selection->clear();
    QItemSelection wanted;
    for (const QString& name : names) {
        const int row = rowOfName(*model, name);
        if (row < 0)
            return false;
        wanted.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
    }
    const QString currentName = current.isEmpty() && !names.isEmpty() ? names.first() : current;
    if (!currentName.isEmpty()) {
        const int row = rowOfName(*model, currentName);
        if (row < 0)
            return false;
        // NoUpdate moves only the current row; the selection is then set in one call below. With
        // names "a" and "b" and no current given, "a" becomes current and both end up selected.
        selection->setCurrentIndex(model->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    selection->select(wanted, QItemSelectionModel::ClearAndSelect);
    return true;
}

QStringList dir1Texts(const LocalPane& pane)
{
    QStringList texts;
    const QListWidget* list = pane.Dir1();
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

bool editorOpen(QAbstractItemView* view)
{
    const QList<QLineEdit*> editors = view->viewport()->findChildren<QLineEdit*>();
    for (QLineEdit* editor : editors) {
        // A closed editor can stay a hidden child until the event loop deletes it, so only a
        // visible one counts.
        if (editor->isVisible())
            return true;
    }
    return false;
}

bool typeIntoEditor(QAbstractItemView* view, const QString& text)
{
    // The view may delete the editor while the loop below waits; QPointer then turns null, which
    // counts as ended.
    QPointer<QLineEdit> editor;
    const QList<QLineEdit*> editors = view->viewport()->findChildren<QLineEdit*>();
    for (QLineEdit* candidate : editors) {
        if (candidate->isVisible())
            editor = candidate;
    }
    if (!editor)
        return false;
    editor->setText(text);
    QTest::keyClick(editor.data(), Qt::Key_Return);
    // The view commits the text on its next turn of the event loop.
    QElapsedTimer waited;
    waited.start();
    for (int i = 0; i < 500 && editor && editor->isVisible() && waited.elapsed() < 5000; ++i)
        QTest::qWait(10);
    return !editor || !editor->isVisible();
}

RecordingLauncher::RecordingLauncher()
{
    setLocalLauncher([this](const LocalLaunch& launch) {
        launches.append(launch);
        // Reports success, so the caller goes on as if the file had been opened.
        return true;
    });
}

RecordingLauncher::~RecordingLauncher()
{
    // The installed function holds this object's address, so it must not outlive it.
    setLocalLauncher({});
}

LocalPaneSeams::LocalPaneSeams(const QString& programFolder, std::optional<QStringList> volumeRoots)
{
    setProgramFolderForTesting(programFolder);
    setLocalVolumeRootsForTesting(std::move(volumeRoots));
}

LocalPaneSeams::~LocalPaneSeams()
{
    // Earlier overrides are not remembered, so an inner instance does not bring back an outer
    // one's folders.
    setProgramFolderForTesting(QString());
    setLocalVolumeRootsForTesting(std::nullopt);
}

} // namespace larkspan::test
