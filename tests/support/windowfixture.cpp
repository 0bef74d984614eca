/*
 * Sets up and tears down the window and prompter that tests share, and drives connects, remote
 * folders and transfer waits through the program's own functions. A test opens with
 * openMainWindow, may then call connectWindow and openRemoteNode, and ends with closeMainWindow.
 * The session is global to the program, so teardown closes its handles as well. The checks use
 * QVERIFY and QCOMPARE, which on failure return only from the helper, so the calling test runs on.
 */
#include "support/windowfixture.h"

#include "browse/nodetree.h"
#include "browse/remotenav.h"
#include "session/sessionstate.h"
#include "shell/frmmain.h"
#include "support/scriptedprompt.h"
#include "transfer/frmprog.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

namespace larkspan::test
{

void installFreshPrompt(std::unique_ptr<ScriptedPrompt>& prompt)
{
    // The old prompter goes first: destroyed after the new one is installed, it would put back
    // the one it replaced.
    prompt.reset();
    prompt = std::make_unique<ScriptedPrompt>();
}

bool showExposed(QWidget& window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

int endPrompting(std::unique_ptr<ScriptedPrompt>& prompt)
{
    larkspan::session().closeHandles();
    // Counted before the reset destroys the queue; a null prompt counts as 0.
    const int pending = prompt ? prompt->pendingAnswers() : 0;
    prompt.reset();
    return pending;
}

bool openMainWindow(std::unique_ptr<larkspan::MainWindow>& window, std::unique_ptr<ScriptedPrompt>& prompt)
{
    // The prompter comes before the window so that a box shown during construction is already
    // scripted.
    installFreshPrompt(prompt);
    window = std::make_unique<larkspan::MainWindow>();
    return showExposed(*window);
}

int closeMainWindow(std::unique_ptr<larkspan::MainWindow>& window, std::unique_ptr<ScriptedPrompt>& prompt)
{
    // The window goes while the prompter is still installed, so a box shown on closing is recorded
    // too.
    window.reset();
    return endPrompting(prompt);
}

bool waitForTransferRun(QWidget& window, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Bounded by the time given; the run goes on in the event loop processed here.
    while (timer.elapsed() < timeoutMs) {
        // Looked up afresh on each pass, because processing events may have destroyed the dialog
        // since the last one.
        larkspan::FrmProg* dialog = larkspan::transferDialog(window, false);
        if (!dialog || !dialog->isRunning())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

void verifyMessage(const ScriptedPrompt& prompt,
                   int index,
                   const QString& text,
                   larkspan::PromptIcon icon,
                   larkspan::PromptButtons buttons)
{
    // Guards at(), which must not be called with an index past the end.
    QVERIFY(index < prompt.messages().size());
    const larkspan::MessageRequest& box = prompt.messages().at(index);
    QCOMPARE(box.text, text);
    QCOMPARE(box.icon, icon);
    QCOMPARE(box.buttons, buttons);
    QCOMPARE(box.title, QStringLiteral("Larkspan"));
}

QStringList menuTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* action : menu.actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

larkspan::ConnectRequest loopbackRequest(const QByteArray& user, const QByteArray& password, quint16 port)
{
    larkspan::ConnectRequest request;
    request.server = QStringLiteral("127.0.0.1");
    request.user = QString::fromUtf8(user);
    request.password = QString::fromUtf8(password);
    request.port = QString::number(port);
    request.passive = true;
    return request;
}

void connectWindow(larkspan::ConnectionView& window, const larkspan::ConnectRequest& request)
{
    larkspan::SessionConnect(window, request);
    QVERIFY(larkspan::session().connected());
    QCOMPARE(larkspan::session().strRemotePath, QByteArray("/"));
}

QString pathIn(const QTemporaryDir& dir, const QString& relative)
{
    return relative.isEmpty() ? dir.path() : dir.path() + QLatin1Char('/') + relative;
}

void openRemoteNode(larkspan::MainWindow& window, const QByteArray& key)
{
    // Searching from size - 2 skips the key's own trailing slash: "/pub/sub/" has 9 bytes, the
    // search from 7 finds the slash at 4, and left(5) gives "/pub/". The recursion climbs until a
    // node is found or "/" is reached, then opens the folders downwards.
    const QByteArray parent = key.left(key.lastIndexOf('/', key.size() - 2) + 1);
    if (key != "/" && window.TView1()->findNode(key) == nullptr)
        openRemoteNode(window, parent);
    QTreeWidgetItem* node = window.TView1()->findNode(key);
    QVERIFY2(node != nullptr, key.constData());
    // The node must be current before the call, which is given only the pane and not the key.
    window.TView1()->setCurrentItem(node);
    larkspan::OpenRemoteFolder(window.remotePane());
    QCOMPARE(larkspan::session().strRemotePath, key);
}

} // namespace larkspan::test
