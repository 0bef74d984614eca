#pragma once

// The two panes without the main window, for tests of the file commands: a plain top-level widget
// holding a local and a remote pane side by side above an activity log (registered as the
// program's), with the busy mark the panes share. The panes' Delete keys and the opening of a local
// file run the file commands, as the main window wires them; everything else a test runs itself on
// the pane it needs. It is the
// connect flow's ConnectionView, so a connect lists into its remote pane.

#include "session/sessionconnect.h"

#include <QString>
#include <QWidget>

#include <memory>

class QComboBox;
class QListView;
class QListWidget;
class QPlainTextEdit;
class QTreeView;

namespace larkspan
{
class FileListModel;
class LocalPane;
class NodeTree;
class RemotePane;
} // namespace larkspan

namespace larkspan::test
{

class ScriptedPrompt;

class PaneHost : public QWidget, public larkspan::ConnectionView
{
public:
    PaneHost();
    ~PaneHost() override;

    larkspan::LocalPane& localPane() const
    {
        return *m_local;
    }
    larkspan::RemotePane& remotePane() override
    {
        return *m_remote;
    }
    QWidget& connectionWindow() override
    {
        return *this;
    }
    /// No strip: an empty request.
    larkspan::ConnectRequest stripRequest() const override
    {
        return {};
    }
    void setStatusValues(const QString&, const QString&, const QString&) override
    {
    }
    void setPassiveMark(bool) override
    {
    }
    /// Kept in `protection`.
    void setProtection(const QString& shown) override
    {
        protection = shown;
    }

    /// True while a blocking operation runs on the panes' behalf.
    bool isBusy() const;

    // The panes' controls and models, under their object names.
    QComboBox* Drive1() const;
    QListWidget* Dir1() const;
    QTreeView* ListView1() const;
    larkspan::FileListModel* localFiles() const;
    larkspan::NodeTree* TView1() const;
    QTreeView* ListView2() const;
    larkspan::FileListModel* remoteFiles() const;

    /// What the last connect showed of the session's protection.
    QString protection;

private:
    larkspan::LocalPane* m_local = nullptr;
    larkspan::RemotePane* m_remote = nullptr;
    QPlainTextEdit* m_log = nullptr;
};

/// Starts a test of the panes: installs a fresh scripted prompter in `prompt` (an earlier one goes
/// first), then opens the panes in `host`, shows them and waits until they are exposed. The local
/// pane opens as the main window's does. False when the panes were not exposed.
bool openPaneHost(std::unique_ptr<PaneHost>& host, std::unique_ptr<ScriptedPrompt>& prompt);

/// Ends a test of the panes: closes them and the session's handles, then takes the scripted
/// prompter away. Returns the answers it left unused (check it only after this call).
int closePaneHost(std::unique_ptr<PaneHost>& host, std::unique_ptr<ScriptedPrompt>& prompt);

} // namespace larkspan::test
