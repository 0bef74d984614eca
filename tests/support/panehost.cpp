/*
 * Builds a small window around a local and a remote pane and ties their requests to the file
 * commands. Both panes get the same BusyState, and the window's own log becomes the program's
 * activity log. The accessors pass on the panes' own controls. Tests start with openPaneHost and
 * finish with closePaneHost, which keep the prompter in place for the whole life of the window.
 */
#include "support/panehost.h"

#include "browse/localpane.h"
#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "browse/remotepane.h"
#include "fileops/localops.h"
#include "fileops/openfile.h"
#include "fileops/remoteops.h"
#include "shell/activitylog.h"
#include "shell/busy.h"
#include "support/scriptedprompt.h"
#include "support/windowfixture.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeView>

namespace larkspan::test
{

PaneHost::PaneHost()
{
    setObjectName(QStringLiteral("PaneHost"));
    BusyState& busy = BusyState::of(*this);
    m_local = new LocalPane(this, busy, this);
    m_remote = new RemotePane(this, busy, this);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("txtInfo"));
    m_log->setReadOnly(true);

    auto* local = new QVBoxLayout;
    local->addWidget(m_local->Drive1());
    local->addWidget(m_local->Dir1());
    local->addWidget(m_local->ListView1(), 1);
    auto* remote = new QVBoxLayout;
    remote->addWidget(m_remote->TView1());
    remote->addWidget(m_remote->ListView2(), 1);
    auto* panes = new QHBoxLayout;
    panes->addLayout(local);
    panes->addLayout(remote, 2);
    auto* column = new QVBoxLayout(this);
    column->addLayout(panes, 1);
    column->addWidget(m_log);
    resize(640, 456);

    // Registered before the local pane loads, so that anything logged during the load lands in
    // this window.
    setActivityLog(m_log);
    // The Delete keys and opening a file, as the main window hands them to the file commands.
    connect(m_local, &LocalPane::openFileRequested, this, [this] { OpenLocalFile(*m_local); });
    connect(m_local, &LocalPane::deleteFilesRequested, this, [this] { LocalDeleteFiles(*m_local); });
    connect(m_local, &LocalPane::removeFolderRequested, this, [this] { LocalRemoveFolder(*m_local); });
    connect(m_remote, &RemotePane::deleteFilesRequested, this, [this] { RemoteDeleteFiles(*m_remote); });
    connect(m_remote, &RemotePane::removeFolderRequested, this, [this] { RemoteRemoveFolder(*m_remote); });
    installRemotePane(*m_remote);
    // Comes last, when the log, the connections and the remote pane are all in place.
    LoadLocalPane(*m_local);
}

PaneHost::~PaneHost()
{
    // The log widget is deleted with this window's children after this body, so the program must
    // not keep pointing at it. If another host has registered its log since, that one stays.
    if (activityLog() == m_log)
        setActivityLog(nullptr);
}

bool PaneHost::isBusy() const
{
    // Both panes share one BusyState, so the local pane answers for the remote one too.
    return m_local->isBusy();
}

QComboBox* PaneHost::Drive1() const
{
    return m_local->Drive1();
}

QListWidget* PaneHost::Dir1() const
{
    return m_local->Dir1();
}

QTreeView* PaneHost::ListView1() const
{
    return m_local->ListView1();
}

FileListModel* PaneHost::localFiles() const
{
    return m_local->localFiles();
}

NodeTree* PaneHost::TView1() const
{
    return m_remote->TView1();
}

QTreeView* PaneHost::ListView2() const
{
    return m_remote->ListView2();
}

FileListModel* PaneHost::remoteFiles() const
{
    return m_remote->remoteFiles();
}

bool openPaneHost(std::unique_ptr<PaneHost>& host, std::unique_ptr<ScriptedPrompt>& prompt)
{
    installFreshPrompt(prompt);
    // The constructor already loads the local pane, so the prompter has to be installed by now. A
    // host still held here is destroyed only after the new one is built.
    host = std::make_unique<PaneHost>();
    return showExposed(*host);
}

int closePaneHost(std::unique_ptr<PaneHost>& host, std::unique_ptr<ScriptedPrompt>& prompt)
{
    // The window goes first, so a question asked while it closes still meets the scripted
    // prompter.
    host.reset();
    return endPrompting(prompt);
}

} // namespace larkspan::test
