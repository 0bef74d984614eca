// Transfers through the real main window against real FTP servers on 127.0.0.1 (pyftpdlib with
// its fault switches, and vsftpd), in passive and active mode: the selections, the transfer
// dialog, both engines, the log line by line, the messages, and the files on both sides byte for
// byte. Failures (refused opens, dropped data connections, local files that cannot be written or
// read, Cancel in the middle of a file) must leave every existing file as it was and no
// temporary file behind.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/presentation.h"
#include "browse/remotenav.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "shell/frmmain.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/logcheck.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"
#include "transfer/frmprog.h"
#include "transfer/selection.h"
#include "transfer/transferprefs.h"
#include "transfer/transferrun.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

constexpr qint64 kBig = 3 * 1024 * 1024;

enum class Server
{
    Pyftpdlib,
    Vsftpd
};

// A file's content by its path's bytes (some names are not UTF-8).
QByteArray readAll(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY);
    if (fd < 0)
        return QByteArray("<missing>");
    QByteArray content;
    char buffer[4096];
    for (int i = 0; i < 100000; ++i) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        content.append(buffer, n);
    }
    ::close(fd);
    return content;
}

bool writeBytes(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), std::size_t(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

// The names in a folder, by their bytes.
QList<QByteArray> entriesOf(const QByteArray& folder)
{
    QList<QByteArray> names;
    if (DIR* d = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(d)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file system uid for permission checks, for the life of the object (a test run as root would
// otherwise write anywhere).
class FileSystemUser
{
public:
    explicit FileSystemUser(uid_t uid) : m_old(uid_t(::setfsuid(uid)))
    {
    }
    ~FileSystemUser()
    {
        ::setfsuid(m_old);
    }
    FileSystemUser(const FileSystemUser&) = delete;
    FileSystemUser& operator=(const FileSystemUser&) = delete;

private:
    uid_t m_old;
};

} // namespace

class TestTransfer : public QObject
{
    Q_OBJECT

private:
    PyFtpServer m_py;
    VsftpdServer m_vs;
    Server m_kind = Server::Pyftpdlib;
    std::unique_ptr<QTemporaryDir> m_local;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<MainWindow> m_window;
    QTime m_from;

    QByteArray localFolder() const
    {
        return QFile::encodeName(m_local->path()) + '/';
    }
    // The server's disk folder for the folder the tests transfer in ("/pub/" or vsftpd's "/upload/").
    QByteArray remoteDisk() const
    {
        return m_kind == Server::Pyftpdlib ? QFile::encodeName(m_py.root()) + "/pub/"
                                           : QFile::encodeName(m_vs.uploadDir()) + '/';
    }
    QByteArray remoteFolder() const
    {
        return m_kind == Server::Pyftpdlib ? QByteArray("/pub/") : QByteArray("/upload/");
    }

    bool startServer(Server kind)
    {
        if (kind == Server::Pyftpdlib)
            return startPy();
        m_kind = Server::Vsftpd;
        return m_vs.start();
    }

    bool startPy(const PyFtpServer::Options& options = {})
    {
        m_kind = Server::Pyftpdlib;
        return m_py.start(options) && QDir().mkpath(m_py.root() + QStringLiteral("/pub"));
    }

    void connectTo(bool passive = true)
    {
        ConnectRequest request = m_kind == Server::Pyftpdlib
                                     ? loopbackRequest(m_py.user(), m_py.password(), m_py.port())
                                     : loopbackRequest(m_vs.user(), m_vs.password(), m_vs.port());
        request.passive = passive;
        connectWindow(*m_window, request);
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
        openRemote(remoteFolder());
        // Name order, ascending (the first click on a header sorts descending), so that "the
        // first, second and third file" mean the same on every server.
        m_window->remoteFiles()->columnClicked(1);
        m_window->remoteFiles()->columnClicked(1);
    }

    // Opens a remote folder one level below the root, as a click on its node does.
    void openRemote(const QByteArray& key)
    {
        NodeTree* tree = m_window->TView1();
        tree->setCurrentItem(tree->findNode("/"));
        RemoteRefresh(m_window->remotePane());
        QTreeWidgetItem* node = tree->findNode(key);
        QVERIFY2(node != nullptr, key.constData());
        tree->setCurrentItem(node);
        RemoteRefresh(m_window->remotePane());
        QCOMPARE(session().strRemotePath, key);
    }

    void beginStep()
    {
        LogClear();
        m_prompt->reset();
        m_from = logSpanStart();
        m_py.clearCommands();
    }

    // `names` in the order the list shows them (the order a selection queues them in).
    static QList<QByteArray> inListOrder(const FileListModel& model, const QList<QByteArray>& names)
    {
        QList<QByteArray> ordered;
        for (const FileRow& row : model.rows()) {
            if (names.contains(row.rawName))
                ordered << row.rawName;
        }
        return ordered;
    }

    QStringList log() const
    {
        return logMessages(m_from);
    }
    // The log without the listing that follows an upload run.
    QStringList runLog() const
    {
        QStringList lines = log();
        const qsizetype refresh = lines.lastIndexOf(QStringLiteral(" > Transfering data..."));
        if (refresh > 0 && refresh + 3 == lines.size() &&
            lines.last() == QStringLiteral(" > Data transfer completed succesfully."))
            lines.resize(refresh);
        return lines;
    }

    QStringList verbs(const QString& verb) const
    {
        QStringList result;
        for (const QString& command : m_py.commands()) {
            if (command.section(QLatin1Char(' '), 0, 0).toUpper() == verb)
                result << command;
        }
        return result;
    }

    bool selectRemote(const QStringList& names)
    {
        return selectRows(m_window->ListView2(), names);
    }
    bool selectLocal(const QStringList& names)
    {
        return selectRows(m_window->ListView1(), names);
    }

    void refreshRemote()
    {
        RemoteRefresh(m_window->remotePane());
    }

    // The dialog once its run has ended; null when it was closed (and is gone).
    FrmProg* dialogAfterRun()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return transferDialog(*m_window, false);
    }

    // The log lines of one downloaded file that succeeded; the test FTP server offers the file's
    // hash, so there the check is named before " > OK".
    QStringList downloadLines(const QByteArray& name) const
    {
        QStringList lines{QStringLiteral(" > Accomplishing data transfer..."),
                          QStringLiteral("<untimed>  > Downloading from: ") + QString::fromUtf8(remoteFolder() + name) +
                              QStringLiteral(", to: ") + QString::fromUtf8(localFolder() + name)};
        if (m_kind == Server::Pyftpdlib)
            lines << kHashChecked;
        return lines << QStringLiteral(" > OK");
    }
    QStringList uploadLines(const QByteArray& name) const
    {
        QStringList lines{QStringLiteral(" > Begining data transfer..."),
                          QStringLiteral("<untimed>  > Uploading from: ") + QString::fromUtf8(localFolder() + name) +
                              QStringLiteral(", to: ") + QString::fromUtf8(remoteFolder() + name)};
        if (m_kind == Server::Pyftpdlib)
            lines << kHashChecked;
        return lines << QStringLiteral(" > OK");
    }
    const QString kHashChecked = QStringLiteral(" > Checked: the SHA-256 hash matches the server's.");

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A write beyond a file size limit fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
    }

    void init()
    {
        m_local = std::make_unique<QTemporaryDir>();
        QVERIFY(m_local->isValid());
        QVERIFY(openMainWindow(m_window, m_prompt));
        // These tests replace existing files on purpose and see each break as it happens; the
        // replace question and the new tries after a break have tests of their own.
        // These cases follow the one-after-the-other run line by line (its log, its one data
        // connection at a time); runs with several files at once have cases of their own.
        transferPreferences() = {ReplaceAnswer::Overwrite, ReplaceAnswer::Overwrite, 1};
        setTransferRetryPauses({});
    }

    void cleanup()
    {
        if (FrmProg* dialog = transferDialog(*m_window, false))
            delete dialog;
        transferPreferences() = {};
        setTransferRetryPauses({1000, 2000, 4000});
        const int pending = closeMainWindow(m_window, m_prompt);
        m_py.stop();
        m_vs.stop();
        if (m_local)
            ::chmod(QFile::encodeName(m_local->path()).constData(), 0700);
        m_local.reset();
        QCOMPARE(pending, 0);
    }

    void downloadEndToEnd_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("passive");
        QTest::addRow("pyftpdlib passive") << Server::Pyftpdlib << true;
        QTest::addRow("pyftpdlib active") << Server::Pyftpdlib << false;
        QTest::addRow("vsftpd passive") << Server::Vsftpd << true;
        QTest::addRow("vsftpd active") << Server::Vsftpd << false;
    }

    // Connect, open a folder, select files of every interesting size and download them: the log
    // in order, the completion message, the closed dialog, the refreshed local list, the bytes.
    void downloadEndToEnd()
    {
        QFETCH(Server, server);
        QFETCH(bool, passive);
        QVERIFY(startServer(server));
        const QList<QPair<QByteArray, qint64>> files{
            {"a.bin", 0}, {"b.bin", 1023}, {"c.bin", 1024}, {"d.bin", 1025}, {"e.bin", kBig}};
        for (const auto& [name, size] : files)
            QVERIFY(writeFile(QFile::decodeName(remoteDisk() + name), size, quint32(size)));
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "skip.txt"), 10));
        // An existing, longer local file ends with exactly the new bytes.
        QVERIFY(writeFile(QFile::decodeName(localFolder() + "b.bin"), 5000, 99));
        connectTo(passive);

        beginStep();
        QVERIFY(selectRemote({"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}));
        const QList<QByteArray> listed =
            inListOrder(*m_window->remoteFiles(), {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"});
        m_prompt->answerMessage();
        m_window->menuItem(QStringLiteral("zRemDown"))->trigger();
        QVERIFY(waitForTransferRun(*m_window));

        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        // Queued in the order the list shows them.
        QList<QByteArray> names;
        for (const auto& file : files)
            names << file.first;
        QCOMPARE(inListOrder(*m_window->remoteFiles(), names).size(), names.size());
        names = listed;
        QStringList expected{QStringLiteral(" > Colecting informations about files:")};
        for (int i = 0; i < names.size(); ++i)
            expected << QStringLiteral("<untimed> %1.) %2%3")
                            .arg(i + 1)
                            .arg(QString::fromUtf8(remoteFolder()), QString::fromUtf8(names[i]));
        for (const QByteArray& name : names)
            expected << downloadLines(name);
        QCOMPARE(log(), expected);
        for (const auto& [name, size] : files)
            QVERIFY2(fileHasFixtureContent(QFile::decodeName(localFolder() + name), size, quint32(size)), name);
        QVERIFY(dialogAfterRun() == nullptr);
        QCOMPARE(rowNames(*m_window->localFiles()), QStringList({"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}));
        QCOMPARE(entriesOf(localFolder()), QList<QByteArray>({"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}));
    }

    void uploadEndToEnd_data()
    {
        downloadEndToEnd_data();
    }

    void uploadEndToEnd()
    {
        QFETCH(Server, server);
        QFETCH(bool, passive);
        QVERIFY(startServer(server));
        const QList<QPair<QByteArray, qint64>> files{
            {"a.bin", 0}, {"b.bin", 1023}, {"c.bin", 1024}, {"d.bin", 2500}, {"e.bin", kBig}};
        for (const auto& [name, size] : files)
            QVERIFY(writeFile(QFile::decodeName(localFolder() + name), size, quint32(size + 7)));
        QVERIFY(writeFile(QFile::decodeName(localFolder() + "skip.txt"), 10));
        connectTo(passive);

        beginStep();
        QVERIFY(selectLocal({"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"}));
        m_prompt->answerMessage();
        m_window->menuItem(QStringLiteral("zLokUp"))->trigger();
        QVERIFY(waitForTransferRun(*m_window));

        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QStringList expected{QStringLiteral(" > Colecting files information:")};
        for (int i = 0; i < files.size(); ++i)
            expected << QStringLiteral("<untimed> %1.) %2").arg(i + 1).arg(QString::fromUtf8(files[i].first));
        // The remote refresh comes before the run, and again after it.
        const QStringList lines = runLog();
        QCOMPARE(log().size(), lines.size() + 3);
        const qsizetype firstTransfer = lines.indexOf(QStringLiteral(" > Begining data transfer..."));
        QVERIFY(firstTransfer > expected.size());
        QCOMPARE(lines.mid(0, expected.size()), expected);
        QStringList transfers;
        for (const auto& file : files)
            transfers << uploadLines(file.first);
        QCOMPARE(lines.mid(firstTransfer), transfers);
        for (const auto& [name, size] : files)
            QVERIFY2(fileHasFixtureContent(QFile::decodeName(remoteDisk() + name), size, quint32(size + 7)), name);
        QVERIFY(dialogAfterRun() == nullptr);
        if (server == Server::Pyftpdlib) {
            const QStringList commands = m_py.commands();
            qsizetype listing = -1, firstStore = -1;
            for (qsizetype i = 0; i < commands.size(); ++i) {
                if (listing < 0 && commands[i].startsWith(QLatin1String("MLSD")))
                    listing = i;
                if (firstStore < 0 && commands[i].startsWith(QLatin1String("STOR")))
                    firstStore = i;
            }
            QVERIFY(listing >= 0 && listing < firstStore);
        }
    }

    void severalAtOnce_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<bool>("upload");
        QTest::addRow("pyftpdlib download") << Server::Pyftpdlib << false;
        QTest::addRow("pyftpdlib upload") << Server::Pyftpdlib << true;
        QTest::addRow("vsftpd download") << Server::Vsftpd << false;
        QTest::addRow("vsftpd upload") << Server::Vsftpd << true;
    }

    // Four at once through the window: every file arrives, the one message is the completion,
    // each file's lines stand together in the log exactly as a run one at a time writes them,
    // and the dialog's figures count every byte once.
    void severalAtOnce()
    {
        QFETCH(Server, server);
        QFETCH(bool, upload);
        QVERIFY(startServer(server));
        transferPreferences().atOnce = 4;
        const QByteArray from = upload ? localFolder() : remoteDisk();
        QStringList names;
        qint64 total = 0;
        for (int i = 0; i < 20; ++i) {
            const QByteArray name = "f" + QByteArray::number(100 + i) + ".bin";
            const qint64 size = i == 5 ? kBig : 1000 * i;
            QVERIFY(writeFile(QFile::decodeName(from + name), size, quint32(i)));
            names << QString::fromLatin1(name);
            total += size;
        }
        connectTo();

        beginStep();
        QVERIFY(upload ? selectLocal(names) : selectRemote(names));
        m_prompt->answerMessage();
        qint64 sentShown = -1;
        QSignalSpy started(m_window.get(), &MainWindow::operationStarted);
        // The dialog's figures just before the completion message.
        m_prompt->setObserver([&] {
            if (FrmProg* dialog = transferDialog(*m_window, false))
                sentShown = dialog->meter().runBytes();
        });
        m_window->runOperation(upload ? Operation::Upload : Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(sentShown, total);
        const QStringList lines = runLog();
        for (const QString& name : names) {
            // The file's second line names it; the line before it opens the file's lines.
            const QStringList expected = upload ? uploadLines(name.toLatin1()) : downloadLines(name.toLatin1());
            QCOMPARE(lines.count(expected.at(1)), 1);
            const qsizetype start = lines.indexOf(expected.at(1)) - 1;
            QVERIFY2(start >= 0, qPrintable(name));
            QCOMPARE(lines.mid(start, expected.size()), expected);
        }
        const QByteArray to = upload ? remoteDisk() : localFolder();
        for (int i = 0; i < 20; ++i)
            QVERIFY(fileHasFixtureContent(
                QFile::decodeName(to + names[i].toLatin1()), i == 5 ? kBig : 1000 * i, quint32(i)));
        // The run logged in four times: its files go over connections of their own, beside the
        // session's (which stays free for browsing).
        if (server == Server::Pyftpdlib)
            QCOMPARE(verbs(QStringLiteral("USER")).size(), 4);
    }

    void secondRefusedAtOpen_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    // Three queued files, the second refused at open: the first arrives, the third is not tried,
    // the dialog stays with what was not done; its start button tries that again, and a new
    // selection runs exactly what it selects.
    void secondRefusedAtOpen()
    {
        QFETCH(bool, upload);
        PyFtpServer::Options options;
        options.refuse = upload ? QStringList{QStringLiteral("STOR:b*"), QStringLiteral("RNTO:b*")}
                                : QStringList{QStringLiteral("RETR:b*")};
        QVERIFY(startPy(options));
        const QByteArray from = upload ? localFolder() : remoteDisk();
        const QByteArray to = upload ? remoteDisk() : localFolder();
        for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
            QVERIFY(writeFile(QFile::decodeName(from + name), 2000, 5));
        connectTo();

        beginStep();
        QVERIFY(upload ? selectLocal({"a.bin", "b.bin", "c.bin"}) : selectRemote({"a.bin", "b.bin", "c.bin"}));
        m_prompt->answerMessage();
        m_window->runOperation(upload ? Operation::Upload : Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));

        QCOMPARE(m_prompt->messages().size(), 1);
        if (upload) {
            verifyMessage(*m_prompt, 0, QStringLiteral("Cant create requested file on server"), PromptIcon::Warning);
        } else {
            QCOMPARE(m_prompt->messages().at(0).text, QStringLiteral("Can't open file path!"));
            QCOMPARE(m_prompt->messages().at(0).title, QStringLiteral("Problém s URL"));
            QCOMPARE(m_prompt->messages().at(0).icon, PromptIcon::Warning);
        }
        const QStringList lines = runLog();
        QCOMPARE(lines.last(),
                 upload ? QStringLiteral(" > Cant create requested file on server! request canceled!")
                        : QStringLiteral(" > Can't open file path! Request canceled!"));
        QCOMPARE(lines.count(QStringLiteral(" > OK")), 1);
        QVERIFY(fileHasFixtureContent(QFile::decodeName(to + "a.bin"), 2000, 5));
        QVERIFY(!QFile::exists(QFile::decodeName(to + "b.bin")));
        QVERIFY(!QFile::exists(QFile::decodeName(to + "c.bin")));
        // An upload tries the file under a temporary name first, then under its own.
        const qsizetype tries = upload ? 3 : 2;
        QCOMPARE(verbs(upload ? QStringLiteral("STOR") : QStringLiteral("RETR")).size(), tries);

        QPointer<FrmProg> dialog = dialogAfterRun();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->queueCount(), 2);
        QCOMPARE(dialog->List1(0), QStringLiteral("b.bin"));
        QCOMPARE(dialog->List1(1), QStringLiteral("c.bin"));
        QVERIFY(dialog->Command3()->isEnabled());
        QVERIFY(!dialog->cmdCancel()->isEnabled());
        QCOMPARE(dialog->Command3()->text(), upload ? QStringLiteral("Upload") : QStringLiteral("Download"));
        QCOMPARE(dialog->sentCaption()->text(),
                 upload ? QStringLiteral("Bytes send:") : QStringLiteral("Bytes received:"));
        QCOMPARE(dialog->fileLine()->text(),
                 (upload ? QStringLiteral("Uploading file: ") : QStringLiteral("Downloading File: ")) +
                     QStringLiteral("b.bin / 2000 bytes."));
        QCOMPARE(dialog->lbCount()->text(), QStringLiteral("2"));
        QCOMPARE(dialog->lbFar()->text(),
                 FormatWithPattern(2000.0 / 1024, QStringLiteral("### ### ###.##")) + QStringLiteral(" Kb"));

        // The start button tries the entries left: the refused one again, and the run stops there.
        beginStep();
        m_prompt->answerMessage();
        QTest::mouseClick(dialog->Command3(), Qt::LeftButton);
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(m_prompt->messages().size(), 1);
        QCOMPARE(verbs(upload ? QStringLiteral("STOR") : QStringLiteral("RETR")).size(), tries - 1);
        QVERIFY(dialog);
        QCOMPARE(dialog->queueCount(), 2);

        // A selection in the other direction first empties the queue.
        beginStep();
        QVERIFY(writeFile(QFile::decodeName((upload ? remoteDisk() : localFolder()) + "z.bin"), 10, 3));
        refreshRemote();
        LocalRefresh(m_window->localPane());
        QVERIFY(upload ? selectRemote({"z.bin"}) : selectLocal({"z.bin"}));
        m_prompt->answerMessage();
        m_window->runOperation(upload ? Operation::Download : Operation::Upload);
        QVERIFY(waitForTransferRun(*m_window));
        QVERIFY(
            log().contains(QStringLiteral(" > 2 file(s) queued for the other direction were taken off the queue.")));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QVERIFY(fileHasFixtureContent(QFile::decodeName((upload ? localFolder() : remoteDisk()) + "z.bin"), 10, 3));
        QVERIFY(dialogAfterRun() == nullptr);
    }

    // A data connection that breaks off in the middle of a file: the old local file stays as it
    // was, the failure is told, no temporary file is left, and the run goes on.
    void droppedMidDownload()
    {
        PyFtpServer::Options options;
        options.dropAfterBytes = 200 * 1024;
        QVERIFY(startPy(options));
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "big.bin"), kBig, 1));
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "small.bin"), 3000, 2));
        const QByteArray old = "the old content";
        QVERIFY(writeBytes(localFolder() + "big.bin", old));
        connectTo();

        beginStep();
        QVERIFY(selectRemote({"big.bin", "small.bin"}));
        m_prompt->answerMessage();
        m_prompt->answerMessage();
        m_window->runOperation(Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));

        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("The download of \"big.bin\" broke off before the end of the data. The local "
                                     "file was left as it was."),
                      PromptIcon::Warning);
        // A run with a failure never ends on a message that says it completed.
        QVERIFY(
            m_prompt->messages().at(1).text.startsWith(QStringLiteral("1 file(s) transferred, 0 skipped, 1 failed.")));
        const QStringList lines = log();
        QVERIFY(lines.contains(QStringLiteral(" > Data transfer broke off! The local file was left as it was.")));
        QCOMPARE(lines.count(QStringLiteral(" > OK")), 1);
        QCOMPARE(readAll(localFolder() + "big.bin"), old);
        QVERIFY(fileHasFixtureContent(QFile::decodeName(localFolder() + "small.bin"), 3000, 2));
        // What arrived is kept in a hidden partial file for a later resume, with the record of
        // its source beside it.
        const QList<QByteArray> entries = entriesOf(localFolder());
        QCOMPARE(entries.size(), 4);
        QVERIFY(entries[0].startsWith(".larkspan-") && entries[0].endsWith(".part"));
        QCOMPARE(entries[1], entries[0].left(entries[0].size() - 5) + ".src");
        QCOMPARE(entries.mid(2), QList<QByteArray>({"big.bin", "small.bin"}));
        QCOMPARE(readAll(localFolder() + entries[0]).size(), 200 * 1024);
    }

    void droppedMidUpload()
    {
        PyFtpServer::Options options;
        options.dropAfterBytes = 200 * 1024;
        QVERIFY(startPy(options));
        QVERIFY(writeFile(QFile::decodeName(localFolder() + "big.bin"), kBig, 1));
        // The server has a good copy that the broken upload must not destroy.
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "big.bin"), kBig, 9));
        connectTo();

        beginStep();
        QVERIFY(selectLocal({"big.bin"}));
        m_prompt->answerMessage();
        m_prompt->answerMessage();
        m_window->runOperation(Operation::Upload);
        QVERIFY(waitForTransferRun(*m_window));
        QVERIFY(fileHasFixtureContent(QFile::decodeName(remoteDisk() + "big.bin"), kBig, 9));
        QCOMPARE(entriesOf(remoteDisk()), QList<QByteArray>({"big.bin"}));

        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("The file \"big.bin\" was not stored on the server: the transfer failed."),
                      PromptIcon::Warning);
        QVERIFY(
            m_prompt->messages().at(1).text.startsWith(QStringLiteral("0 file(s) transferred, 0 skipped, 1 failed.")));
        const QStringList lines = runLog();
        QCOMPARE(lines.last(), QStringLiteral(" > Nastala chyba pøi pøevodu dat! Požadavek stornován!"));
        QVERIFY(!lines.contains(QStringLiteral(" > OK")));
    }

    void localFileNotWritable_data()
    {
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addRow("read-only folder") << true;
        QTest::addRow("file size limit") << false;
    }

    // A local file that cannot be created or written: a warning naming it and the reason, a log
    // line, no " > OK", the old file untouched, no temporary file, and the run goes on.
    void localFileNotWritable()
    {
        QFETCH(bool, readOnlyFolder);
        QVERIFY(startPy());
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "one.bin"), kBig, 1));
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "two.bin"), kBig, 2));
        QVERIFY(writeBytes(localFolder() + "one.bin", "old"));
        connectTo();

        beginStep();
        QVERIFY(selectRemote({"one.bin", "two.bin"}));
        const QList<QByteArray> queued = inListOrder(*m_window->remoteFiles(), {"one.bin", "two.bin"});
        for (int i = 0; i < 3; ++i)
            m_prompt->answerMessage();
        rlimit oldLimit{};
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        std::unique_ptr<FileSystemUser> nobody;
        if (readOnlyFolder) {
            QVERIFY(::chmod(QFile::encodeName(m_local->path()).constData(), 0555) == 0);
            // Permission checks as an ordinary user, also when the tests run as root.
            nobody = std::make_unique<FileSystemUser>(65534);
        } else {
            const rlimit limit{100 * 1024, oldLimit.rlim_max};
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
        }
        m_window->runOperation(Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        nobody.reset();
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        ::chmod(QFile::encodeName(m_local->path()).constData(), 0700);

        const QString reason = QString::fromLocal8Bit(std::strerror(readOnlyFolder ? EACCES : EFBIG));
        QCOMPARE(m_prompt->messages().size(), 3);
        for (int i = 0; i < 2; ++i) {
            const QByteArray name = queued.at(i);
            verifyMessage(*m_prompt,
                          i,
                          QStringLiteral("Can't write the local file \"%1\": %2. The local file was left as it was.")
                              .arg(QString::fromUtf8(localFolder() + name), reason),
                          PromptIcon::Warning);
        }
        QVERIFY(
            m_prompt->messages().at(2).text.startsWith(QStringLiteral("0 file(s) transferred, 0 skipped, 2 failed.")));
        const QStringList lines = log();
        QCOMPARE(
            lines.count(
                QStringLiteral(" > Can't write the local file: %1! The local file was left as it was.").arg(reason)),
            2);
        QVERIFY(!lines.contains(QStringLiteral(" > OK")));
        QCOMPARE(readAll(localFolder() + "one.bin"), QByteArray("old"));
        QCOMPARE(entriesOf(localFolder()), QList<QByteArray>({"one.bin"}));
    }

    // A local file that cannot be read ends the upload run with a warning naming it; the server
    // is not asked to create it.
    void localFileNotReadable()
    {
        QVERIFY(startPy());
        QVERIFY(writeFile(QFile::decodeName(localFolder() + "a.bin"), 100, 1));
        QVERIFY(writeFile(QFile::decodeName(localFolder() + "b.bin"), 100, 2));
        connectTo();
        QVERIFY(selectLocal({"a.bin", "b.bin"}));
        // The first file vanishes between its listing and the run.
        QVERIFY(QFile::remove(QFile::decodeName(localFolder() + "a.bin")));

        beginStep();
        m_prompt->answerMessage();
        m_window->runOperation(Operation::Upload);
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(
            *m_prompt,
            0,
            QStringLiteral("Can't read the local file \"%1\": %2.")
                .arg(QString::fromUtf8(localFolder() + "a.bin"), QString::fromLocal8Bit(std::strerror(ENOENT))),
            PromptIcon::Warning);
        QVERIFY(runLog().last().startsWith(QStringLiteral(" > Can't read the local file: ")));
        QVERIFY(verbs(QStringLiteral("STOR")).isEmpty());
        QVERIFY(dialogAfterRun() != nullptr);
    }

    void cancelInTheMiddle_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    // Cancel pressed while a large file moves (the server stalls after its first 64 KiB): the one
    // message is "Opertion Canceled.", the file gets a log line saying so, no further file is
    // tried, the dialog stays with its queue, and a download leaves no file behind.
    void cancelInTheMiddle()
    {
        QFETCH(bool, upload);
        PyFtpServer::Options options;
        options.stallSeconds = 30;
        QVERIFY(startPy(options));
        const QByteArray from = upload ? localFolder() : remoteDisk();
        QVERIFY(writeFile(QFile::decodeName(from + "big.bin"), 16 * 1024 * 1024, 1));
        QVERIFY(writeFile(QFile::decodeName(from + "next.bin"), 100, 2));
        if (!upload)
            QVERIFY(writeBytes(localFolder() + "big.bin", "old"));
        connectTo();

        beginStep();
        QVERIFY(upload ? selectLocal({"big.bin", "next.bin"}) : selectRemote({"big.bin", "next.bin"}));
        m_prompt->answerMessage();
        QSignalSpy started(m_window.get(), &MainWindow::operationStarted);
        // Pressed as a user would: mouse events. The main window stays live during the run.
        QElapsedTimer clock;
        qint64 cancelledAt = -1;
        bool windowBusy = true;
        QTimer::singleShot(700, this, [&] {
            FrmProg* dialog = transferDialog(*m_window, false);
            QVERIFY(dialog && dialog->isRunning());
            windowBusy = BusyState::of(*m_window).isBusy();
            QTest::mouseClick(dialog->cmdCancel(), Qt::LeftButton);
            cancelledAt = clock.elapsed();
        });
        clock.start();
        m_window->runOperation(upload ? Operation::Upload : Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        const qint64 stoppedAt = clock.elapsed();

        QVERIFY(cancelledAt >= 0);
        QVERIFY2(stoppedAt < 20000, "the run did not stop at Cancel");
        QCOMPARE(started.size(), 1);
        QVERIFY(!windowBusy);
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Opertion Canceled."), PromptIcon::Information);
        const QStringList lines = runLog();
        QCOMPARE(lines.last(),
                 upload ? QStringLiteral(" > Canceled! The file on the server was left as it was.")
                        : QStringLiteral(" > Canceled! The local file was left as it was."));
        QVERIFY(!lines.contains(QStringLiteral(" > OK")));
        QVERIFY(verbs(upload ? QStringLiteral("STOR") : QStringLiteral("RETR")).size() == 1);
        FrmProg* dialog = dialogAfterRun();
        QVERIFY(dialog);
        QCOMPARE(dialog->queueCount(), 2);
        QVERIFY(dialog->Command3()->isEnabled());
        if (!upload) {
            QCOMPARE(readAll(localFolder() + "big.bin"), QByteArray("old"));
            QCOMPARE(entriesOf(localFolder()), QList<QByteArray>({"big.bin"}));
        } else {
            // The upload went to a temporary name, which is gone again: nothing partial is left.
            QCOMPARE(entriesOf(remoteDisk()), QList<QByteArray>());
        }
        // The session is still usable.
        beginStep();
        refreshRemote();
        QVERIFY(session().connected());
        QCOMPARE(rowOfName(*m_window->remoteFiles(), QStringLiteral("big.bin")) >= 0, !upload);
    }

    // What a cancelled run left in the queue keeps its own source and target: after Cancel, a
    // change of both folders and a new selection of one file, exactly that file moves, and a file
    // of the same name as the cancelled one in the new folders is not touched.
    void leftoverQueueKeepsItsFolders()
    {
        QVERIFY(startPy());
        QVERIFY(QDir().mkpath(m_py.root() + QStringLiteral("/site2")));
        const QByteArray site2 = QFile::encodeName(m_py.root()) + "/site2/";
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "notes.txt"), 100, 1));
        QVERIFY(writeFile(QFile::decodeName(site2 + "notes.txt"), 200, 2));
        QVERIFY(writeFile(QFile::decodeName(site2 + "logo.png"), 300, 3));
        QVERIFY(writeBytes(localFolder() + "notes.txt", "first folder"));
        QTemporaryDir other;
        const QByteArray second = QFile::encodeName(other.path()) + '/';
        QVERIFY(writeBytes(second + "notes.txt", "nobody selected me"));
        connectTo();
        transferPreferences().download = ReplaceAnswer::Ask;

        // The existing local notes.txt brings the replace question; its Cancel stops the run.
        beginStep();
        QVERIFY(selectRemote({"notes.txt"}));
        m_prompt->answerReplace(ReplaceChoice::Cancel);
        m_prompt->answerMessage();
        m_window->runOperation(Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Opertion Canceled."), PromptIcon::Information);
        QPointer<FrmProg> dialog = dialogAfterRun();
        QVERIFY(dialog);
        QCOMPARE(dialog->queueCount(), 1);
        QCOMPARE(dialog->queue().front().target, localFolder() + "notes.txt");
        // The queue shows direction, name and target folder.
        QCOMPARE(dialog->lvQueue()->topLevelItemCount(), 1);
        QCOMPARE(dialog->lvQueue()->topLevelItem(0)->text(0), QStringLiteral("Download"));
        QCOMPARE(dialog->lvQueue()->topLevelItem(0)->text(1), QStringLiteral("notes.txt"));
        QCOMPARE(dialog->lvQueue()->topLevelItem(0)->text(2), QString::fromUtf8(localFolder()));

        // Both folders change; one other file is selected.
        beginStep();
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(other.path())));
        openRemote("/site2/");
        m_window->remoteFiles()->columnClicked(1);
        m_window->remoteFiles()->columnClicked(1);
        QVERIFY(selectRemote({"logo.png"}));
        m_prompt->answerMessage();
        m_window->runOperation(Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(verbs(QStringLiteral("RETR")), QStringList({QStringLiteral("RETR /site2/logo.png")}));
        QVERIFY(fileHasFixtureContent(QFile::decodeName(second + "logo.png"), 300, 3));
        QCOMPARE(readAll(second + "notes.txt"), QByteArray("nobody selected me"));
        QCOMPARE(readAll(localFolder() + "notes.txt"), QByteArray("first folder"));
    }

    // A current row with no selected row queues nothing: straight to the completion message.
    void emptySelection()
    {
        QVERIFY(startPy());
        QVERIFY(writeFile(QFile::decodeName(remoteDisk() + "a.bin"), 10, 1));
        connectTo();
        QVERIFY(selectRemote({"a.bin"}));
        m_window->ListView2()->selectionModel()->clearSelection();

        beginStep();
        m_prompt->answerMessage();
        m_window->runOperation(Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(log(), QStringList({QStringLiteral(" > Colecting informations about files:")}));
        QVERIFY(dialogAfterRun() == nullptr);
        QVERIFY(verbs(QStringLiteral("RETR")).isEmpty());
    }

    void refusedSelections_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("message");
        QTest::addColumn<PromptIcon>("icon");
        QTest::addRow("download, not connected")
            << false << false << QStringLiteral("Not connected to any server!") << PromptIcon::Error;
        QTest::addRow("upload, not connected")
            << true << false << QStringLiteral("Not connected to any server!") << PromptIcon::Error;
        QTest::addRow("download, nothing current")
            << false << true << QStringLiteral("No file selected!!") << PromptIcon::None;
        QTest::addRow("upload, nothing current")
            << true << true << QStringLiteral("No files selected!!") << PromptIcon::None;
    }

    void refusedSelections()
    {
        QFETCH(bool, upload);
        QFETCH(bool, connected);
        QFETCH(QString, message);
        QFETCH(PromptIcon, icon);
        QVERIFY(startPy());
        QVERIFY(writeFile(QFile::decodeName(localFolder() + "a.bin"), 10, 1));
        if (connected)
            connectTo();
        else
            QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(m_local->path())));
        beginStep();
        m_prompt->answerMessage();
        m_window->runOperation(upload ? Operation::Upload : Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, message, icon);
        QVERIFY(transferDialog(*m_window, false) == nullptr);
        QVERIFY(log().isEmpty());
    }

    void nonUtf8Names_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addRow("download") << false;
        QTest::addRow("upload") << true;
    }

    // A name that is not UTF-8 is moved under exactly its bytes.
    void nonUtf8Names()
    {
        QFETCH(bool, upload);
        QVERIFY(startPy());
        const QByteArray name = "caf\xe9 \xff.bin";
        const QByteArray from = upload ? localFolder() : remoteDisk();
        const QByteArray to = upload ? remoteDisk() : localFolder();
        QVERIFY(writeBytes(from + name, "latin-1 content"));
        connectTo();
        if (upload)
            LocalRefresh(m_window->localPane());
        FileListModel* model = upload ? m_window->localFiles() : m_window->remoteFiles();
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->rowAt(0).rawName, name);
        QVERIFY(selectRows(upload ? static_cast<QAbstractItemView*>(m_window->ListView1()) : m_window->ListView2(),
                           {model->rowAt(0).name}));

        beginStep();
        m_prompt->answerMessage();
        m_window->runOperation(upload ? Operation::Upload : Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(readAll(to + name), QByteArray("latin-1 content"));
        QCOMPARE(entriesOf(to), QList<QByteArray>({name}));
    }

    // A symbolic link planted under the target name is replaced, never written through.
    void symbolicLinkReplaced()
    {
        QVERIFY(startPy());
        QVERIFY(writeBytes(remoteDisk() + "a.bin", "downloaded"));
        QTemporaryDir elsewhere;
        const QByteArray victim = QFile::encodeName(elsewhere.path()) + "/victim";
        QVERIFY(writeBytes(victim, "precious"));
        QVERIFY(::symlink(victim.constData(), (localFolder() + "a.bin").constData()) == 0);
        connectTo();

        beginStep();
        QVERIFY(selectRemote({"a.bin"}));
        m_prompt->answerMessage();
        m_window->runOperation(Operation::Download);
        QVERIFY(waitForTransferRun(*m_window));
        verifyMessage(*m_prompt, 0, QStringLiteral("Data transfer completed."), PromptIcon::Information);
        QCOMPARE(readAll(victim), QByteArray("precious"));
        struct stat st
        {
        };
        QVERIFY(::lstat((localFolder() + "a.bin").constData(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(readAll(localFolder() + "a.bin"), QByteArray("downloaded"));
    }
};

QTEST_MAIN(TestTransfer)
#include "test_transfer.moc"
