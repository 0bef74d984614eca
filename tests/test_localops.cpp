// The local file and folder commands on the local pane alone (no main window) with temporary
// folders: new folder, remove folder with its refusals, delete selected files, and opening the
// current file.

#include "browse/filelistmodel.h"
#include "browse/localpane.h"
#include "fileops/localops.h"
#include "fileops/openfile.h"
#include "fileops/rename.h"
#include "session/sessionstate.h"
#include "support/ftpservers.h"
#include "support/localpanetools.h"
#include "support/panehost.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QListView>
#include <QListWidget>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace larkspan;
using namespace larkspan::test;

namespace
{

// Writes the file, then sets its mode with chmod, because the mode given when a file is created is
// cut by the umask: with a umask of 022, 0777 would end as 0755. False when either step fails.
bool makeFile(const QString& path, const QByteArray& content = QByteArray("x"), int mode = 0644)
{
    return writeFile(path, content) && ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// "%1" takes the folder's own name, not its path: for volume/a/b the question names "b".
const QString kRemoveQuestion = QStringLiteral(
    "Are you sure to remove this folder: \"%1\"? Make sure it contains no files!\r\nIf you are, don't look for it in "
    "recycle!");
const QString kDeleteQuestion =
    QStringLiteral("Are you sure to delete these files?\r\nif you are, don't look for them in recycle!");
const QString kRootRefusal = QStringLiteral("This is the root folder that can't be removed!");
const QString kProgramRefusal = QStringLiteral("This is the program folder that can't be removed!");

} // namespace

class TestLocalOps : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<PaneHost> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString tmp(const QString& relative = QString()) const
    {
        return pathIn(*m_dir, relative);
    }

    // Goes through the window at every call, so the model is that of the window now open. It needs
    // m_window to be set, which holds between init and cleanup.
    FileListModel& files() const
    {
        return *m_window->localFiles();
    }

private slots:
    void initTestCase()
    {
        // Turns the writable standard locations to Qt's test folders, so that the user's own
        // settings and data stay out of it. It has to come before the first window is made.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The program's folder and one volume live in the test's folder.
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/program/Logon/inner"))));
        setProgramFolderForTesting(tmp(QStringLiteral("volume/program")));
        setLocalVolumeRootsForTesting(QStringList{tmp(QStringLiteral("volume"))});
        QVERIFY(openPaneHost(m_window, m_prompt));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/program")))));
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("volume/program"))));
    }

    void cleanup()
    {
        const int unanswered = closePaneHost(m_window, m_prompt);
        setProgramFolderForTesting(QString());
        setLocalVolumeRootsForTesting(std::nullopt);
        // Names that are not UTF-8 are removed by their bytes.
        const bool removed = removeTreeBytes(QFile::encodeName(m_dir->path()));
        m_dir.reset();
        QCOMPARE(unanswered, 0);
        QVERIFY(removed);
    }

    // ---- New folder

    void newFolder()
    {
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work"))));
        QVERIFY(makeFile(tmp(QStringLiteral("volume/work/a.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/work")))));
        QVERIFY(selectRows(m_window->ListView1(), {QStringLiteral("a.txt")}));
        m_prompt->answerInput(QStringLiteral(" New  folder"));
        LocalNewFolder(m_window->localPane());

        QCOMPARE(m_prompt->inputs().size(), 1);
        QCOMPARE(m_prompt->inputs().at(0).prompt, QStringLiteral("Type a name of the new folder here"));
        QCOMPARE(m_prompt->inputs().at(0).title, QStringLiteral("New Folder creation"));
        QCOMPARE(m_prompt->inputs().at(0).defaultText, QString());
        QVERIFY(m_prompt->messages().isEmpty());
        // Made exactly as typed, one level, in the current folder.
        QVERIFY(QFileInfo(tmp(QStringLiteral("volume/work/ New  folder"))).isDir());
        // The folder list shows it; the current folder and the file list (with its current row) stay.
        QVERIFY(dir1Texts(m_window->localPane()).contains(QStringLiteral(" New  folder")));
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("volume/work"))));
        QCOMPARE(m_window->ListView1()->currentIndex().row(), 0);
    }

    void newFolderCancelled()
    {
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume")))));
        const QStringList before =
            QDir(tmp(QStringLiteral("volume"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        m_prompt->answerInput(QString());
        LocalNewFolder(m_window->localPane());
        QVERIFY(m_prompt->messages().isEmpty());
        QCOMPARE(QDir(tmp(QStringLiteral("volume"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void newFolderThatExists()
    {
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work/taken"))));
        QVERIFY(makeFile(tmp(QStringLiteral("volume/work/file"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/work")))));
        for (const QString& name : {QStringLiteral("taken"), QStringLiteral("file")}) {
            // Made behind the pane's back: the folder list is not refreshed by a failed attempt.
            QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work/unseen"))));
            const QStringList folders = dir1Texts(m_window->localPane());
            m_prompt->reset();
            m_prompt->answerInput(name);
            m_prompt->answerMessage();
            LocalNewFolder(m_window->localPane());
            QCOMPARE(m_prompt->messages().size(), 1);
            verifyMessage(
                *m_prompt,
                0,
                QStringLiteral("an error apeared while creating new folder\r\nMake sure folder doesn't exist!"),
                PromptIcon::Warning);
            QCOMPARE(dir1Texts(m_window->localPane()), folders);
            QVERIFY(QFileInfo(tmp(QStringLiteral("volume/work/file"))).isFile());
            QVERIFY(QDir().rmdir(tmp(QStringLiteral("volume/work/unseen"))));
        }
    }

    void newFolderWithAnUnusableName_data()
    {
        QTest::addColumn<QString>("name");
        // Each name would do something if it were handed on unchecked: "../escape" from
        // volume/work would make volume/escape, and "a/b" would make a folder inside the existing
        // "a". The checks at the end of the test look in exactly those places.
        QTest::addRow("slash") << "../escape";
        QTest::addRow("inner slash") << "a/b";
        QTest::addRow("dot") << ".";
        QTest::addRow("dot dot") << "..";
        // A C string ends at the NUL, so without a check the system would be given just "cut" and
        // would make a folder of that name. The text is put together with QChar(0) so that the NUL
        // is part of the QString.
        QTest::addRow("NUL") << QStringLiteral("cut") + QChar(0) + QStringLiteral("short");
    }

    void newFolderWithAnUnusableName()
    {
        QFETCH(QString, name);
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work/a"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/work")))));
        m_prompt->answerInput(name);
        m_prompt->answerMessage();
        LocalNewFolder(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("The name \"%1\" can't be used: a name may not hold \"/\" nor be \".\" or \"..\".")
                          .arg(name),
                      PromptIcon::Warning);
        QCOMPARE(QDir(tmp(QStringLiteral("volume/work"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("a")});
        QCOMPARE(QDir(tmp(QStringLiteral("volume/work/a"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("volume/escape"))));
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("volume/work/cut"))));
    }

    // ---- Remove folder

    void removeFolderRefusals_data()
    {
        QTest::addColumn<QString>("folder"); // relative to the test folder; "/" for the real root
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("message");
        QTest::addRow("the root") << "/"
                                  << "volume/program" << kRootRefusal;
        QTest::addRow("a volume root") << "volume"
                                       << "volume/program" << kRootRefusal;
        QTest::addRow("the program folder") << "volume/program"
                                            << "volume/program" << kProgramRefusal;
        QTest::addRow("its Logon folder") << "volume/program/Logon"
                                          << "volume/program" << kProgramRefusal;
        // The root test comes first.
        QTest::addRow("program folder on a root") << "volume"
                                                  << "volume" << kRootRefusal;
    }

    void removeFolderRefusals()
    {
        QFETCH(QString, folder);
        QFETCH(QString, program);
        QFETCH(QString, message);
        setProgramFolderForTesting(tmp(program));
        const QString path = folder == QStringLiteral("/") ? folder : tmp(folder);
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(path)));
        // By the menu, then by the Delete key released in the folder list.
        m_prompt->answerMessage();
        LocalRemoveFolder(m_window->localPane());
        m_prompt->answerMessage();
        QTest::keyRelease(m_window->Dir1(), Qt::Key_Delete);
        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt, 0, message, PromptIcon::Warning);
        verifyMessage(*m_prompt, 1, message, PromptIcon::Warning);
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(path));
    }

    void removeFolderOpensTheParent_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("parent");
        // The rows differ in what the parent is: an ordinary folder, a volume root, or Logon. The
        // last two can't be removed themselves, yet a folder inside them can, and they can be
        // opened afterwards.
        QTest::addRow("two levels down") << "volume/a/b"
                                         << "volume/a";
        QTest::addRow("directly below a volume root") << "volume/a"
                                                      << "volume";
        QTest::addRow("inside Logon") << "volume/program/Logon/inner"
                                      << "volume/program/Logon";
    }

    void removeFolderOpensTheParent()
    {
        QFETCH(QString, folder);
        QFETCH(QString, parent);
        QVERIFY(QDir().mkpath(tmp(folder)));
        QVERIFY(makeFile(tmp(parent + QStringLiteral("/beside.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(folder))));
        m_prompt->answerMessage(PromptAnswer::Yes);
        LocalRemoveFolder(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt,
                      0,
                      kRemoveQuestion.arg(QFileInfo(tmp(folder)).fileName()),
                      PromptIcon::Question,
                      PromptButtons::YesNo);
        QVERIFY(!QFileInfo::exists(tmp(folder)));
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(parent)));
        QCOMPARE(session().strLocalPath, QFile::encodeName(tmp(parent) + QLatin1Char('/')));
        QVERIFY(rowOfName(files(), QStringLiteral("beside.txt")) >= 0);
        QVERIFY(!dir1Texts(m_window->localPane()).contains(QFileInfo(tmp(folder)).fileName()));
    }

    void removeFolderAnsweredNo()
    {
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/a/b"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/a/b")))));
        m_prompt->answerMessage(PromptAnswer::No);
        QTest::keyRelease(m_window->Dir1(), Qt::Key_Delete);
        QCOMPARE(m_prompt->messages().size(), 1);
        QVERIFY(QFileInfo(tmp(QStringLiteral("volume/a/b"))).isDir());
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(tmp(QStringLiteral("volume/a/b"))));
    }

    // A folder that holds files and folders: one question names it and what it holds; Cancel
    // leaves everything; the answer moves it into the user's trash (the freedesktop layout: the
    // folder under Trash/files, its record under Trash/info) and opens the parent.
    void removeFolderThatIsNotEmptyGoesToTheTrash_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addRow("moved to the trash") << true;
        QTest::addRow("cancelled") << false;
    }

    void removeFolderThatIsNotEmptyGoesToTheTrash()
    {
        QFETCH(bool, confirm);
        // The folder lies beside the trash (the test's own data folder), so it can go there.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QVERIFY(QDir().mkpath(data));
        QTemporaryDir beside(data + QStringLiteral("/larkspan-test-XXXXXX"));
        QVERIFY(beside.isValid());
        const QString folder = beside.path() + QStringLiteral("/full");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner/deeper")));
        QVERIFY(makeFile(folder + QStringLiteral("/keep.txt")));
        QVERIFY(makeFile(folder + QStringLiteral("/inner/two.txt")));
        QVERIFY(makeFile(folder + QStringLiteral("/inner/deeper/three.txt")));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(folder)));
        m_prompt->answerChoice(confirm ? 0 : 1);
        LocalRemoveFolder(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 0);
        QCOMPARE(m_prompt->choices().size(), 1);
        const ChoiceRequest& question = m_prompt->choices().at(0);
        QCOMPARE(question.text,
                 QStringLiteral("The folder \"full\" holds 3 file(s) and 2 folder(s). Move it with everything in it "
                                "to the trash?"));
        QCOMPARE(question.choices, (QStringList{QStringLiteral("&Move to trash"), QStringLiteral("Cancel")}));
        QCOMPARE(question.escapeChoice, 1);
        const QString trashed = data + QStringLiteral("/Trash/files/full");
        if (!confirm) {
            QVERIFY(QFileInfo(folder + QStringLiteral("/inner/deeper/three.txt")).isFile());
            QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(folder));
            return;
        }
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo(trashed + QStringLiteral("/inner/deeper/three.txt")).isFile());
        QFile info(data + QStringLiteral("/Trash/info/full.trashinfo"));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QByteArray record = info.readAll();
        QVERIFY2(record.contains("[Trash Info]") && record.contains("DeletionDate="), record.constData());
        QVERIFY2(record.contains("Path=" + QUrl::toPercentEncoding(folder, "/")), record.constData());
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(beside.path()));
        // The test's own trash is emptied again.
        QVERIFY(QDir(trashed).removeRecursively());
        QVERIFY(info.remove());
    }

    // Where no trash can take it (another device than the user's trash), the same question says
    // so, and the answer deletes it with everything in it; links in it go, what they lead to stays.
    void removeFolderThatIsNotEmptyWithoutATrash()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QVERIFY(QDir().mkpath(data));
        struct stat dataStat{};
        struct stat shmStat{};
        if (::stat(QFile::encodeName(data).constData(), &dataStat) != 0 || ::stat("/dev/shm", &shmStat) != 0 ||
            dataStat.st_dev == shmStat.st_dev)
            QSKIP("no second device (/dev/shm) beside the trash's");
        QTemporaryDir other(QStringLiteral("/dev/shm/larkspan-test-XXXXXX"));
        QVERIFY(other.isValid());
        const QString folder = other.path() + QStringLiteral("/full");
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
        QVERIFY(makeFile(folder + QStringLiteral("/inner/two.txt")));
        // A link to a file outside: the link goes, the file stays.
        QVERIFY(makeFile(tmp(QStringLiteral("outside.txt"))));
        QVERIFY(QFile::link(tmp(QStringLiteral("outside.txt")), folder + QStringLiteral("/inner/link")));
        QVERIFY(QFile::link(tmp(), folder + QStringLiteral("/folderlink")));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(folder)));
        m_prompt->answerChoice(0);
        LocalRemoveFolder(m_window->localPane());
        QCOMPARE(m_prompt->choices().size(), 1);
        QCOMPARE(m_prompt->choices().at(0).text,
                 QStringLiteral("The folder \"full\" holds 3 file(s) and 1 folder(s). There is no trash for it: "
                                "delete it with everything in it for good?"));
        QCOMPARE(m_prompt->choices().at(0).choices.at(0), QStringLiteral("&Delete all"));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo(tmp(QStringLiteral("outside.txt"))).isFile());
        QCOMPARE(Dir1Path(m_window->localPane()), QFile::encodeName(other.path()));
    }

    // An empty folder keeps the plain question and removal.
    void removeEmptyFolderAsksThePlainQuestion()
    {
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/empty"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/empty")))));
        m_prompt->answerMessage(PromptAnswer::Yes);
        LocalRemoveFolder(m_window->localPane());
        QCOMPARE(m_prompt->choices().size(), 0);
        verifyMessage(*m_prompt,
                      0,
                      QStringLiteral("Are you sure to remove this folder: \"empty\"? Make sure it contains no files!\r\n"
                                     "If you are, don't look for it in recycle!"),
                      PromptIcon::Question,
                      PromptButtons::YesNo);
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("volume/empty"))));
    }

    // ---- Delete files

    void deleteNeedsACurrentFile()
    {
        QVERIFY(makeFile(tmp(QStringLiteral("volume/one.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume")))));
        // Right after a listing nothing is current: by the menu and by the Delete key.
        m_prompt->answerMessage();
        LocalDeleteFiles(m_window->localPane());
        m_prompt->answerMessage();
        QTest::keyClick(m_window->ListView1(), Qt::Key_Delete);
        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt, 0, QStringLiteral("Nothing to Delete"), PromptIcon::Warning);
        verifyMessage(*m_prompt, 1, QStringLiteral("Nothing to Delete"), PromptIcon::Warning);
        QVERIFY(QFileInfo::exists(tmp(QStringLiteral("volume/one.txt"))));
    }

    void deleteThreeOfFive_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addRow("menu") << false;
        QTest::addRow("Delete key") << true;
    }

    void deleteThreeOfFive()
    {
        QFETCH(bool, byKey);
        const QStringList names{QStringLiteral("1.txt"),
                                QStringLiteral("2.txt"),
                                QStringLiteral("3.txt"),
                                QStringLiteral("4.txt"),
                                QStringLiteral("5.txt")};
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work"))));
        for (const QString& name : names)
            QVERIFY(makeFile(tmp(QStringLiteral("volume/work/") + name)));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/work")))));

        // A No first: nothing happens.
        QVERIFY(selectRows(m_window->ListView1(),
                           {QStringLiteral("1.txt"), QStringLiteral("3.txt"), QStringLiteral("5.txt")},
                           QStringLiteral("3.txt")));
        m_prompt->answerMessage(PromptAnswer::No);
        LocalDeleteFiles(m_window->localPane());
        verifyMessage(*m_prompt, 0, kDeleteQuestion, PromptIcon::Question, PromptButtons::YesNo);
        QCOMPARE(rowNames(files()), names);

        m_prompt->answerMessage(PromptAnswer::Yes);
        if (byKey)
            QTest::keyClick(m_window->ListView1(), Qt::Key_Delete);
        else
            LocalDeleteFiles(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt, 1, kDeleteQuestion, PromptIcon::Question, PromptButtons::YesNo);
        QCOMPARE(QDir(tmp(QStringLiteral("volume/work"))).entryList(QDir::Files),
                 (QStringList{QStringLiteral("2.txt"), QStringLiteral("4.txt")}));
        QCOMPARE(rowNames(files()), (QStringList{QStringLiteral("2.txt"), QStringLiteral("4.txt")}));
        QVERIFY(!m_window->ListView1()->currentIndex().isValid());
    }

    void deleteGoesOnAfterARefusal()
    {
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work"))));
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            QVERIFY(makeFile(tmp(QStringLiteral("volume/work/") + QLatin1String(name))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/work")))));
        QVERIFY(selectRows(m_window->ListView1(),
                           {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
        // Behind the pane's back b.txt becomes a folder (with a file in it), which unlink refuses even
        // to root; a.txt is gone already, which is what was asked.
        QVERIFY(QFile::remove(tmp(QStringLiteral("volume/work/b.txt"))));
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work/b.txt"))));
        QVERIFY(makeFile(tmp(QStringLiteral("volume/work/b.txt/inside"))));
        QVERIFY(QFile::remove(tmp(QStringLiteral("volume/work/a.txt"))));
        m_prompt->answerMessage(PromptAnswer::Yes);
        m_prompt->answerMessage();
        LocalDeleteFiles(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt,
                      1,
                      QStringLiteral("The file \"%1\" could not be deleted: Is a directory")
                          .arg(tmp(QStringLiteral("volume/work/b.txt"))),
                      PromptIcon::Warning);
        // The file after the refused one was still deleted; the pane shows what is there.
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("volume/work/c.txt"))));
        QVERIFY(QFileInfo(tmp(QStringLiteral("volume/work/b.txt/inside"))).isFile());
        QVERIFY(QFileInfo::exists(tmp(QStringLiteral("volume/work/d.txt"))));
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("d.txt")});
        QVERIFY(dir1Texts(m_window->localPane()).contains(QStringLiteral("b.txt")));
    }

    void deleteBeyondRow32767()
    {
        // Lists of any length: the last of 33,000 rows is deleted, the first stays.
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/many"))));
        constexpr int kFiles = 33000;
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray path =
                QFile::encodeName(tmp(QStringLiteral("volume/many/f%1").arg(i, 5, 10, QLatin1Char('0'))));
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/many")))));
        QCOMPARE(files().rowCount(), kFiles);
        QVERIFY(selectRows(m_window->ListView1(), {QStringLiteral("f32999"), QStringLiteral("f32768")}));
        m_prompt->answerMessage(PromptAnswer::Yes);
        LocalDeleteFiles(m_window->localPane());
        QCOMPARE(files().rowCount(), kFiles - 2);
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("volume/many/f32999"))));
        QVERIFY(!QFileInfo::exists(tmp(QStringLiteral("volume/many/f32768"))));
        QVERIFY(QFileInfo::exists(tmp(QStringLiteral("volume/many/f32767"))));
        QCOMPARE(files().rowAt(kFiles - 3).name, QStringLiteral("f32998"));
    }

    // ---- Folders and files named with bytes that are not UTF-8

    // Every command reaches the very bytes the folder read gave: new folder, open, rename, delete
    // and remove folder, inside a folder and on a file whose names are not valid UTF-8 ("\xe9t\xe9"
    // is "été" in Latin-1).
    void commandsOnNamesThatAreNotUtf8()
    {
        RecordingLauncher launcher;
        const QByteArray volume = QFile::encodeName(tmp(QStringLiteral("volume")));
        const QByteArray folder = volume + "/\xe9t\xe9";
        const QByteArray file = folder + "/\xe9t\xe9.txt";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::close(fd), 0);

        QVERIFY(SetDir1Path(m_window->localPane(), folder));
        QCOMPARE(Dir1Path(m_window->localPane()), folder);
        QCOMPARE(session().strLocalPath, folder + '/');
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("\u00e9t\u00e9.txt")});
        QCOMPARE(files().rowAt(0).rawName, QByteArray("\xe9t\xe9.txt"));

        // Opening the file hands the desktop its own bytes.
        QTreeView* list = m_window->ListView1();
        QVERIFY(selectRows(list, {QStringLiteral("\u00e9t\u00e9.txt")}));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(launcher.launches.size(), 1);
        QCOMPARE(launcher.launches.at(0).file, file);
        QCOMPARE(launcher.launches.at(0).workingFolder, folder + '/');

        // A new folder is made inside it.
        m_prompt->answerInput(QStringLiteral("new"));
        LocalNewFolder(m_window->localPane());
        struct stat info;
        QCOMPARE(::stat((folder + "/new").constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));

        // Renamed in place, and renamed back to its old bytes by the file system alone.
        QVERIFY(selectRows(list, {QStringLiteral("\u00e9t\u00e9.txt")}));
        LocalRenameStart(m_window->localPane());
        QVERIFY(typeIntoEditor(list, QStringLiteral("renamed.txt")));
        QCOMPARE(::access((folder + "/renamed.txt").constData(), F_OK), 0);
        QCOMPARE(::access(file.constData(), F_OK), -1);
        QCOMPARE(rowNames(files()), QStringList{QStringLiteral("renamed.txt")});
        QCOMPARE(::rename((folder + "/renamed.txt").constData(), file.constData()), 0);

        // Deleted.
        LocalRefresh(m_window->localPane());
        QVERIFY(selectRows(list, {QStringLiteral("\u00e9t\u00e9.txt")}));
        m_prompt->answerMessage(PromptAnswer::Yes);
        LocalDeleteFiles(m_window->localPane());
        QCOMPARE(::access(file.constData(), F_OK), -1);
        QCOMPARE(files().rowCount(), 0);

        // The new folder, then the folder itself, removed; each time the parent opens.
        QVERIFY(SetDir1Path(m_window->localPane(), folder + "/new"));
        m_prompt->answerMessage(PromptAnswer::Yes);
        LocalRemoveFolder(m_window->localPane());
        QCOMPARE(Dir1Path(m_window->localPane()), folder);
        m_prompt->answerMessage(PromptAnswer::Yes);
        LocalRemoveFolder(m_window->localPane());
        QCOMPARE(::access(folder.constData(), F_OK), -1);
        QCOMPARE(Dir1Path(m_window->localPane()), volume);
        QCOMPARE(m_prompt->messages().size(), 3);
        verifyMessage(
            *m_prompt, 1, kRemoveQuestion.arg(QStringLiteral("new")), PromptIcon::Question, PromptButtons::YesNo);
        verifyMessage(*m_prompt,
                      2,
                      kRemoveQuestion.arg(QStringLiteral("\u00e9t\u00e9")),
                      PromptIcon::Question,
                      PromptButtons::YesNo);
    }

    // What the desktop's launcher gets: the file's address with its bytes percent-encoded as they
    // are, and a program started by its own path in its own folder.
    void desktopLaunchKeepsTheBytes()
    {
        const QByteArray folder = QFile::encodeName(tmp(QStringLiteral("volume"))) + "/\xe9t\xe9 x";
        QCOMPARE(::mkdir(folder.constData(), 0755), 0);

        const QUrl url = localFileUrl(folder + "/\xe9.txt");
        QVERIFY(url.isValid());
        QVERIFY(url.isLocalFile());
        // The byte E9 must come out as %E9 and the blank as %20, so the folder's name reads
        // "%E9t%E9%20x". A detour over a QString would give %C3%A9, the address of another file.
        // The slashes in the first part are left unencoded because they separate folders.
        QCOMPARE(url.toEncoded(),
                 QByteArray("file://") + QFile::encodeName(tmp(QStringLiteral("volume"))).toPercentEncoding("/") +
                     "/%E9t%E9%20x/%E9.txt");

        // The program writes the folder it runs in next to its folder.
        const QByteArray program = folder + "/\xe9run";
        const QByteArray report = QFile::encodeName(tmp(QStringLiteral("volume/where.txt")));
        // The script is written under a plain name and then moved with ::rename, since writeFile
        // is given a QString path, which could not carry the byte E9. It writes to
        // "../where.txt.part" and moves that into place once finished, so the report never exists
        // half written. Being relative, the path reaches volume/where.txt only when the script
        // runs in the folder it was given.
        QVERIFY(writeFile(tmp(QStringLiteral("volume/script")),
                          "#!/bin/sh\n/bin/pwd -P > ../where.txt.part && mv ../where.txt.part ../where.txt\n"));
        QCOMPARE(::rename(QFile::encodeName(tmp(QStringLiteral("volume/script"))).constData(), program.constData()), 0);
        QCOMPARE(::chmod(program.constData(), 0755), 0);
        int error = 0;
        QVERIFY(startDetachedProgram(program, folder, &error));
        // A true result says only that the program was started; it runs on its own, so its report
        // is waited for, up to ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(::access(report.constData(), F_OK) == 0, 10000);
        QFile where(QFile::decodeName(report));
        QVERIFY(where.open(QIODevice::ReadOnly));
        // "pwd -P" prints the path with symbolic links resolved, and the temporary folder may lie
        // behind one, so the expected path is resolved the same way. With a null buffer realpath
        // allocates the result, which has to be freed after it is copied.
        char* real = ::realpath(folder.constData(), nullptr);
        QVERIFY(real != nullptr);
        const QByteArray expected = QByteArray(real) + '\n';
        std::free(real);
        QCOMPARE(where.readAll(), expected);

        // A program that cannot be started says so.
        QVERIFY(!startDetachedProgram(folder + "/missing", folder, &error));
        QCOMPARE(error, ENOENT);
        QVERIFY(!startDetachedProgram(program, folder + "/missing", &error));
        QCOMPARE(error, ENOENT);
    }

    // ---- Opening the current file

    void openNeedsACurrentFile()
    {
        RecordingLauncher launcher;
        QVERIFY(makeFile(tmp(QStringLiteral("volume/one.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume")))));
        QTreeView* list = m_window->ListView1();
        // Enter, and a double click on an empty part of the list.
        m_prompt->answerMessage();
        QTest::keyClick(list, Qt::Key_Return);
        m_prompt->answerMessage();
        const QPoint empty(list->viewport()->width() - 10, list->viewport()->height() - 10);
        QVERIFY(!list->indexAt(empty).isValid());
        QTest::mouseDClick(
            m_window->windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(m_window.get(), empty));
        QCOMPARE(m_prompt->messages().size(), 2);
        verifyMessage(*m_prompt, 0, QStringLiteral("Nothing to open!"), PromptIcon::Warning);
        verifyMessage(*m_prompt, 1, QStringLiteral("Nothing to open!"), PromptIcon::Warning);
        QVERIFY(launcher.launches.isEmpty());
    }

    // After a listing no row is current, and focus alone (the window activated again, Tab, a click
    // elsewhere handing the focus on) never makes one current: Enter, Delete and Rename then say
    // that nothing is chosen and touch no file.
    void focusNeverMakesARowCurrent_data()
    {
        // The reasons travel as int and are cast back to Qt::FocusReason when the events are made.
        QTest::addColumn<int>("reason");
        QTest::addRow("window activated again") << int(Qt::ActiveWindowFocusReason);
        QTest::addRow("Tab") << int(Qt::TabFocusReason);
        QTest::addRow("Shift+Tab") << int(Qt::BacktabFocusReason);
        QTest::addRow("shortcut") << int(Qt::ShortcutFocusReason);
        QTest::addRow("other") << int(Qt::OtherFocusReason);
    }

    void focusNeverMakesARowCurrent()
    {
        QFETCH(int, reason);
        RecordingLauncher launcher;
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work"))));
        QVERIFY(makeFile(tmp(QStringLiteral("volume/work/first.txt"))));
        QVERIFY(makeFile(tmp(QStringLiteral("volume/work/second.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/work")))));
        QTreeView* list = m_window->ListView1();
        QVERIFY(!list->currentIndex().isValid());

        // The focus comes and goes twice, as when the user switches windows.
        for (int round = 0; round < 2; ++round) {
            QFocusEvent in(QEvent::FocusIn, static_cast<Qt::FocusReason>(reason));
            QApplication::sendEvent(list, &in);
            QVERIFY(!list->currentIndex().isValid());
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QApplication::sendEvent(list, &out);
        }
        QFocusEvent in(QEvent::FocusIn, static_cast<Qt::FocusReason>(reason));
        QApplication::sendEvent(list, &in);
        QVERIFY(!list->currentIndex().isValid());
        QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());

        m_prompt->answerMessage();
        QTest::keyClick(list, Qt::Key_Return);
        m_prompt->answerMessage();
        QTest::keyClick(list, Qt::Key_Delete);
        m_prompt->answerMessage();
        LocalRenameStart(m_window->localPane());
        QCOMPARE(m_prompt->messages().size(), 3);
        verifyMessage(*m_prompt, 0, QStringLiteral("Nothing to open!"), PromptIcon::Warning);
        verifyMessage(*m_prompt, 1, QStringLiteral("Nothing to Delete"), PromptIcon::Warning);
        verifyMessage(*m_prompt, 2, QStringLiteral("nothing to rename!"), PromptIcon::Warning);
        QVERIFY(launcher.launches.isEmpty());
        QVERIFY(!editorOpen(list));
        QCOMPARE(rowNames(files()), (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}));

        // A row the user makes current stays current when the focus comes back.
        QVERIFY(selectRows(list, {QStringLiteral("second.txt")}));
        QApplication::sendEvent(list, &in);
        QCOMPARE(list->currentIndex().row(), rowOfName(files(), QStringLiteral("second.txt")));
    }

    void openFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("kind"); // LocalLaunch::Kind when launched
        // `asked` and `kind` are separate matters. A program started by its own path needs both
        // the executable bit and content that begins like a script or an ELF file. A question
        // comes for those, and also for types that are handed to the desktop but would be run
        // there.
        const int desktop = int(LocalLaunch::Kind::Desktop);
        const int program = int(LocalLaunch::Kind::Program);
        QTest::addRow("text file") << "notes.txt" << QByteArray("hello\n") << 0644 << false << desktop;
        QTest::addRow("script") << "run.sh" << QByteArray("#!/bin/sh\necho hi\n") << 0755 << true << program;
        QTest::addRow("script without a name") << "tool" << QByteArray("#!/bin/sh\n") << 0700 << true << program;
        // The literal is split after \x7f because "E" is a hex digit and would be read as part of
        // the escape.
        QTest::addRow("ELF program") << "prog"
                                     << QByteArray("\x7f"
                                                   "ELF\x02\x01\x01",
                                                   7)
                                     << 0755 << true << program;
        // The bit alone, as every file on a FAT volume has it, does not make a program.
        QTest::addRow("data with the bit")
            << "photo.jpg" << QByteArray("\xff\xd8\xff\xe0", 4) << 0777 << false << desktop;
        QTest::addRow("script without the bit") << "run.sh" << QByteArray("#!/bin/sh\n") << 0644 << false << desktop;
        // Types the desktop would run are asked about too.
        QTest::addRow("desktop entry") << "start.desktop" << QByteArray("[Desktop Entry]\nType=Application\n") << 0644
                                       << true << desktop;
        // The length is given because the content holds a NUL: without it QByteArray would stop
        // there and keep three bytes.
        QTest::addRow("Windows program") << "setup.exe" << QByteArray("MZ\x90\x00", 4) << 0644 << true << desktop;
    }

    void openFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(bool, asked);
        QFETCH(int, kind);
        RecordingLauncher launcher;
        QVERIFY(QDir().mkpath(tmp(QStringLiteral("volume/work"))));
        QVERIFY(makeFile(tmp(QStringLiteral("volume/work/") + name), content, mode));
        QVERIFY(makeFile(tmp(QStringLiteral("volume/work/zz.txt"))));
        QVERIFY(SetDir1Path(m_window->localPane(), QFile::encodeName(tmp(QStringLiteral("volume/work")))));
        QTreeView* list = m_window->ListView1();
        const QPoint onRow = list->visualRect(files().index(rowOfName(files(), name), 0)).center();

        // A No leaves the file unopened; then a Yes (or no question) opens it.
        if (asked) {
            m_prompt->answerMessage(PromptAnswer::No);
            QTest::mouseDClick(
                m_window->windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(m_window.get(), onRow));
            QCOMPARE(m_prompt->messages().size(), 1);
            verifyMessage(*m_prompt,
                          0,
                          QStringLiteral("The file \"%1\" is a program. Are you sure to run it?").arg(name),
                          PromptIcon::Question,
                          PromptButtons::YesNo);
            QVERIFY(launcher.launches.isEmpty());
            m_prompt->answerMessage(PromptAnswer::Yes);
        }
        QTest::mouseDClick(
            m_window->windowHandle(), Qt::LeftButton, {}, list->viewport()->mapTo(m_window.get(), onRow));
        QCOMPARE(m_prompt->messages().size(), asked ? 2 : 0);
        QCOMPARE(launcher.launches.size(), 1);
        const LocalLaunch& launch = launcher.launches.at(0);
        QCOMPARE(int(launch.kind), kind);
        QCOMPARE(launch.file, QFile::encodeName(tmp(QStringLiteral("volume/work/") + name)));
        QCOMPARE(launch.workingFolder, QFile::encodeName(tmp(QStringLiteral("volume/work/"))));

        // Enter on the current row does the same.
        if (asked)
            m_prompt->answerMessage(PromptAnswer::Yes);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(launcher.launches.size(), 2);
        QCOMPARE(launcher.launches.at(1).file, launch.file);
    }
};

// Supplies main() with the application object the widgets need. The moc output included after it
// holds the code for Q_OBJECT, which a class declared in a .cpp file can't link without.
QTEST_MAIN(TestLocalOps)
#include "test_localops.moc"
