#pragma once

// A folder tree whose nodes carry unique keys: the remote folder tree TView1 (keys are remote
// folder paths with a trailing "/", raw bytes) and the site manager's tree.

#include <QByteArray>
#include <QHash>
#include <QPersistentModelIndex>
#include <QTreeWidget>

#include <vector>

class QTimer;

namespace larkspan
{

class NodeTree : public QTreeWidget
{
    Q_OBJECT
public:
    /// Item data role holding a node's key (QByteArray).
    static constexpr int KeyRole = Qt::UserRole + 1;

    explicit NodeTree(QWidget* parent = nullptr);
    ~NodeTree() override;

    /// Adds a node as the last child of the node keyed `parentKey` (an empty key: at the top).
    /// `image` and `selectedImage` are 1-based indexes of the program's 16 x 16 image list
    /// (0: no picture; a selected image of 0 keeps `image` when selected). Returns null, adding
    /// nothing, when `key` is already in the tree or the parent is missing.
    QTreeWidgetItem*
    addNode(const QByteArray& parentKey, const QByteArray& key, const QString& text, int image, int selectedImage = 0);
    /// One node of addNodes().
    struct NewNode
    {
        QByteArray key;
        QString text;
    };
    /// Adds `nodes` as the last children of the node keyed `parentKey`, in one insertion (so the
    /// view, and assistive technology, get one change however many there are), all with the same
    /// pictures. A key already in the tree, or one that comes twice, is added once. Returns how
    /// many were added (0 when the parent is missing).
    int addNodes(const QByteArray& parentKey, const std::vector<NewNode>& nodes, int image, int selectedImage = 0);
    /// The node keyed `key`, or null.
    QTreeWidgetItem* findNode(const QByteArray& key) const;
    /// Removes `node` with all its descendants.
    void removeNode(QTreeWidgetItem* node);
    /// Removes every child of `node` with their descendants, in one removal.
    void removeChildren(QTreeWidgetItem* node);
    /// Removes every node.
    void clearNodes();
    /// The selected node, or null.
    QTreeWidgetItem* selectedNode() const;
    /// Number of nodes in the whole tree.
    int nodeCount() const;

    static QByteArray nodeKey(const QTreeWidgetItem* node);

protected:
    bool viewportEvent(QEvent* event) override;

private:
    void forgetKeys(QTreeWidgetItem* node);
    /// The column as wide as the tree, or as the longest name shown when that is wider.
    void fitColumn();

    QHash<QByteArray, QPersistentModelIndex> m_index;
    QTimer* m_fitColumn = nullptr;
};

} // namespace larkspan
