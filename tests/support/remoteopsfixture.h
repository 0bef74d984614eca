#pragma once

// The fixture of the remote file and folder command tests: the two panes alone (no main window)
// against a real FTP server (pyftpdlib on 127.0.0.1, refusing DELE, MKD and RMD of names holding "refused"),
// emptied before every test, and the helpers that read what happened (the log line by line, the
// commands the server received, its disk, the tree and the list).

#include "browse/filelistmodel.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "fileops/remoteops.h"
#include "fileops/rename.h"
#include "session/sessionconnect.h"
#include "session/sessionstate.h"
#include "shell/activitylog.h"
#include "support/filetools.h"
#include "support/ftpservers.h"
#include "support/logcheck.h"
#include "support/panehost.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>
#include <QTreeWidgetItem>

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace larkspan::test
{

inline const QString kAppTitleText = QStringLiteral("Larkspan");

// A prompter that fails at a chosen box, as an unexpected failure inside a command would.
class ThrowingPrompter : public Prompter
{
public:
    bool throwOnInput = false;
    bool throwOnMessage = false;
    QString answer;
    int boxes = 0;

    PromptAnswer message(const MessageRequest&) override
    {
        ++boxes;
        if (throwOnMessage)
            throw std::runtime_error("message box failed");
        return PromptAnswer::Ok;
    }
    QString input(const InputRequest&) override
    {
        ++boxes;
        if (throwOnInput)
            throw std::runtime_error("input box failed");
        return answer;
    }
};

// Names are given as raw bytes: some are not UTF-8.
inline bool exists(const QByteArray& path)
{
    return ::access(path.constData(), F_OK) == 0;
}

// Removes everything inside `dir` by the names' bytes (some are not UTF-8). Bounded by depth.
bool removeContents(const QByteArray& dir, int depth = 0);

// Counts the key releases that reach a widget.
class KeyReleaseCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyRelease)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

class RemoteOpsFixture : public QObject
{
    Q_OBJECT

protected:
    PyFtpServer m_server;
    std::unique_ptr<ScriptedPrompt> m_prompt;
    std::unique_ptr<PaneHost> m_window;
    QTime m_from;

    QByteArray rootPath() const
    {
        return QFile::encodeName(m_server.root());
    }

    // A path on the server's disk for a server path ("/pub/a.txt").
    QByteArray disk(const QByteArray& serverPath) const
    {
        return rootPath() + serverPath;
    }

    bool makeFile(const QByteArray& serverPath)
    {
        const QByteArray dir = disk(serverPath.left(serverPath.lastIndexOf('/') + 1));
        return QDir().mkpath(QFile::decodeName(dir)) && writeRawFile(disk(serverPath), "x");
    }

    bool makeFolder(const QByteArray& serverPath)
    {
        return QDir().mkpath(QFile::decodeName(disk(serverPath)));
    }

    void connectToServer()
    {
        connectWindow(*m_window, loopbackRequest(m_server.user(), m_server.password(), m_server.port()));
    }

    // Opens the folders of `key` one level after the other from the top, as clicks would.
    void openFolder(const QByteArray& key)
    {
        NodeTree* tree = m_window->TView1();
        QByteArray partial = "/";
        const QList<QByteArray> segments = key.split('/');
        for (const QByteArray& segment : segments) {
            if (segment.isEmpty())
                continue;
            partial += segment + '/';
            QTreeWidgetItem* node = tree->findNode(partial);
            QVERIFY2(node != nullptr, partial.constData());
            tree->setCurrentItem(node);
            RemoteRefresh(m_window->remotePane());
        }
        QCOMPARE(session().strRemotePath, key);
        QCOMPARE(NodeTree::nodeKey(tree->selectedNode()), key);
    }

    // Starts the record of one step: an empty log, no commands yet, no boxes yet.
    void beginStep()
    {
        LogClear();
        m_server.clearCommands();
        m_prompt->reset();
        m_from = logSpanStart();
    }

    QStringList messages() const
    {
        return logMessages(m_from);
    }

    // The commands of the given verbs the server received, in order.
    QStringList sent(const QStringList& verbs) const
    {
        QStringList result;
        for (const QString& command : m_server.commands()) {
            if (verbs.contains(command.section(QLatin1Char(' '), 0, 0).toUpper()))
                result << command;
        }
        return result;
    }

    // Every command the server received, but the QUIT of a connection closed earlier.
    QStringList requests() const
    {
        QStringList result;
        for (const QString& command : m_server.commands()) {
            if (command.section(QLatin1Char(' '), 0, 0).toUpper() != QLatin1String("QUIT"))
                result << command;
        }
        return result;
    }

    QList<QByteArray> rawSent(const QByteArray& verb) const
    {
        QList<QByteArray> result;
        for (const QByteArray& command : m_server.rawCommands()) {
            if (command.startsWith(verb + ' '))
                result << command;
        }
        return result;
    }

    // True when a listing request came after the last command of `verb` (any listing when none
    // of `verb` came).
    bool listedAfter(const QString& verb) const
    {
        const QStringList commands = m_server.commands();
        qsizetype last = -1;
        for (qsizetype i = 0; i < commands.size(); ++i) {
            if (commands[i].section(QLatin1Char(' '), 0, 0).toUpper() == verb)
                last = i;
        }
        for (qsizetype i = last + 1; i < commands.size(); ++i) {
            const QString v = commands[i].section(QLatin1Char(' '), 0, 0).toUpper();
            if (v == QLatin1String("MLSD") || v == QLatin1String("LIST") || v == QLatin1String("NLST"))
                return true;
        }
        return false;
    }

    QStringList rowNames() const
    {
        QStringList names;
        for (const FileRow& row : m_window->remoteFiles()->rows())
            names << row.name;
        return names;
    }

    int rowOf(const QString& name) const
    {
        return static_cast<int>(rowNames().indexOf(name));
    }

    // Selects the rows of `names` (in the order given) and makes the last one current.
    void selectFiles(const QStringList& names)
    {
        QTreeView* view = m_window->ListView2();
        view->clearSelection();
        for (const QString& name : names) {
            const int row = rowOf(name);
            QVERIFY2(row >= 0, qPrintable(name));
            const QModelIndex index = m_window->remoteFiles()->index(row, 0);
            view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    QStringList childKeys(const QByteArray& key) const
    {
        QStringList keys;
        const QTreeWidgetItem* node = m_window->TView1()->findNode(key);
        for (int i = 0; node != nullptr && i < node->childCount(); ++i)
            keys << QString::fromUtf8(NodeTree::nodeKey(node->child(i)));
        keys.sort();
        return keys;
    }

    void verifyOneMessage(const QString& text, PromptIcon icon, PromptButtons buttons = PromptButtons::Ok)
    {
        QCOMPARE(m_prompt->messages().size(), 1);
        verifyMessage(*m_prompt, 0, text, icon, buttons);
    }

    void pressDelete(QWidget* widget,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     Qt::Key key = Qt::Key_Delete,
                     bool autoRepeat = false)
    {
        QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(widget, &release);
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        PyFtpServer::Options options;
        options.loginFailDelaySeconds = 0;
        options.refuse = QStringList{
            QStringLiteral("DELE:*refused*"), QStringLiteral("MKD:*refused*"), QStringLiteral("RMD:*refused*")};
        QVERIFY(m_server.start(options));
    }

    void cleanupTestCase()
    {
        m_server.stop();
    }

    void init()
    {
        // Every test starts on an empty server folder.
        QVERIFY(removeContents(rootPath()));
        QVERIFY(openPaneHost(m_window, m_prompt));
    }

    void cleanup()
    {
        QCOMPARE(closePaneHost(m_window, m_prompt), 0);
    }
};

} // namespace larkspan::test
