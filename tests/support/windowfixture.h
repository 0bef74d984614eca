#pragma once

// The main window of a test, shown offscreen with a scripted prompter installed before it, and
// the pieces tests of the window share: message box checks, menu texts, the login of a test
// server on 127.0.0.1 and paths in a test's temporary folder.

#include "session/sessionconnect.h"
#include "shell/prompt.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QMenu;
class QTemporaryDir;
class QWidget;

namespace larkspan
{
class MainWindow;
} // namespace larkspan

namespace larkspan::test
{

class ScriptedPrompt;

/// Installs a fresh scripted prompter in `prompt`; one left over from an earlier test is taken away
/// first, so the program's own prompter never comes back in between.
void installFreshPrompt(std::unique_ptr<ScriptedPrompt>& prompt);
/// Shows `window` and waits until it is exposed; false when it was not.
bool showExposed(QWidget& window);
/// After a test's window has gone: closes the session's handles, then takes the scripted prompter
/// away (the program's own comes back). Returns the answers it left unused.
int endPrompting(std::unique_ptr<ScriptedPrompt>& prompt);

/// Starts a test of the main window: installs a fresh scripted prompter in `prompt` (one left over
/// from an earlier test is taken away first, so the program's own prompter never comes back in
/// between), then opens the window in `window`, shows it and waits until it is exposed. False
/// when the window was not exposed.
bool openMainWindow(std::unique_ptr<larkspan::MainWindow>& window, std::unique_ptr<ScriptedPrompt>& prompt);

/// Ends a test of the main window: closes the window and the session's handles, then takes the
/// scripted prompter away (the program's own comes back). Returns the answers it left unused.
/// Check that number only after this call: a failing check then leaves no scripted prompter
/// installed, so later tests never wait on a real dialog.
int closeMainWindow(std::unique_ptr<larkspan::MainWindow>& window, std::unique_ptr<ScriptedPrompt>& prompt);

/// Waits until the transfer run of `window`'s transfer window has ended (the run works in the
/// background); true at once when none runs, false when it is still running after `timeoutMs`.
bool waitForTransferRun(QWidget& window, int timeoutMs = 120000);

/// Checks the message box shown as number `index` (from 0): its text, icon, buttons and the
/// program's title.
void verifyMessage(const ScriptedPrompt& prompt,
                   int index,
                   const QString& text,
                   larkspan::PromptIcon icon,
                   larkspan::PromptButtons buttons = larkspan::PromptButtons::Ok);

/// Opens the remote folder `key` through its node of the window's tree, as a click would (the
/// folders above it first, where their nodes are not in the tree yet).
void openRemoteNode(larkspan::MainWindow& window, const QByteArray& key);

/// The texts of a menu's items in order, "-" for a separator.
QStringList menuTexts(const QMenu& menu);

/// A passive connect to 127.0.0.1 on `port` with the login `user` / `password`.
larkspan::ConnectRequest loopbackRequest(const QByteArray& user, const QByteArray& password, quint16 port);

/// Connects `window` (the main window, or the panes alone) by `request` and checks that the
/// session is connected, at the server's "/".
void connectWindow(larkspan::ConnectionView& window, const larkspan::ConnectRequest& request);

/// `relative` inside the temporary folder `dir` (the folder itself when empty).
QString pathIn(const QTemporaryDir& dir, const QString& relative = QString());

} // namespace larkspan::test
