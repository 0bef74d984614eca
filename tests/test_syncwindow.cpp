// Synchronizing through the real window against pyftpdlib (MLSD and LIST), vsftpd and SFTP: each
// mode on a tree of new, changed, equal, only-there and excluded files; what arrives is byte for
// byte the source with its time, and a second synchronize finds nothing; a conflict in both-ways
// mode; deletions only when ticked; Cancel in the middle of the walk. The preview window offscreen:
// its rows, ticks, keys and accessible names.

#include "browse/frmsync.h"
#include "browse/localpane.h"
#include "session/sessionstate.h"
#include "session/truststore.h"
#include "shell/frmmain.h"
#include "support/anyserver.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

using namespace larkspan;
using namespace larkspan::test;

Q_DECLARE_METATYPE(larkspan::SyncMode)

namespace
{

// Minutes of a few days ago: a LIST shows them to the minute.
const qint64 kOld = (QDateTime::currentSecsSinceEpoch() - 3 * 86400) / 60 * 60;
// An hour later is still a whole minute and still in the past, so a listing to the minute shows
// clearly which of two files is the newer.
const qint64 kNew = kOld + 3600;

bool put(const QString& path, const QByteArray& content, qint64 modified)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    // Stamping has to come last; a write flushed by a later close would set the time to now.
    file.close();
    const timespec times[2] = {{time_t(modified), 0}, {time_t(modified), 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Whole seconds, as utimensat() was given them; -1 when stat() fails, a value that neither kOld
// nor kNew can have.
qint64 mtimeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtim.tv_sec) : -1;
}

// A missing file gives a text of its own, so that it is not mistaken for an empty one.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<missing>");
}

/// "Upload changed.txt newer" per row, a "-" before the rows not ticked.
QStringList rowsOf(const FrmSync& dialog)
{
    QStringList rows;
    for (const SyncAction& action : dialog.actions()) {
        rows.append(QStringLiteral("%1%2 %3 %4")
                        .arg(action.ticked ? QString() : QStringLiteral("-"), syncKindText(action.kind),
                             QString::fromUtf8(action.path), syncReasonText(action.reason)));
    }
    // The minus sign sorts before the letters, so rows without a tick come first;
    // conflictBothWays() relies on that when it takes the first row.
    rows.sort();
    return rows;
}

} // namespace

// The tests that move files build two trees on disk and then take the same steps: connectTo()
// shows both folders in the main window, openSync() reads them into the preview, confirm() carries
// it out. The result is checked on the disk of both sides. m_prompt answers the questions, and an
// answer has to be queued before the step that raises its question.
class TestSyncWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<ScriptedPrompt> m_prompt;

    /// Opens the window's synchronize window and waits for its first reading (in `mode`).
    void openSyncInto(FrmSync*& found, SyncMode mode, bool deletions)
    {
        // Cleared first and set in the last line, so a check that fails on the way leaves it null
        // for the caller to notice.
        found = nullptr;
        m_window->zSynchronize()->trigger();
        auto* dialog = m_window->findChild<FrmSync*>();
        QVERIFY(dialog);
        // The window starts reading by itself when it opens. A plan exists once a reading has run
        // to its end; a cancelled one leaves none.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->plan().has_value() && !dialog->isWalking(), 20000);
        const int index = dialog->cboMode()->findData(int(mode));
        // Another mode means another plan, and compare() returns when that reading is done, so no
        // second wait is needed.
        if (index != dialog->cboMode()->currentIndex()) {
            dialog->cboMode()->setCurrentIndex(index);
            dialog->compare();
        }
        dialog->chkDeletions()->setChecked(deletions);
        found = dialog;
    }
    // QVERIFY leaves a failing function with a plain return, which a function with a result cannot
    // do; so the checks sit in openSyncInto(). Callers have to test the pointer for null.
    FrmSync* openSync(SyncMode mode, bool deletions = false)
    {
        FrmSync* dialog = nullptr;
        openSyncInto(dialog, mode, deletions);
        return dialog;
    }

    /// Confirms the preview and waits for its runs to end.
    void confirm(FrmSync* dialog)
    {
        // The window may be deleted when its work is done; the guarded pointer then turns null,
        // where the plain one could not be asked.
        QPointer<FrmSync> watched(dialog);
        // Queued before the click, since the question comes up while the click is handled.
        m_prompt->answerMessage(PromptAnswer::Yes);
        dialog->cmdSynchronize()->click();
        QTRY_VERIFY_WITH_TIMEOUT(watched.isNull() || !watched->isVisible(), 30000);
        // Lets pending events run, such as the deletion of the closed window: openSyncInto() takes
        // the first FrmSync child it finds, and must not get the old one.
        QTest::qWait(50);

    }

    void connectTo(AnyServer& server, const QString& here, const QByteArray& site)
    {
        // Some kinds of server raise a trust question while connecting, so the answer is queued
        // beforehand, and only for those that ask.
        if (server.asksTrust())
            m_prompt->answerChoice(0);
        connectWindow(*m_window, server.request());
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(here)));
        openRemoteNode(*m_window, site);
        // The remote folder may open only after a round trip to the server. Going on earlier could
        // start a synchronize from another folder.
        QTRY_COMPARE(session().strRemotePath, site);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        // Records are kept apart by server, user, port and folders. Each row of a test has a local
        // folder of its own, so one row's record does not reach the next.
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/state")));
        setTrustStoreFile(m_dir.path() + QStringLiteral("/known-servers"));
    }

    void cleanupTestCase()
    {
        setTrustStoreFile(QString());
    }

    void init()
    {
        QVERIFY(openMainWindow(m_window, m_prompt));
        m_prompt->setLenient(true);
    }

    // Runs after a failed test as well. The test's own objects, its server and folders among them,
    // are already destroyed by then.
    void cleanup()
    {
        closeMainWindow(m_window, m_prompt);
    }

    // Each mode on each server: the rows, the result byte for byte with the times, and nothing
    // left to do afterwards.
    void eachMode_data()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<SyncMode>("mode");
        const std::pair<const char*, ServerKind> servers[] = {{"pyftpdlib MLSD", ServerKind::PyMlsd},
                                                              {"pyftpdlib LIST", ServerKind::PyList},
                                                              {"vsftpd", ServerKind::Vsftpd},
                                                              {"SFTP", ServerKind::Sftp}};
        const std::pair<const char*, SyncMode> modes[] = {{"server like here", SyncMode::ServerLikeHere},
                                                          {"here like server", SyncMode::HereLikeServer},
                                                          {"both ways", SyncMode::BothWays}};
        for (const auto& [serverName, kind] : servers) {
            for (const auto& [modeName, mode] : modes)
                QTest::addRow("%s, %s", serverName, modeName) << kind << mode;
        }
    }
    void eachMode()
    {
        QFETCH(ServerKind, kind);
        QFETCH(SyncMode, mode);
        AnyServer server;
        QVERIFY(server.start(kind));
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        const QString here = localDir.path() + QStringLiteral("/site");
        // The same folder has two names: there is its place on this machine's disk, used to
        // prepare and check files, and site is the path the server knows it by.
        const QString there = server.disk(QStringLiteral("site"));
        const QByteArray site = server.base() + "site/";
        QVERIFY(QDir().mkpath(here));
        QVERIFY(QDir().mkpath(there));
        // Qt takes one hexadecimal digit each for owner, user, group and others, so 0x7777 is
        // read, write and execute for all. A server working under another account could not create
        // files here without it.
        QVERIFY(QFile::setPermissions(there, QFile::Permissions(0x7777)));

        // Alike on both sides, and left out on both.
        for (const QString& root : {here, there}) {
            QVERIFY(put(root + QStringLiteral("/equal.txt"), "same bytes", kOld));
            // Each copy holds the path of its own root, so a transfer made by mistake shows in the
            // content. cache.tmp is also newer here, which would list it if its pattern did not
            // hold.
            QVERIFY(put(root + QStringLiteral("/cache.tmp"), root.toUtf8(), root == here ? kNew : kOld));
            QVERIFY(put(root + QStringLiteral("/node_modules/lib.js"), root.toUtf8(), kOld));
        }
        // Newer here, newer there, only here (a file and a folder), only there.
        QVERIFY(put(here + QStringLiteral("/mine.txt"), "changed here, longer", kNew));
        QVERIFY(put(there + QStringLiteral("/mine.txt"), "old there", kOld));
        QVERIFY(put(here + QStringLiteral("/theirs.txt"), "old here", kOld));
        QVERIFY(put(there + QStringLiteral("/theirs.txt"), "changed there, longer", kNew));
        QVERIFY(put(here + QStringLiteral("/new here.txt"), "only here", kOld));
        QVERIFY(put(here + QStringLiteral("/sub/deep.txt"), "deep here", kOld));
        QVERIFY(put(there + QStringLiteral("/new there.txt"), "only there", kOld));
        QVERIFY(put(there + QStringLiteral("/far/deep.txt"), "deep there", kOld));
        QVERIFY(QFile::setPermissions(there + QStringLiteral("/far"), QFile::Permissions(0x7777)));

        connectTo(server, here, site);
        FrmSync* dialog = openSync(mode);
        QVERIFY(dialog);
        QStringList expected;
        // Written as exclusions so that both ways meets both conditions: four rows for a one-way
        // mode, eight for both ways. A one-way mode has no row for the file newer on its target.
        if (mode != SyncMode::HereLikeServer) {
            expected << QStringLiteral("Upload mine.txt newer") << QStringLiteral("Upload new here.txt missing")
                     << QStringLiteral("Create folder on the server sub missing")
                     << QStringLiteral("Upload sub/deep.txt missing");
        }
        if (mode != SyncMode::ServerLikeHere) {
            expected << QStringLiteral("Download theirs.txt newer") << QStringLiteral("Download new there.txt missing")
                     << QStringLiteral("Create folder here far missing")
                     << QStringLiteral("Download far/deep.txt missing");
        }
        expected.sort();
        QCOMPARE(rowsOf(*dialog), expected);
        confirm(dialog);

        // Byte for byte, with the source's time, on both sides of every file that went.
        const auto same = [&](const QString& name) {
            // A QCOMPARE that fails in here leaves only the lambda; the test is marked as failed
            // all the same and goes on with the next file.
            QCOMPARE(contentOf(there + QLatin1Char('/') + name), contentOf(here + QLatin1Char('/') + name));
            QCOMPARE(mtimeOf(there + QLatin1Char('/') + name), mtimeOf(here + QLatin1Char('/') + name));
        };
        if (mode != SyncMode::HereLikeServer) {
            for (const char* name : {"mine.txt", "new here.txt", "sub/deep.txt"})
                same(QLatin1String(name));
            // Equality alone would also hold if the old file had overwritten the new one. The time
            // kNew shows that the newer one won.
            QCOMPARE(mtimeOf(there + QStringLiteral("/mine.txt")), kNew);
        }
        if (mode != SyncMode::ServerLikeHere) {
            for (const char* name : {"theirs.txt", "new there.txt", "far/deep.txt"})
                same(QLatin1String(name));
            QCOMPARE(mtimeOf(here + QStringLiteral("/theirs.txt")), kNew);
        }
        // Left out on both sides; nothing deleted.
        QCOMPARE(contentOf(there + QStringLiteral("/cache.tmp")), there.toUtf8());
        QCOMPARE(contentOf(here + QStringLiteral("/node_modules/lib.js")), here.toUtf8());
        QVERIFY(QFileInfo::exists(there + QStringLiteral("/new there.txt")));
        QVERIFY(QFileInfo::exists(here + QStringLiteral("/new here.txt")));

        // A second synchronize right after: nothing to do.
        FrmSync* again = openSync(mode);
        QVERIFY(again);
        // A one-way mode still leaves theirs.txt or mine.txt different, but as the newer file is
        // on its target, that is no work for it and gets no row.
        QCOMPARE(rowsOf(*again), QStringList());
        QVERIFY(!again->cmdSynchronize()->isEnabled());
        QVERIFY(again->lblStatus()->text().startsWith(QStringLiteral("Nothing to do")));
        again->cmdCancel()->click();
    }

    // Deletions are listed only when asked for, and only the ticked ones are done, on each side.
    void deletionsOnlyWhenTicked_data()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::addColumn<SyncMode>("mode");
        QTest::newRow("pyftpdlib, on the server") << ServerKind::PyMlsd << SyncMode::ServerLikeHere;
        QTest::newRow("SFTP, on the server") << ServerKind::Sftp << SyncMode::ServerLikeHere;
        QTest::newRow("vsftpd, here") << ServerKind::Vsftpd << SyncMode::HereLikeServer;
    }
    void deletionsOnlyWhenTicked()
    {
        QFETCH(ServerKind, kind);
        QFETCH(SyncMode, mode);
        AnyServer server;
        QVERIFY(server.start(kind));
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        const QString here = localDir.path() + QStringLiteral("/site");
        const QString there = server.disk(QStringLiteral("site"));
        const QByteArray site = server.base() + "site/";
        QVERIFY(QDir().mkpath(here));
        QVERIFY(QDir().mkpath(there));
        QVERIFY(QFile::setPermissions(there, QFile::Permissions(0x7777)));
        const bool onServer = mode == SyncMode::ServerLikeHere;
        const QString extra = onServer ? there : here;
        QVERIFY(put(here + QStringLiteral("/both.txt"), "both", kOld));
        QVERIFY(put(there + QStringLiteral("/both.txt"), "both", kOld));
        QVERIFY(put(extra + QStringLiteral("/drop.txt"), "drop", kOld));
        QVERIFY(put(extra + QStringLiteral("/keep.txt"), "keep", kOld));
        QVERIFY(put(extra + QStringLiteral("/gone/a.txt"), "a", kOld));
        QVERIFY(put(extra + QStringLiteral("/gone/inner/b.txt"), "b", kOld));
        QVERIFY(put(extra + QStringLiteral("/x.tmp"), "left out", kOld));
        // Removing an entry needs write permission on the folder that holds it, so both levels are
        // opened for the server's account before gone can be deleted whole.
        for (const char* folder : {"/gone", "/gone/inner"})
            QVERIFY(QFile::setPermissions(extra + QLatin1String(folder), QFile::Permissions(0x7777)));

        connectTo(server, here, site);
        FrmSync* dialog = openSync(mode);
        QVERIFY(dialog);
        QCOMPARE(rowsOf(*dialog), QStringList()); // off by default: nothing listed
        dialog->chkDeletions()->setChecked(true);
        QTRY_VERIFY(dialog->plan().has_value() && !dialog->isWalking());
        const QString kind_ = onServer ? QStringLiteral("Delete on the server") : QStringLiteral("Delete here");
        // gone is one row for the whole folder, with a.txt and inner/b.txt not listed, and x.tmp
        // stays out because its pattern holds for deletions too.
        QCOMPARE(rowsOf(*dialog),
                 (QStringList{kind_ + QStringLiteral(" drop.txt only there"), kind_ + QStringLiteral(" gone only there"),
                              kind_ + QStringLiteral(" keep.txt only there")}));
        // Untick keep.txt with the keyboard.
        QTreeView* list = dialog->lvActions();
        int keepRow = -1;
        // The index in actions() is also the row in the list, but the order need not be that of
        // rowsOf(), which sorts; so the row is looked up.
        for (int row = 0; row < int(dialog->actions().size()); ++row) {
            if (dialog->actions()[std::size_t(row)].path == "keep.txt")
                keepRow = row;
        }
        list->setFocus();
        list->setCurrentIndex(list->model()->index(keepRow, 0));
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(!dialog->actions()[std::size_t(keepRow)].ticked);
        confirm(dialog);
        // The confirmation counted the two deletions.
        bool counted = false;
        // Other messages may have been shown before, so all are searched. drop.txt and gone make
        // two; gone counts once, whatever it holds, and the unticked keep.txt not at all.
        for (const MessageRequest& message : m_prompt->messages())
            counted = counted || message.text.contains(QStringLiteral("0 folders to create and 2 deletions"));
        QVERIFY(counted);
        QVERIFY(!QFileInfo::exists(extra + QStringLiteral("/drop.txt")));
        QVERIFY(!QFileInfo::exists(extra + QStringLiteral("/gone")));
        QCOMPARE(contentOf(extra + QStringLiteral("/keep.txt")), QByteArray("keep"));
        QCOMPARE(contentOf(extra + QStringLiteral("/x.tmp")), QByteArray("left out"));
        QCOMPARE(contentOf(here + QStringLiteral("/both.txt")), QByteArray("both"));
        QCOMPARE(contentOf(there + QStringLiteral("/both.txt")), QByteArray("both"));
    }

    // Both ways: a file changed on both sides since the last synchronize is shown, not decided;
    // one changed on one side goes the way it changed.
    void conflictBothWays_data()
    {
        QTest::addColumn<ServerKind>("kind");
        QTest::newRow("pyftpdlib MLSD") << ServerKind::PyMlsd;
        QTest::newRow("SFTP") << ServerKind::Sftp;
    }
    void conflictBothWays()
    {
        QFETCH(ServerKind, kind);
        AnyServer server;
        QVERIFY(server.start(kind));
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        const QString here = localDir.path() + QStringLiteral("/site");
        const QString there = server.disk(QStringLiteral("site"));
        const QByteArray site = server.base() + "site/";
        QVERIFY(put(here + QStringLiteral("/both.txt"), "first", kOld));
        QVERIFY(put(here + QStringLiteral("/one.txt"), "first", kOld));
        QVERIFY(QDir().mkpath(there));
        connectTo(server, here, site);
        // The first synchronize has no record yet; it copies both files and leaves the record that
        // the later steps are measured against.
        FrmSync* dialog = openSync(SyncMode::BothWays);
        QVERIFY(dialog);
        QCOMPARE(rowsOf(*dialog),
                 (QStringList{QStringLiteral("Upload both.txt missing"), QStringLiteral("Upload one.txt missing")}));
        confirm(dialog);
        QCOMPARE(mtimeOf(there + QStringLiteral("/both.txt")), kOld);

        // both.txt changes on both sides (the server's later), one.txt here only, but to an older time.
        QVERIFY(put(here + QStringLiteral("/both.txt"), "changed here", kOld + 600));
        QVERIFY(put(there + QStringLiteral("/both.txt"), "changed there", kOld + 1200));
        // One hour older than the copy on the server. By time alone the server's old text would be
        // downloaded over it; the record shows that only this side changed, so it is uploaded.
        QVERIFY(put(here + QStringLiteral("/one.txt"), "restored here", kOld - 3600));
        dialog = openSync(SyncMode::BothWays);
        QVERIFY(dialog);
        QCOMPARE(rowsOf(*dialog),
                 (QStringList{QStringLiteral("-Conflict both.txt conflict"), QStringLiteral("Upload one.txt newer")}));
        // A conflict has no tick box to tick.
        const QModelIndex conflict = dialog->lvActions()->model()->index(
            dialog->actions()[0].kind == SyncKind::Conflict ? 0 : 1, 0);
        QVERIFY(!(conflict.flags() & Qt::ItemIsUserCheckable));
        dialog->tickAll(true);
        QCOMPARE(rowsOf(*dialog).first(), QStringLiteral("-Conflict both.txt conflict"));
        // Only one.txt is carried out. The record must not note both.txt as synchronized in its
        // new state, or the next reading would no longer show a conflict.
        confirm(dialog);
        QCOMPARE(contentOf(here + QStringLiteral("/both.txt")), QByteArray("changed here"));
        QCOMPARE(contentOf(there + QStringLiteral("/both.txt")), QByteArray("changed there"));
        QCOMPARE(contentOf(there + QStringLiteral("/one.txt")), QByteArray("restored here"));
        // The conflict stays until the user decides it.
        dialog = openSync(SyncMode::BothWays);
        QVERIFY(dialog);
        QCOMPARE(rowsOf(*dialog), QStringList{QStringLiteral("-Conflict both.txt conflict")});
        // The record is the user's alone.
        const QDir records(m_dir.path() + QStringLiteral("/state/larkspan/sync"));
        const QFileInfoList files = records.entryInfoList(QDir::Files);
        // Without a file the loop below would check nothing and pass.
        QVERIFY(!files.isEmpty());
        for (const QFileInfo& file : files)
            QCOMPARE(modeOf(file.filePath()) & 0777, mode_t(0600));
        dialog->cmdCancel()->click();
    }

    // Cancel while the folders are read: the reading stops, the list keeps what was read, and
    // nothing can be synchronized from it.
    void cancelDuringTheWalk()
    {
        PyFtpServer server;
        QVERIFY(server.start());
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        const QString there = server.root() + QStringLiteral("/site");
        // Forty folders of three files, on the server alone: enough to be stopped midway, and 40 +
        // 40 * 3 = 160 rows when read whole.
        for (int folder = 0; folder < 40; ++folder) {
            for (int file = 0; file < 3; ++file)
                QVERIFY(put(there + QStringLiteral("/f%1/file%2.txt").arg(folder).arg(file), "x", kOld));
        }
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(localDir.path())));
        connectWindow(*m_window, loopbackRequest(server.user(), server.password(), server.port()));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(localDir.path())));
        openRemoteNode(*m_window, "/site/");
        // openSync() would wait for the whole reading in the wanted mode; here the first reading
        // is let through, and the next one, after the change of mode, is the one to interrupt.
        m_window->zSynchronize()->trigger();
        auto* dialog = m_window->findChild<FrmSync*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->plan().has_value());
        dialog->cboMode()->setCurrentIndex(dialog->cboMode()->findData(int(SyncMode::HereLikeServer)));
        // Cancel once the first sub-folder's rows are in.
        int seen = 0;
        connect(dialog->lvActions()->model(), &QAbstractItemModel::rowsInserted, dialog, [&] {
            // The first insertion brings the top folder's rows, the second those of a sub-folder.
            // Testing for exactly 2 clicks once: with no reading going on, the same button closes
            // the window.
            if (++seen == 2)
                dialog->cmdCancel()->click();
        });
        // compare() lets the click in while it reads and comes back once the reading has stopped,
        // so the checks below need no wait.
        dialog->compare();
        QVERIFY(!dialog->isWalking());
        // No plan after a broken-off reading: a list with folders unread could lack rows, so the
        // Synchronize button stays off although rows are shown.
        QVERIFY(!dialog->plan().has_value());
        QVERIFY(dialog->isVisible());
        const int rows = int(dialog->actions().size());
        QVERIFY2(rows > 0 && rows < 40 + 40 * 3, qPrintable(QString::number(rows)));
        QVERIFY(!dialog->cmdSynchronize()->isEnabled());
        QVERIFY(dialog->lblStatus()->text().startsWith(QStringLiteral("Reading cancelled")));
        QVERIFY(QDir(localDir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        // Read again: the whole list.
        dialog->cmdRefresh()->click();
        QCOMPARE(int(dialog->actions().size()), 40 + 40 * 3);
        QVERIFY(dialog->cmdSynchronize()->isEnabled());
        dialog->cmdCancel()->click();
        // With no reading under way Cancel closes the window, and the main window no longer has it
        // as a child.
        QTRY_VERIFY(m_window->findChild<FrmSync*>() == nullptr);
    }

    // The preview by the keyboard and through the accessibility interface.
    void keysAndAccessibleNames()
    {
        PyFtpServer server;
        QVERIFY(server.start());
        QTemporaryDir localDir;
        QVERIFY(localDir.isValid());
        for (int i = 0; i < 4; ++i)
            QVERIFY(put(localDir.path() + QStringLiteral("/f%1.txt").arg(i), "here", kOld));
        connectWindow(*m_window, loopbackRequest(server.user(), server.password(), server.port()));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(localDir.path())));
        openRemoteNode(*m_window, "/");
        QCOMPARE(m_window->zSynchronize()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+Y")));
        FrmSync* dialog = openSync(SyncMode::ServerLikeHere);
        QVERIFY(dialog);
        QCOMPARE(int(dialog->actions().size()), 4);
        const auto tickedCount = [dialog] {
            return int(std::count_if(dialog->actions().begin(), dialog->actions().end(),
                                     [](const SyncAction& a) { return a.ticked; }));
        };
        QCOMPARE(tickedCount(), 4);

        // Every control has a name; the list's cells read as shown.
        for (QWidget* control : dialog->findChildren<QWidget*>()) {
            if (qobject_cast<QPushButton*>(control) || qobject_cast<QComboBox*>(control) ||
                qobject_cast<QCheckBox*>(control) || qobject_cast<QLineEdit*>(control) ||
                qobject_cast<QTreeView*>(control)) {
                if (control->parentWidget() != dialog)
                    continue; // the parts of a combo box or a view
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
                QVERIFY(face);
                QVERIFY2(!face->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
            }
        }
        QAccessibleInterface* listFace = QAccessible::queryAccessibleInterface(dialog->lvActions());
        QVERIFY(listFace && listFace->tableInterface());
        QAccessibleInterface* cell = listFace->tableInterface()->cellAt(0, 1);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("f0.txt"));
        // Column 0 holds the action's kind together with its tick, so a screen reader gets both
        // from one cell; column 1 is the path.
        QAccessibleInterface* tick = listFace->tableInterface()->cellAt(0, 0);
        QVERIFY(tick);
        QCOMPARE(tick->text(QAccessible::Name), QStringLiteral("Upload"));
        QVERIFY(tick->state().checked);
        QCOMPARE(listFace->tableInterface()->columnDescription(2), QStringLiteral("Reason"));

        // Space on two selected rows, "-" and "+" in the list, Alt+N and Alt+A in the window.
        QTreeView* list = dialog->lvActions();
        dialog->activateWindow();
        // Access keys such as Alt+N work only in the active window, so the keyboard steps wait for
        // that.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        list->setFocus();
        list->setCurrentIndex(list->model()->index(1, 0));
        // setCurrentIndex() has selected row 1; this adds row 2 to the selection without clearing
        // it, over all columns.
        list->selectionModel()->select(list->model()->index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Space flips the whole selection, not just the current row: 4 - 2 = 2 stay ticked, and a
        // second Space brings back 4.
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(tickedCount(), 2);
        QVERIFY(!dialog->actions()[1].ticked && !dialog->actions()[2].ticked);
        QVERIFY(dialog->lblStatus()->text().startsWith(QStringLiteral("2 of 4 actions ticked")));
        QTest::keyClick(list, Qt::Key_Space);
        QCOMPARE(tickedCount(), 4);
        // Minus and plus act on the entire list, although two rows are still selected: 4 goes to
        // 0, then back to 4.
        QTest::keyClick(list, Qt::Key_Minus);
        QCOMPARE(tickedCount(), 0);
        QVERIFY(!dialog->cmdSynchronize()->isEnabled());
        QTest::keyClick(list, Qt::Key_Plus);
        QCOMPARE(tickedCount(), 4);
        // (A button's access key clicks it a moment later.)
        QTest::keyClick(list, Qt::Key_N, Qt::AltModifier);
        QTRY_COMPARE(tickedCount(), 0);
        QTest::keyClick(list, Qt::Key_A, Qt::AltModifier);
        QTRY_COMPARE(tickedCount(), 4);
        // Alt+M reaches the mode; Escape closes the window and nothing was moved.
        QTest::keyClick(list, Qt::Key_M, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog->cboMode()));
        QPointer<FrmSync> watched(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(watched.isNull() || !watched->isVisible());
        // The four uploads were still ticked when the window closed; an empty server folder shows
        // that closing does not start them.
        QVERIFY(QDir(server.root()).entryList(QDir::Files).isEmpty());
    }
};

QTEST_MAIN(TestSyncWindow)
#include "test_syncwindow.moc"
