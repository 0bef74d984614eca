/*
 * Keeps a tree widget and a hash from node key to persistent model index in step, so a node is
 * found by key without walking the tree. Adding checks the hash first, puts the item into the tree
 * and only then records its index; removing drops the keys of the whole branch before its items
 * are deleted. Row changes, expanding, collapsing and viewport resizes all start one timer, which
 * fits the column width later.
 */
#include "browse/nodetree.h"

#include "browse/imagelists.h"

#include <QEvent>
#include <QHeaderView>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace larkspan
{

namespace
{

QIcon nodeIcon(int image, int selectedImage)
{
    // Zero or a negative number gives a null icon, so the selected image is ignored when there is
    // no ordinary one.
    if (image <= 0)
        return {};
    QIcon icon = imageList1(image);
    if (selectedImage <= 0 || selectedImage == image)
        return icon;
    QIcon combined;
    const QIcon selected = imageList1(selectedImage);
    for (const QSize size : {QSize(16, 16), QSize(32, 32)}) {
        combined.addPixmap(icon.pixmap(size), QIcon::Normal);
        combined.addPixmap(selected.pixmap(size), QIcon::Selected);
    }
    return combined;
}

int countNodes(const QTreeWidgetItem* node)
{
    int count = 1;
    for (int i = 0; i < node->childCount(); ++i)
        count += countNodes(node->child(i));
    return count;
}

} // namespace

NodeTree::NodeTree(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    setHeaderHidden(true);
    // The column is as wide as the tree, or as the longest name shown when that is wider: a long
    // name is scrolled to, never cut short.
    header()->setStretchLastSection(false);
    // With a zero interval and a single shot, the timer fires once control is back in the event
    // loop. A burst of signals restarts it and costs one measurement instead of one per signal.
    m_fitColumn = new QTimer(this);
    m_fitColumn->setSingleShot(true);
    m_fitColumn->setInterval(0);
    connect(m_fitColumn, &QTimer::timeout, this, &NodeTree::fitColumn);
    const auto refit = [this] { m_fitColumn->start(); };
    connect(model(), &QAbstractItemModel::rowsInserted, this, refit);
    connect(model(), &QAbstractItemModel::rowsRemoved, this, refit);
    connect(model(), &QAbstractItemModel::modelReset, this, refit);
    connect(model(), &QAbstractItemModel::dataChanged, this, refit);
    connect(this, &QTreeView::expanded, this, refit);
    connect(this, &QTreeView::collapsed, this, refit);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(16, 16));
}

NodeTree::~NodeTree()
{
    // The base class removes the rows after this class is gone: nothing is to be fitted then.
    disconnect(model(), nullptr, this, nullptr);
}

void NodeTree::fitColumn()
{
    // With a viewport of 200 and a widest hint of 260 the column becomes 260 and scrolls; with a
    // hint of 120 it stays at 200.
    const int width = std::max(viewport()->width(), sizeHintForColumn(0));
    if (columnWidth(0) != width)
        setColumnWidth(0, width);
}

bool NodeTree::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize)
        m_fitColumn->start();
    return QTreeWidget::viewportEvent(event);
}

QTreeWidgetItem*
NodeTree::addNode(const QByteArray& parentKey, const QByteArray& key, const QString& text, int image, int selectedImage)
{
    if (findNode(key) != nullptr)
        return nullptr;
    QTreeWidgetItem* parentNode = nullptr;
    if (!parentKey.isEmpty()) {
        parentNode = findNode(parentKey);
        if (parentNode == nullptr)
            return nullptr;
    }
    auto* node = new QTreeWidgetItem;
    node->setText(0, text);
    node->setData(0, KeyRole, key);
    node->setIcon(0, nodeIcon(image, selectedImage));
    if (parentNode != nullptr)
        parentNode->addChild(node);
    else
        addTopLevelItem(node);
    // The item must already be in the tree here, since an item outside it has no valid index.
    // Being persistent, the index follows the node when rows before it come or go.
    m_index.insert(key, QPersistentModelIndex(indexFromItem(node)));
    return node;
}

int NodeTree::addNodes(const QByteArray& parentKey, const std::vector<NewNode>& nodes, int image, int selectedImage)
{
    QTreeWidgetItem* parentNode = findNode(parentKey);
    if (parentNode == nullptr || nodes.empty())
        return 0;
    const QIcon icon = nodeIcon(image, selectedImage);
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(nodes.size()));
    // The hash learns the new keys only after the insertion below, so repeats within the batch are
    // caught here: "a/", "b/", "a/" adds two nodes, and the first text wins.
    QSet<QByteArray> keys;
    for (const NewNode& node : nodes) {
        if (keys.contains(node.key) || findNode(node.key) != nullptr)
            continue;
        keys.insert(node.key);
        auto* child = new QTreeWidgetItem;
        child->setText(0, node.text);
        child->setData(0, KeyRole, node.key);
        child->setIcon(0, icon);
        children.append(child);
    }
    if (children.isEmpty())
        return 0;
    parentNode->addChildren(children);
    for (QTreeWidgetItem* child : std::as_const(children))
        m_index.insert(nodeKey(child), QPersistentModelIndex(indexFromItem(child)));
    return static_cast<int>(children.size());
}

QTreeWidgetItem* NodeTree::findNode(const QByteArray& key) const
{
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd() || !found->isValid())
        return nullptr;
    QTreeWidgetItem* node = itemFromIndex(QModelIndex(*found));
    // A node removed by other means leaves an invalid index behind; a moved one keeps its key.
    return node != nullptr && nodeKey(node) == key ? node : nullptr;
}

void NodeTree::forgetKeys(QTreeWidgetItem* node)
{
    // Keys are read from the nodes themselves, so this has to run while the branch is still whole.
    m_index.remove(nodeKey(node));
    for (int i = 0; i < node->childCount(); ++i)
        forgetKeys(node->child(i));
}

void NodeTree::removeNode(QTreeWidgetItem* node)
{
    if (node == nullptr)
        return;
    // Deleting an item also takes it out of the tree and deletes its children, after which their
    // keys could no longer be read.
    forgetKeys(node);
    delete node;
}

void NodeTree::removeChildren(QTreeWidgetItem* node)
{
    if (node == nullptr || node->childCount() == 0)
        return;
    // The node itself stays, so its own key is kept.
    for (int i = 0; i < node->childCount(); ++i)
        forgetKeys(node->child(i));
    // Taken out in one step, then deleted while they belong to no tree.
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    qDeleteAll(children);
}

void NodeTree::clearNodes()
{
    m_index.clear();
    clear();
}

QTreeWidgetItem* NodeTree::selectedNode() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

int NodeTree::nodeCount() const
{
    // Counts the items rather than the hash, which can still hold entries for nodes removed by
    // other means.
    int count = 0;
    for (int i = 0; i < topLevelItemCount(); ++i)
        count += countNodes(topLevelItem(i));
    return count;
}

QByteArray NodeTree::nodeKey(const QTreeWidgetItem* node)
{
    return node != nullptr ? node->data(0, KeyRole).toByteArray() : QByteArray();
}

} // namespace larkspan
