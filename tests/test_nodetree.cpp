// The keyed folder tree: nodes filed under their parent's key, unique keys, removal with
// descendants, selection and pictures.

#include "browse/nodetree.h"

#include <QTest>

using larkspan::NodeTree;

class TestNodeTree : public QObject
{
    Q_OBJECT

private slots:
    void nodesAreFiledUnderTheirParentsKey()
    {
        NodeTree tree;
        // An empty parent key files the node at the top level. The other nodes in this test name
        // an existing key as their parent.
        QTreeWidgetItem* root = tree.addNode({}, "/", QStringLiteral(".."), 11);
        QVERIFY(root != nullptr);
        QTreeWidgetItem* pub = tree.addNode("/", "/pub/", QStringLiteral("pub"), 12, 13);
        // The key is the full path with its closing slash, while the label is only the last part.
        // Lookups go by the key, so equal labels in different folders don't clash.
        QTreeWidgetItem* linuxNode = tree.addNode("/pub/", "/pub/linux/", QStringLiteral("linux"), 12, 13);
        QTreeWidgetItem* docs = tree.addNode("/", "/docs/", QStringLiteral("docs"), 12, 13);
        QCOMPARE(pub->parent(), root);
        QCOMPARE(linuxNode->parent(), pub);
        QCOMPARE(docs->parent(), root);
        // Siblings keep the order in which they were added.
        QCOMPARE(root->child(0), pub);
        QCOMPARE(root->child(1), docs);
        QCOMPARE(tree.nodeCount(), 4);
        QCOMPARE(tree.findNode("/pub/linux/"), linuxNode);
        QCOMPARE(NodeTree::nodeKey(linuxNode), QByteArray("/pub/linux/"));
        QCOMPARE(linuxNode->text(0), QStringLiteral("linux"));
        QVERIFY(tree.findNode("/nothing/") == nullptr);
        QVERIFY(!root->icon(0).isNull());
        QVERIFY(!pub->icon(0).isNull());
    }

    void keysNeverRepeatAndParentsMustExist()
    {
        NodeTree tree;
        tree.addNode({}, "/", QStringLiteral(".."), 11);
        QVERIFY(tree.addNode("/", "/pub/", QStringLiteral("pub"), 12, 13) != nullptr);
        // A repeated key yields null and leaves the first node as it was; the label check below
        // would read "again" if the node had been overwritten.
        QVERIFY(tree.addNode("/", "/pub/", QStringLiteral("again"), 12, 13) == nullptr);
        // A missing parent is not created on the way. After both refusals the count is still 2:
        // the root and "/pub/".
        QVERIFY(tree.addNode("/missing/", "/missing/x/", QStringLiteral("x"), 12, 13) == nullptr);
        QCOMPARE(tree.nodeCount(), 2);
        QCOMPARE(tree.findNode("/pub/")->text(0), QStringLiteral("pub"));
        // Keys are bytes: letter case counts.
        QVERIFY(tree.addNode("/", "/PUB/", QStringLiteral("PUB"), 12, 13) != nullptr);
        QCOMPARE(tree.nodeCount(), 3);
    }

    void removingANodeRemovesItsDescendants()
    {
        NodeTree tree;
        tree.addNode({}, "/", QStringLiteral(".."), 11);
        tree.addNode("/", "/a/", QStringLiteral("a"), 12, 13);
        tree.addNode("/a/", "/a/b/", QStringLiteral("b"), 12, 13);
        tree.addNode("/a/b/", "/a/b/c/", QStringLiteral("c"), 12, 13);
        tree.addNode("/", "/d/", QStringLiteral("d"), 12, 13);

        // Empties "/a/" but keeps the node itself. Of five nodes, "/a/b/" and its child "/a/b/c/"
        // go, which leaves "/", "/a/" and "/d/". The grandchild's key must be dropped as well, or
        // it would lead to a deleted item.
        tree.removeChildren(tree.findNode("/a/"));
        QCOMPARE(tree.nodeCount(), 3);
        QVERIFY(tree.findNode("/a/b/") == nullptr);
        QVERIFY(tree.findNode("/a/b/c/") == nullptr);
        // A removed key can be added again.
        QVERIFY(tree.addNode("/a/", "/a/b/", QStringLiteral("b"), 12, 13) != nullptr);

        // Unlike removeChildren(), this takes the node too. The re-added "/a/b/" made four nodes,
        // so two remain.
        tree.removeNode(tree.findNode("/a/"));
        QCOMPARE(tree.nodeCount(), 2);
        QVERIFY(tree.findNode("/a/b/") == nullptr);
        QVERIFY(tree.findNode("/d/") != nullptr);

        tree.clearNodes();
        QCOMPARE(tree.nodeCount(), 0);
        QVERIFY(tree.findNode("/") == nullptr);
        QVERIFY(tree.addNode({}, "/", QStringLiteral(".."), 11) != nullptr);
    }

    void nodesDeletedDirectlyAreForgotten()
    {
        NodeTree tree;
        tree.addNode({}, "/", QStringLiteral(".."), 11);
        tree.addNode("/", "/x/", QStringLiteral("x"), 12, 13);
        // Deleting a QTreeWidgetItem detaches it from its tree without a call to removeNode(). The
        // lookup must notice this, otherwise it would return a dangling pointer and refuse the key
        // as a duplicate.
        delete tree.findNode("/x/");
        QVERIFY(tree.findNode("/x/") == nullptr);
        QVERIFY(tree.addNode("/", "/x/", QStringLiteral("x"), 12, 13) != nullptr);
        // Uses clear() instead of clearNodes(): both ways of emptying the tree have to leave no
        // key behind.
        tree.clear();
        QVERIFY(tree.findNode("/") == nullptr);
        QVERIFY(tree.addNode({}, "/", QStringLiteral(".."), 11) != nullptr);
    }

    void selectedNode()
    {
        NodeTree tree;
        QVERIFY(tree.selectedNode() == nullptr);
        tree.addNode({}, "/", QStringLiteral(".."), 11);
        QTreeWidgetItem* pub = tree.addNode("/", "/pub/", QStringLiteral("pub"), 12, 13);
        tree.setCurrentItem(pub);
        QCOMPARE(tree.selectedNode(), pub);
        tree.removeNode(pub);
        // The pointer is only compared here, not followed, since its item is gone. Either null or
        // another node passes, because the view may move the current item when one is removed.
        QVERIFY(tree.selectedNode() != pub);
    }

    void manyNodesAreFoundByKey()
    {
        NodeTree tree;
        tree.addNode({}, "/", QStringLiteral(".."), 11);
        // Adds "/d0/" to "/d4999/" under the root, which gives 5001 nodes with the root counted.
        for (int i = 0; i < 5000; ++i)
            QVERIFY(tree.addNode("/", "/d" + QByteArray::number(i) + '/', QString::number(i), 12, 13) != nullptr);
        QCOMPARE(tree.nodeCount(), 5001);
        QCOMPARE(tree.findNode("/d4321/")->text(0), QStringLiteral("4321"));
    }
};

// The tree is a widget and needs a QApplication, so the guiless main won't do here.
QTEST_MAIN(TestNodeTree)
#include "test_nodetree.moc"
