#include "transfer/selection.h"

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "shell/prompt.h"
#include "transfer/frmprog.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTreeView>

namespace larkspan
{

namespace
{

/// What differs between the two selections.
struct Direction
{
    QAbstractItemView* list;
    FileListModel* model;
    const char* openingLine;
    QString folderInLog; ///< written between the count and the name of each numbered line
    const char* countLine;
    const char* caption;
    const char* sentCaption;
    const char* nothingSelected;
};

// Queues the selected files of the direction's list in the transfer dialog and sets the dialog
// up for the run. Null when the selection was refused (a message said why).
FrmProg* queueSelection(MainWindow& window, const Direction& d)
{
    if (!session().connected()) {
        MsgBox(QStringLiteral("Not connected to any server!"), PromptIcon::Error);
        return nullptr;
    }
    if (!d.list->currentIndex().isValid()) {
        MsgBox(QString::fromLatin1(d.nothingSelected));
        return nullptr;
    }
    FrmProg* dialog = transferDialog(window, true);
    const QString caption = QString::fromLatin1(d.caption);
    // The queue holds one direction: names from one side are never sent as files of the other.
    if (dialog->queueCount() > 0 && dialog->Command3()->text() != caption) {
        LogLine(QStringLiteral(" > %1 file(s) queued for the other direction were taken off the queue.")
                    .arg(dialog->queueCount()));
        dialog->clearQueue();
    }

    qint64 total = 0;
    int count = 0;
    LogLine(QString::fromLatin1(d.openingLine));
    QString numbered;
    for (const int row : selectedRows(*d.list, d.model->rowCount())) {
        const FileRow& file = d.model->rowAt(row);
        const qint64 size = file.bytesText.toLongLong();
        total += size;
        ++count;
        numbered += QString::number(count) + QStringLiteral(".) ") + d.folderInLog + file.name + QStringLiteral("\r\n");
        dialog->appendEntry({file.name, file.rawName, size});
    }
    // One write of the numbered lines: a selection of thousands of files does not re-lay the log
    // out once per line.
    if (!numbered.isEmpty())
        LogAppend(numbered);
    if (count > 0) {
        dialog->countLine()->setText(QString::fromLatin1(d.countLine) + QString::number(count));
        dialog->Command3()->setText(caption);
        dialog->setSentCaption(QString::fromLatin1(d.sentCaption));
    }
    dialog->setRunTotal(total);
    return dialog;
}

} // namespace

void DownloadSelection(MainWindow& window)
{
    const Direction d{window.ListView2(),
                      window.remoteFiles(),
                      " > Colecting informations about files:",
                      displayName(session().strRemotePath),
                      "File:             /",
                      "Download",
                      "Bytes received:",
                      "No file selected!!"};
    QPointer<FrmProg> dialog = queueSelection(window, d);
    if (!dialog)
        return;
    dialog->Command3_Click();
    // Whatever the run's outcome, the local list shows what is there now.
    ListLocal(window);
}

void UploadSelection(MainWindow& window)
{
    const Direction d{window.ListView1(),
                      window.localFiles(),
                      " > Colecting files information:",
                      QString(),
                      "Status:       /",
                      "Upload",
                      "Bytes send:",
                      "No files selected!!"};
    QPointer<FrmProg> dialog = queueSelection(window, d);
    if (!dialog)
        return;
    RemoteRefresh(window);
    if (dialog)
        dialog->Command3_Click();
}

} // namespace larkspan
