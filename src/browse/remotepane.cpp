#include "browse/remotepane.h"

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "shell/busy.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidgetItem>
#include <QTreeView>

namespace larkspan
{

RemotePane::RemotePane(QWidget* parent, BusyState& busy, QObject* owner)
    : QObject(owner), m_busy(&busy), m_strFilter(QStringLiteral("*.*"))
{
    setObjectName(QStringLiteral("RemotePane"));

    m_tview1 = new NodeTree(parent);
    m_tview1->setObjectName(QStringLiteral("TView1"));
    m_tview1->setToolTip(QStringLiteral("Server"));
    m_tview1->setAccessibleName(QStringLiteral("Server folders"));

    m_remoteFiles = new FileListModel(this);
    m_remoteFiles->setObjectName(QStringLiteral("remoteFiles"));
    m_listView2 = new FileReportView(parent);
    m_listView2->setObjectName(QStringLiteral("ListView2"));
    m_listView2->setAccessibleName(QStringLiteral("Server files"));
    configureFileListView(m_listView2, m_remoteFiles);

    m_tree = m_tview1;
    m_list = m_listView2;
    m_listViewport = m_listView2->viewport();
    m_listView2->viewport()->installEventFilter(this);

    QObject::connect(m_tview1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem*, int) {
        // A click that reaches the tree while a blocking operation runs is not acted on.
        if (!isBusy())
            emit folderActivated();
    });
    m_tview1->installEventFilter(this);
    m_listView2->installEventFilter(this);

    m_listView2->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_listView2, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        if (!isBusy())
            emit contextMenuRequested(m_listView2->viewport()->mapToGlobal(position));
    });
    // The tree's pop-up menu: a right click on a node selects it first (without opening it).
    m_tview1->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(m_tview1, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        if (isBusy())
            return;
        if (QTreeWidgetItem* node = m_tview1->itemAt(position))
            m_tview1->setCurrentItem(node);
        emit treeMenuRequested(m_tview1->viewport()->mapToGlobal(position));
    });
}

void RemotePane::setListing(const QByteArray& folder, std::vector<WIN32_FIND_DATAA> entries)
{
    m_listedFolder = folder;
    m_listedEntries = std::move(entries);
    emit listed();
}

bool RemotePane::isBusy() const
{
    return m_busy == nullptr || m_busy->isBusy();
}

bool RemotePane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == nullptr)
        return QObject::eventFilter(watched, event);
    if (watched == m_listViewport.data() && event->type() == QEvent::MouseButtonDblClick) {
        // A double click on a file downloads it (with the rest of the selection the press left).
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !m_listView2->indexAt(mouse->position().toPoint()).isValid())
            return false;
        if (!isBusy())
            emit filesActivated();
        return true;
    }
    if (watched == m_list.data() && event->type() == QEvent::KeyPress) {
        // Enter on a selected file downloads the selection; a held key's repeats start nothing more.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return QObject::eventFilter(watched, event);
        const QWidget* focus = QApplication::focusWidget();
        if (focus != nullptr && focus != m_listView2 && m_listView2->isAncestorOf(focus))
            return QObject::eventFilter(watched, event);
        const QModelIndex current = m_listView2->currentIndex();
        if (!key->isAutoRepeat() && !isBusy() && current.isValid() &&
            m_listView2->selectionModel()->isSelected(current.siblingAtColumn(0)))
            emit filesActivated();
        return true;
    }
    if (watched == m_tree.data() && event->type() == QEvent::KeyPress) {
        // Enter in the remote tree opens the selected folder, as a click on its node does. A held
        // key's repeats open nothing more.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return QObject::eventFilter(watched, event);
        if (!key->isAutoRepeat() && !isBusy())
            emit folderActivated();
        return true;
    }
    if ((watched == m_tree.data() || watched == m_list.data()) && event->type() == QEvent::KeyRelease) {
        // The Delete key runs when released, not as a repeat of a held key, and not when typed
        // into an editor open in the view. Modifier keys do not matter. A key released in an editor
        // (a name being renamed) reaches the view when the editor leaves it: it is the editor's.
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* view = static_cast<QWidget*>(watched);
        const QWidget* focus = QApplication::focusWidget();
        const bool inEditor = focus != nullptr && focus != view && view->isAncestorOf(focus);
        if (key->key() == Qt::Key_Delete && !key->isAutoRepeat() && !inEditor) {
            if (watched == m_list.data())
                emit deleteFilesRequested();
            else
                emit removeFolderRequested();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace larkspan
