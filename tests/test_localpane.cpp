// The local pane on the real main window with temporary folders: the folder at start, the rows of
// the file list, what is listed and what is not, the root, drive picks, the folder selector's
// clicks and keys, the "Client" pop-up menu and the drag.

#include "browse/filelistmodel.h"
#include "browse/localfolder.h"
#include "browse/localpane.h"
#include "browse/presentation.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/scriptedprompt.h"
#include "support/testpaths.h"
#include "support/windowfixture.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QHeaderView>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

bool makeFile(const QString& path, const QByteArray& content = QByteArray())
{
    return writeFile(path, content);
}

// Watches the objects made as children of a widget: a drag makes its QDrag there, which lives
// until the drag has ended (and is still being built when it is added, so only its coming and
// going can be seen).
class ChildWatcher : public QObject
{
public:
    QList<QPointer<QObject>> added;
    int alive() const
    {
        return static_cast<int>(std::count_if(
            added.cbegin(), added.cend(), [](const QPointer<QObject>& child) { return !child.isNull(); }));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            added.append(static_cast<QChildEvent*>(event)->child());
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestLocalPane : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString tmp(const QString& relative = QString()) const
    {
        return pathIn(*m_dir, relative);
    }

    FileListModel& files() const
    {
        return *m_window->localFiles();
    }

    QListWidgetItem* dir1Item(const QString& text) const
    {
        QListWidget* list = m_window->Dir1();
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == text)
                return list->item(i);
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(openMainWindow(m_window, m_prompt));
    }

    void cleanup()
    {
        const int unanswered = closeMainWindow(m_window, m_prompt);
        setProgramFolderForTesting(QString());
        setLocalVolumeRootsForTesting(std::nullopt);
        // Names that are not UTF-8 are removed by their bytes.
        const bool removed = removeTreeBytes(QFile::encodeName(m_dir->path()));
        m_dir.reset();
        QCOMPARE(unanswered, 0);
        QVERIFY(removed);
    }

    // At the very first start (no window state kept), the pane opens the user's home folder, not
    // the program's own (a system or build folder).
    void opensTheHomeFolderAtStart()
    {
        const QString home = QDir::homePath();
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(home));
        QCOMPARE(session().strLocalPath, QFile::encodeName(home == QStringLiteral("/") ? home : home + u'/'));
        // The folder list shows the chain from the root down to it, the home folder current.
        QListWidget* folders = m_window->Dir1();
        QVERIFY(folders->count() >= 1);
        QCOMPARE(folders->item(0)->text(), QStringLiteral("/"));
        if (home != QStringLiteral("/"))
            QCOMPARE(folders->currentItem()->text(), QFileInfo(home).fileName());
        // The drives: "/" first; the one holding the folder is shown.
        QComboBox* drives = m_window->Drive1();
        QVERIFY(drives->count() >= 1);
        QCOMPARE(drives->itemData(0).toString(), QStringLiteral("/"));
        QVERIFY(home.startsWith(drives->currentData().toString()));
        QVERIFY(!m_window->ListView1()->currentIndex().isValid());
        QVERIFY(m_prompt->messages().isEmpty());
    }

    void rowTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<QString>("bytesText");
        QTest::addColumn<QDateTime>("modified");
        const QDateTime afternoon(QDate(2004, 3, 5), QTime(14, 30, 15));
        QTest::addRow("1536 bytes") << "data.txt" << 1536 << 3 << "  1.54 Kb"
                                    << "1536" << afternoon;
        QTest::addRow("empty") << "empty.zip" << 0 << 7 << "  . Kb"
                               << "0" << afternoon;
        QTest::addRow("1000 bytes") << "photo.JPG" << 1000 << 1 << "  1. Kb"
                                    << "1000" << afternoon;
        QTest::addRow("999 bytes") << "README" << 999 << 10 << "  1. Kb"
                                   << "999" << afternoon;
        QTest::addRow("1234567 bytes") << "big.mpg" << 1234567 << 8 << " 1 234.57 Kb"
                                       << "1234567" << afternoon;
        QTest::addRow("changed at midnight") << "night.log" << 10 << 3 << "  .01 Kb"
                                             << "10" << QDateTime(QDate(2004, 1, 1), QTime(0, 0));
    }

    void rowTexts()
    {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(int, icon);
        QFETCH(QString, sizeText);
        QFETCH(QString, bytesText);
        QFETCH(QDateTime, modified);
        const QString path = tmp(name);
        QVERIFY(makeFile(path, QByteArray(size, 'x')));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        QCOMPARE(files().rowCount(), 1);
        const FileRow& row = files().rowAt(0);
        QCOMPARE(row.name, name);
        QCOMPARE(row.rawName, name.toUtf8());
        QCOMPARE(row.icon, icon);
        QCOMPARE(row.sizeText, sizeText);
        QCOMPARE(row.bytesText, bytesText);
        QCOMPARE(row.dateText, localDateText(modified));
        if (modified.time() == QTime(0, 0))
            QVERIFY2(!row.dateText.contains(QLatin1Char(':')), qPrintable(row.dateText));
        // The rows show in the list: its text and the two pictures of the type.
        const QModelIndex index = files().index(0, FileListModel::NameColumn);
        QCOMPARE(index.data().toString(), name);
        QCOMPARE(index.data(FileListModel::IconIndexRole).toInt(), icon);
        QCOMPARE(files().index(0, FileListModel::BytesColumn).data().toString(), bytesText);
    }

    void listsOnlyFilesThatAreShown()
    {
        QVERIFY(makeFile(tmp(QStringLiteral("b.txt")), "b"));
        QVERIFY(makeFile(tmp(QStringLiteral("A.txt")), "a"));
        QVERIFY(makeFile(tmp(QStringLiteral("c.dat")), "c"));
        QVERIFY(makeFile(tmp(QStringLiteral(".hidden")), "h"));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("sub/inner"))));
        QVERIFY(makeFile(tmp(QStringLiteral("sub/inner.txt")), "i"));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral(".config"))));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("Zeta"))));
        QVERIFY(QFile::link(tmp(QStringLiteral("b.txt")), tmp(QStringLiteral("link.txt"))));
        QVERIFY(QFile::link(tmp(QStringLiteral("sub")), tmp(QStringLiteral("linkdir"))));
        // A link that leads nowhere cannot be read: it is skipped, the listing goes on.
        QVERIFY(QFile::link(tmp(QStringLiteral("gone")), tmp(QStringLiteral("dangling"))));
        QCOMPARE(::mkfifo(QFile::encodeName(tmp(QStringLiteral("pipe"))).constData(), 0600), 0);

        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        // Files only, hidden ones left out, in name order.
        QCOMPARE(rowNames(files()),
                 (QStringList{QStringLiteral("A.txt"),
                              QStringLiteral("b.txt"),
                              QStringLiteral("c.dat"),
                              QStringLiteral("link.txt")}));
        // The sub-folders show in the folder list below the chain of the folder itself.
        const QStringList folders = dir1Texts(m_window->localPane());
        QCOMPARE(folders.mid(folders.size() - 3),
                 (QStringList{QStringLiteral("linkdir"), QStringLiteral("sub"), QStringLiteral("Zeta")}));
        QCOMPARE(m_window->Dir1()->currentItem()->text(), QFileInfo(tmp()).fileName());
        QVERIFY(!folders.contains(QStringLiteral(".config")));

        // The same read as a function.
        const std::optional<LocalFolderListing> listing = readLocalFolder(QFile::encodeName(tmp()));
        QVERIFY(listing.has_value());
        QCOMPARE(listing->folderNames(),
                 (QStringList{QStringLiteral("linkdir"), QStringLiteral("sub"), QStringLiteral("Zeta")}));
        QCOMPARE(listing->files.size(), std::size_t{4});
        QCOMPARE(listing->files.back().size, qint64{1});
        const std::optional<LocalFolderListing> foldersOnly =
            readLocalFolder(QFile::encodeName(tmp()), LocalReadParts::FoldersOnly);
        QVERIFY(foldersOnly.has_value());
        QVERIFY(foldersOnly->files.empty());
        QCOMPARE(foldersOnly->folderNames(), listing->folderNames());
        int error = 0;
        QVERIFY(!readLocalFolder(
            QFile::encodeName(tmp(QStringLiteral("nothing here"))), LocalReadParts::FilesAndFolders, &error));
        QCOMPARE(error, ENOENT);
    }

    // The local list is a report view like the remote one: Name, Size and Date under their headers
    // (the bytes column hidden), the local size and date texts, and a click on a header sorts by
    // that column's text, flipping the order on every click.
    void localListShowsSizeAndDate()
    {
        QVERIFY(makeFile(tmp(QStringLiteral("b.txt")), QByteArray(1536, 'x')));
        QVERIFY(makeFile(tmp(QStringLiteral("a.txt")), QByteArray(999, 'x')));
        QVERIFY(makeFile(tmp(QStringLiteral("c.txt")), QByteArray(12000, 'x')));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        QTreeView* list = m_window->ListView1();
        QVERIFY(!list->isHeaderHidden());
        QCOMPARE(list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Date"));
        QVERIFY(!list->isColumnHidden(FileListModel::SizeColumn));
        QVERIFY(!list->isColumnHidden(FileListModel::DateColumn));
        QVERIFY(list->isColumnHidden(FileListModel::BytesColumn));
        const int b = rowOfName(files(), QStringLiteral("b.txt"));
        QVERIFY(b >= 0);
        QCOMPARE(files().index(b, FileListModel::SizeColumn).data().toString(), QStringLiteral("  1.54 Kb"));
        QVERIFY(!files().index(b, FileListModel::DateColumn).data().toString().isEmpty());
        // A click on "Size" sorts by its text, descending first, then ascending.
        QHeaderView* header = list->header();
        const auto clickHeader = [&](int section) {
            const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                            header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        };
        clickHeader(FileListModel::SizeColumn);
        QCOMPARE(files().sortKey(), 1);
        QCOMPARE(files().sortOrder(), Qt::DescendingOrder);
        QStringList sizes;
        for (int row = 0; row < files().rowCount(); ++row)
            sizes << files().rowAt(row).sizeText;
        QCOMPARE(sizes, (QStringList{QStringLiteral("  12. Kb"), QStringLiteral("  1.54 Kb"), QStringLiteral("  1. Kb")}));
        clickHeader(FileListModel::NameColumn);
        QCOMPARE(files().sortOrder(), Qt::AscendingOrder);
        QCOMPARE(files().rowAt(0).name, QStringLiteral("a.txt"));
    }

    // A folder whose name is not valid UTF-8 ("\xe9t\xe9", "été" in Latin-1) shows in the folder list,
    // opens by a double click, and its files and sub-folders list with their own bytes.
    void folderNamedWithBytesThatAreNotUtf8()
    {
        const QByteArray base = QFile::encodeName(tmp());
        const QByteArray folder = base + "/\xe9t\xe9";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        QCOMPARE(::mkdir((folder + "/sub\xff").constData(), 0755), 0);
        const int fd = ::open((folder + "/\xe9t\xe9.txt").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "abc", 3), ssize_t{3});
        QCOMPARE(::close(fd), 0);

        QVERIFY(SetDir1Path(m_window->localPane(), base));
        QListWidgetItem* item = dir1Item(QStringLiteral("\u00e9t\u00e9"));
        QVERIFY(item != nullptr);
        const QPoint at = m_window->Dir1()->visualItemRect(item).center();
        QTest::mouseClick(m_window->Dir1()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(m_window->Dir1()->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(m_prompt->messages().isEmpty());
        QCOMPARE(Dir1Path(m_window->localPane()), folder);
        QCOMPARE(session().strLocalPath, folder + '/');
        QCOMPARE(m_window->Dir1()->currentItem()->text(), QStringLiteral("\u00e9t\u00e9"));
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("\u00e9t\u00e9.txt")});
        QCOMPARE(files().rowAt(0).rawName, QByteArray("\xe9t\xe9.txt"));
        QCOMPARE(files().rowAt(0).bytesText, QStringLiteral("3"));
        QVERIFY(dir1Texts(m_window->localPane()).contains(QStringLiteral("sub\u00ff")));

        // Its sub-folder opens by Enter, and Refresh lists it again.
        QListWidgetItem* sub = dir1Item(QStringLiteral("sub\u00ff"));
        QVERIFY(sub != nullptr);
        m_window->Dir1()->setCurrentItem(sub);
        QTest::keyClick(m_window->Dir1(), Qt::Key_Return);
        QCOMPARE(Dir1Path(m_window->localPane()), folder + "/sub\xff");
        m_window->menuItem(QStringLiteral("zLokRef"))->trigger();
        QCOMPARE(Dir1Path(m_window->localPane()), folder + "/sub\xff");
        QVERIFY(m_prompt->messages().isEmpty());

        // Gone behind the pane's back: its ancestor with the same bytes opens.
        QCOMPARE(::rmdir((folder + "/sub\xff").constData()), 0);
        m_window->menuItem(QStringLiteral("zLokRef"))->trigger();
        QCOMPARE(Dir1Path(m_window->localPane()), folder);
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("\u00e9t\u00e9.txt")});
    }

    void rootPathEndsInOneSlash()
    {
        QVERIFY(SetDir1Path(m_window->localPane(), QByteArrayLiteral("/")));
        QCOMPARE(Dir1Path(m_window->localPane()), QByteArrayLiteral("/"));
        QCOMPARE(session().strLocalPath, QByteArrayLiteral("/"));
        QCOMPARE(m_window->Dir1()->currentItem()->text(), QStringLiteral("/"));
        QCOMPARE(m_window->Drive1()->currentData().toString(), QStringLiteral("/"));
        // Doubled and closing slashes are tidied away.
        QVERIFY(SetDir1Path(m_window->localPane(), QByteArrayLiteral("//")));
        QCOMPARE(session().strLocalPath, QByteArrayLiteral("/"));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("a"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("a/")))));
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("a"))));
        QCOMPARE(session().strLocalPath, QFile::encodeName(tmp(QStringLiteral("a/"))));
        // A volume root other than "/" as well.
        setLocalVolumeRootsForTesting(QStringList{tmp()});
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        QCOMPARE(session().strLocalPath, QFile::encodeName(tmp() + QLatin1Char('/')));
        QCOMPARE(m_window->Drive1()->currentData().toString(), tmp());
    }

    void driveThatCannotBeOpenedChangesNothing()
    {
        const QString missing = tmp(QStringLiteral("no such volume"));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("vol/sub"))));
        QVERIFY(makeFile(tmp(QStringLiteral("vol/sub/one.txt")), "1"));
        QVERIFY(makeFile(tmp(QStringLiteral("vol/top.txt")), "2"));
        LocalPaneSeams seams(QString(), QStringList{tmp(QStringLiteral("vol")), missing});
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("vol/sub")))));
        QComboBox* drives = m_window->Drive1();
        QCOMPARE(drives->count(), 3);
        QCOMPARE(drives->currentData().toString(), tmp(QStringLiteral("vol")));
        const QStringList folders = dir1Texts(m_window->localPane());
        const QStringList rows = rowNames(files());
        const QByteArray localPath = session().strLocalPath;

        const int index = drives->findData(missing);
        QVERIFY(index >= 0);
        drives->setCurrentIndex(index);
        emit drives->activated(index);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("vol/sub"))));
        QCOMPARE(dir1Texts(m_window->localPane()), folders);
        QCOMPARE(rowNames(files()), rows);
        QCOMPARE(session().strLocalPath, localPath);
        QCOMPARE(drives->currentData().toString(), missing);
        QVERIFY(m_prompt->messages().isEmpty());

        // A drive that can be read opens at its root.
        const int good = drives->findData(tmp(QStringLiteral("vol")));
        drives->setCurrentIndex(good);
        emit drives->activated(good);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("vol"))));
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("top.txt")});
    }

    void folderListOpensOnDoubleClickOnly()
    {
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("a/b"))));
        QVERIFY(makeFile(tmp(QStringLiteral("a/b/inside.txt")), "x"));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("a")))));
        QListWidget* folders = m_window->Dir1();
        QListWidgetItem* sub = dir1Item(QStringLiteral("b"));
        QVERIFY(sub != nullptr);
        const QPoint at = folders->visualItemRect(sub).center();

        // A single click highlights the folder and opens nothing.
        QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(folders->currentItem(), sub);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("a"))));
        QCOMPARE(files().rowCount(), 0);

        QTest::mouseDClick(folders->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("a/b"))));
        QCOMPARE(session().strLocalPath, QFile::encodeName(tmp(QStringLiteral("a/b/"))));
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("inside.txt")});
        QCOMPARE(folders->currentItem()->text(), QStringLiteral("b"));

        // Enter opens the highlighted folder: here an ancestor.
        QListWidgetItem* parent = dir1Item(QStringLiteral("a"));
        QVERIFY(parent != nullptr);
        folders->setCurrentItem(parent);
        QTest::keyClick(folders, Qt::Key_Return);
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("a"))));
        QVERIFY(m_prompt->messages().isEmpty());
    }

    void folderThatVanished()
    {
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("a/b/c"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("a/b")))));
        // A sub-folder removed behind the pane's back: opening it warns and lists again.
        QVERIFY(QDir(tmp(QStringLiteral("a/b/c"))).removeRecursively());
        QListWidgetItem* gone = dir1Item(QStringLiteral("c"));
        QVERIFY(gone != nullptr);
        m_window->Dir1()->setCurrentItem(gone);
        m_prompt->answerMessage();
        OpenDir1Item(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Warning);
        QCOMPARE(m_prompt->messages().at(0).text,
                 QStringLiteral("The folder \"%1\" can't be opened: No such file or directory")
                     .arg(tmp(QStringLiteral("a/b/c"))));
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("a/b"))));
        QVERIFY(dir1Item(QStringLiteral("c")) == nullptr);

        // The current folder itself removed: a refresh opens its nearest ancestor that is left.
        QVERIFY(QDir(tmp(QStringLiteral("a/b"))).removeRecursively());
        m_window->menuItem(QStringLiteral("zLokRef"))->trigger();
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("a"))));
        QCOMPARE(session().strLocalPath, QFile::encodeName(tmp(QStringLiteral("a/"))));
    }

    void refreshShowsChangesAndClearsTheSelection()
    {
        QVERIFY(makeFile(tmp(QStringLiteral("one.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        QVERIFY(selectRows(m_window->ListView1(), {QStringLiteral("one.txt")}));
        QVERIFY(m_window->ListView1()->currentIndex().isValid());
        QVERIFY(makeFile(tmp(QStringLiteral("two.txt"))));
        m_window->menuItem(QStringLiteral("zLokRef"))->trigger();
        QCOMPARE(rowNames(files()), (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
        QVERIFY(!m_window->ListView1()->currentIndex().isValid());
        QVERIFY(m_window->ListView1()->selectionModel()->selectedIndexes().isEmpty());
    }

    void rightClickOpensTheClientMenu_data()
    {
        QTest::addColumn<bool>("onRow");
        QTest::addRow("on a row") << true;
        QTest::addRow("on an empty area") << false;
    }

    void rightClickOpensTheClientMenu()
    {
        QFETCH(bool, onRow);
        QVERIFY(makeFile(tmp(QStringLiteral("one.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        QTreeView* list = m_window->ListView1();
        QMenu* menu = m_window->zLocal();
        QVERIFY(!menu->isVisible());
        const QPoint at = onRow ? list->visualRect(files().index(0, 0)).center()
                                : QPoint(list->viewport()->width() - 10, list->viewport()->height() - 10);
        QCOMPARE(list->indexAt(at).isValid(), onRow);
        QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, list->viewport()->mapTo(m_window.get(), at));
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 2000);
        QVERIFY(menu->geometry().adjusted(-2, -2, 2, 2).contains(list->viewport()->mapToGlobal(at)));
        QCOMPARE(menuTexts(*menu),
                 (QStringList{QStringLiteral("&Refresh"),
                              QStringLiteral("-"),
                              QStringLiteral("&Upload"),
                              QStringLiteral("&New Folder"),
                              QStringLiteral("&Remove Folder"),
                              QStringLiteral("&Delete File"),
                              QStringLiteral("Rename &File")}));
        menu->hide();
    }

    void dragStartsAndEndsWithoutEffect()
    {
        QVERIFY(makeFile(tmp(QStringLiteral("one.txt")), "1"));
        QVERIFY(makeFile(tmp(QStringLiteral("two.txt")), "2"));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp())));
        QTreeView* list = m_window->ListView1();
        ChildWatcher watcher;
        list->installEventFilter(&watcher);
        QWidget* viewport = list->viewport();

        // Through the window, as the windowing system delivers the mouse.
        QWindow* window = m_window->windowHandle();
        const auto inWindow = [&](const QPoint& at) { return viewport->mapTo(m_window.get(), at); };

        // Right after a listing no row is current: a drag from an empty area does nothing.
        const QPoint empty(viewport->width() - 10, viewport->height() - 10);
        QVERIFY(!list->indexAt(empty).isValid());
        QTest::mousePress(window, Qt::LeftButton, {}, inWindow(empty));
        QTest::mouseMove(window, inWindow(empty - QPoint(40, 40)));
        QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(empty - QPoint(40, 40)));
        QCOMPARE(watcher.added.size(), 0);

        // A press on a row makes it current; moving with the left button held drags it.
        const QPoint onRow = list->visualRect(files().index(0, 0)).center();
        QTest::mousePress(window, Qt::LeftButton, {}, inWindow(onRow));
        QVERIFY(list->currentIndex().isValid());
        QTest::mouseMove(window, inWindow(onRow + QPoint(30, 30)));
        // The drag began (its object was made) and has ended (its object is gone).
        QCOMPARE(watcher.added.size(), 1);
        QCOMPARE(watcher.alive(), 0);
        QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(onRow + QPoint(30, 30)));
        list->removeEventFilter(&watcher);

        // Nothing changed: the files, the list and the folder.
        QCOMPARE(rowNames(files()), (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
        QVERIFY(QFileInfo::exists(tmp(QStringLiteral("one.txt"))));
        QVERIFY(QFileInfo::exists(tmp(QStringLiteral("two.txt"))));
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp()));
        QVERIFY(m_prompt->messages().isEmpty());
    }
};

QTEST_MAIN(TestLocalPane)
#include "test_localpane.moc"
