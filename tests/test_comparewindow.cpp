// Option > Compare on the real window against real servers: the marks of both lists and of the
// open folders' sub-folders, read as assistive technology reads them (each row's accessible
// description), on pyftpdlib over MLSD and LIST (also listing its own clock, three hours ahead of
// UTC), vsftpd (LIST in UTC) and SFTP (asyncssh's long names in the server's local time, here
// the tests' Central European time).

#include "browse/comparemarks.h"
#include "browse/filelistmodel.h"
#include "browse/imagelists.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "session/sessionstate.h"
#include "session/truststore.h"
#include "shell/activitylog.h"
#include "shell/frmmain.h"
#include "support/anyserver.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAccessible>
#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTreeView>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

/// Writes `size` bytes to `path` and sets its modification time to `utc` (seconds since 1970).
bool writeFileAt(const QString& path, qint64 size, qint64 utc)
{
    if (!writeFile(path, size))
        return false;
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::fromSecsSinceEpoch(utc, QTimeZone::utc()), QFileDevice::FileModificationTime);
}

/// Each row's name and accessible description, as assistive technology reads the view's cells.
QHash<QString, QString> descriptions(QAbstractItemView* view)
{
    QHash<QString, QString> result;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    if (list == nullptr || list->tableInterface() == nullptr)
        return result;
    QAccessibleTableInterface* table = list->tableInterface();
    for (int row = 0; row < table->rowCount(); ++row) {
        QAccessibleInterface* cell = table->cellAt(row, 0);
        if (cell != nullptr)
            result.insert(cell->text(QAccessible::Name), cell->text(QAccessible::Description));
    }
    // Without an accessibility bridge (offscreen) the views do not tell their interface of model
    // changes, so it would keep the cells of the rows it saw first: the next read starts afresh.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(list));
    return result;
}

/// The accessible descriptions of the sub-folder nodes of TView1's node `key`.
QHash<QString, QString> nodeDescriptions(NodeTree* tree, const QByteArray& key)
{
    QHash<QString, QString> result;
    if (QTreeWidgetItem* node = tree->findNode(key)) {
        for (int i = 0; i < node->childCount(); ++i)
            result.insert(node->child(i)->text(0), node->child(i)->data(0, Qt::AccessibleDescriptionRole).toString());
    }
    return result;
}

} // namespace

class TestCompareWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        setTrustStoreFile(m_dir.path() + QStringLiteral("/known-servers"));
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
    }

    void marksOfBothSides_data()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<bool>("toTheSecond"); // the listing gives seconds (MLSD)
        QTest::addColumn<qint64>("offset");    // the server's clock ahead of UTC, as it must be learnt
        QTest::newRow("pyftpdlib MLSD") << ServerKind::PyMlsd << true << qint64(-1);
        QTest::newRow("pyftpdlib LIST") << ServerKind::PyList << false << qint64(0);
        QTest::newRow("pyftpdlib LIST in local time") << ServerKind::PyListLocalTime << false << qint64(3 * 3600);
        QTest::newRow("vsftpd") << ServerKind::Vsftpd << false << qint64(0);
        QTest::newRow("SFTP") << ServerKind::Sftp << false << qint64(3600); // the tests' CET, in winter
    }
    void marksOfBothSides()
    {
        QFETCH(ServerKind, kind);
        QFETCH(bool, toTheSecond);
        QFETCH(qint64, offset);

        // Two days ago on a whole minute (listed with minutes), and more than a year before (listed
        // to the day). Both fall in winter, so a server on Central European time is one hour ahead.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 t = (now - 2 * 86400) / 60 * 60;
        const qint64 old = (now - 400 * 86400) / 86400 * 86400 + 12 * 3600;
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        const QString here = localDir.path() + QStringLiteral("/site");
        AnyServer server;
        QVERIFY(server.start(kind));
        const QString there = server.disk(QStringLiteral("cmp"));
        QVERIFY(QDir().mkpath(there));
        const QByteArray folder = server.base() + "cmp/";
        struct FilePair
        {
            const char* name;
            qint64 hereSize, hereTime, thereSize, thereTime; // size -1: not on that side
        };
        const QList<FilePair> pairs{
            {"same.txt", 5, t, 5, t},
            {"newer.txt", 5, t + 3600, 5, t},
            {"older.txt", 5, t - 3600, 5, t},
            {"size.txt", 5, t, 7, t},
            {"minute.txt", 5, t + 30, 5, t},
            {"old.txt", 5, old, 5, old},
            {"oldnewer.txt", 5, old + 3 * 86400, 5, old},
            {"mine.txt", 5, t, -1, 0},
            {"theirs.txt", -1, 0, 5, t},
        };
        for (const FilePair& f : pairs) {
            if (f.hereSize >= 0)
                QVERIFY(writeFileAt(here + QLatin1Char('/') + QLatin1String(f.name), f.hereSize, f.hereTime));
            if (f.thereSize >= 0)
                QVERIFY(writeFileAt(there + QLatin1Char('/') + QLatin1String(f.name), f.thereSize, f.thereTime));
        }
        for (const char* folder : {"/both", "/mydir"})
            QVERIFY(QDir().mkpath(here + QLatin1String(folder)));
        for (const char* folder : {"/both", "/theirdir"})
            QVERIFY(QDir().mkpath(there + QLatin1String(folder)));
        QVERIFY(writeFileAt(here + QStringLiteral("/both/inner.txt"), 3, t));

        std::unique_ptr<MainWindow> window;
        std::unique_ptr<ScriptedPrompt> prompt;
        QVERIFY(openMainWindow(window, prompt));
        if (server.asksTrust())
            prompt->answerChoice(0);
        connectWindow(*window, server.request());
        QVERIFY(SetDir1Path(window->localPane(), QFile::encodeName(here)));
        openRemoteNode(*window, folder);
        QVERIFY(!window->zCompare()->isChecked());
        QCOMPARE(window->zCompare()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        window->zCompare()->trigger();
        QVERIFY(window->folderCompare().isOn());

        const QString sameHere = toTheSecond ? QStringLiteral("Newer here") : QStringLiteral("Same");
        const QString sameThere = toTheSecond ? QStringLiteral("Older here") : QStringLiteral("Same");
        const QHash<QString, QString> local{
            {"same.txt", "Same"},
            {"newer.txt", "Newer here"},
            {"older.txt", "Older here"},
            {"size.txt", "Same time, different size"},
            {"minute.txt", sameHere},
            {"old.txt", "Same"},
            {"oldnewer.txt", "Newer here"},
            {"mine.txt", "Only here"},
        };
        const QHash<QString, QString> remote{
            {"same.txt", "Same"},
            {"newer.txt", "Older here"},
            {"older.txt", "Newer here"},
            {"size.txt", "Same time, different size"},
            {"minute.txt", sameThere},
            {"old.txt", "Same"},
            {"oldnewer.txt", "Older here"},
            {"theirs.txt", "Only here"},
        };
        QTRY_COMPARE(descriptions(window->ListView1()), local);
        QCOMPARE(descriptions(window->ListView2()), remote);
        const QStringList log = LogLines();
        // A picture of the marks for a person to look at (run under Xvfb with the xcb platform).
        if (const QString shot = qEnvironmentVariable("LARKSPAN_COMPARE_SCREENSHOT"); !shot.isEmpty()) {
            window->ListView2()->setColumnWidth(FileListModel::NameColumn, 150);
            QTest::qWait(300);
            QVERIFY(window->grab().save(shot + QLatin1Char('-') +
                                        QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                                        QStringLiteral(".png")));
        }
        // Sub-folders: by name only (Dir1 also shows the folders above the open one, unmarked).
        const QHash<QString, QString> localFolders = descriptions(window->Dir1());
        QCOMPARE(localFolders.value(QStringLiteral("both")), QStringLiteral("Same"));
        QCOMPARE(localFolders.value(QStringLiteral("mydir")), QStringLiteral("Only here"));
        QCOMPARE(localFolders.value(QStringLiteral("site")), QString());
        const QHash<QString, QString> remoteFolders{{"both", "Same"}, {"theirdir", "Only here"}};
        QCOMPARE(nodeDescriptions(window->TView1(), folder), remoteFolders);
        if (offset >= 0) {
            QVERIFY(window->folderCompare().serverOffset().has_value());
            QCOMPARE(*window->folderCompare().serverOffset(), offset);
        } else {
            QVERIFY(!window->folderCompare().serverOffset().has_value());
        }
        if (offset > 0)
            QVERIFY2(
                log.filter(QStringLiteral(" > The server lists its files at UTC+0%1:00").arg(offset / 3600)).size() ==
                    1,
                qPrintable(log.join(u'\n')));

        // Not colour alone: a picture over the icon and a tool tip too; the same rows show no colour.
        FileListModel* files = window->localFiles();
        for (int row = 0; row < files->rowCount(); ++row) {
            const QModelIndex index = files->index(row, FileListModel::NameColumn);
            const QString name = files->rowAt(row).name;
            QCOMPARE(index.data(Qt::ToolTipRole).toString(), local.value(name));
            QVERIFY(index.data(Qt::DecorationRole).value<QIcon>().cacheKey() !=
                    imageList1(files->rowAt(row).icon).cacheKey());
            QCOMPARE(index.data(Qt::BackgroundRole).isValid(), local.value(name) != QStringLiteral("Same"));
        }

        // Comparing follows either side: one level down on both, then the server alone back up.
        QVERIFY(SetDir1Path(window->localPane(), QFile::encodeName(here + QStringLiteral("/both"))));
        openRemoteNode(*window, folder + "both/");
        QTRY_COMPARE(descriptions(window->ListView1()), (QHash<QString, QString>{{"inner.txt", "Only here"}}));
        QCOMPARE(descriptions(window->ListView2()).size(), 0);
        QCOMPARE(nodeDescriptions(window->TView1(), folder).value(QStringLiteral("both")), QString());
        openRemoteNode(*window, folder);
        QTRY_COMPARE(descriptions(window->ListView2()).value(QStringLiteral("same.txt")), QStringLiteral("Only here"));
        QCOMPARE(descriptions(window->ListView1()), (QHash<QString, QString>{{"inner.txt", "Only here"}}));

        // Off: every mark goes, the pictures come back.
        window->zCompare()->trigger();
        QVERIFY(!window->folderCompare().isOn());
        QCOMPARE(descriptions(window->ListView2()).value(QStringLiteral("same.txt")), QString());
        QCOMPARE(descriptions(window->ListView1()).value(QStringLiteral("inner.txt")), QString());
        for (const auto& [name, mark] : nodeDescriptions(window->TView1(), folder).asKeyValueRange())
            QVERIFY2(mark.isEmpty(), qPrintable(name));
        QTreeWidgetItem* theirdir = window->TView1()->findNode(folder + "theirdir/");
        QVERIFY(theirdir != nullptr);
        QVERIFY(!theirdir->data(0, Qt::BackgroundRole).isValid());
        QCOMPARE(closeMainWindow(window, prompt), 0);
    }
};

QTEST_MAIN(TestCompareWindow)
#include "test_comparewindow.moc"
