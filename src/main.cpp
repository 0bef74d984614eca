#include "queue/queuefile.h"
#include "queue/queuestore.h"
#include "queue/queuewindow.h"
#include "queue/transferqueue.h"
#include "shell/appinfo.h"
#include "shell/commandline.h"
#include "shell/frmmain.h"
#include "shell/frmsplash.h"
#include "shell/launchconnect.h"
#include "shell/windowlayout.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The command line is read before any window exists: --help, --version and a bad address answer
    // on the terminal, also without a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const larkspan::LaunchArguments launch = larkspan::parseLaunchArguments(arguments);
    switch (launch.action) {
    case larkspan::LaunchArguments::Action::Help:
        std::fputs(larkspan::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case larkspan::LaunchArguments::Action::Version:
        std::fputs(larkspan::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case larkspan::LaunchArguments::Action::Error:
        std::fprintf(stderr,
                     "larkspan: %s\n%s\n",
                     launch.message.toLocal8Bit().constData(),
                     larkspan::usageLine().toLocal8Bit().constData());
        return 2;
    case larkspan::LaunchArguments::Action::Run:
        break;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(larkspan::kAppTitle);
    QApplication::setApplicationVersion(larkspan::versionLabel());
    // The windows are drawn in their own colours (silver, light blue), which Fusion honours everywhere.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The main window ends the program itself when it closes, whatever else is still shown.
    QApplication::setQuitOnLastWindowClosed(false);

    larkspan::MainWindow mainWindow;
    QApplication::setWindowIcon(mainWindow.windowIcon());
    // The state folder holds the window's state and the transfer queue (an old state file at its
    // path is taken over).
    const QString stateFolder = larkspan::stateFolderPath();
    const bool stateFolderReady = larkspan::prepareStateFolder(stateFolder);
    // The size, place, splitters and column widths of the last run; the first size without them.
    const QString stateFile = larkspan::windowStateFilePath();
    larkspan::restoreWindowState(mainWindow, stateFile);
    // The unfinished entries of the last run come back; an unreadable queue file is put aside.
    const QString queueFile = larkspan::queueFilePath(stateFolder);
    larkspan::QueueLoad queue = larkspan::loadQueueFile(queueFile);
    mainWindow.transferQueue().restore(std::move(queue.snapshot.entries), queue.snapshot.paused);
    larkspan::QueueStore queueStore(mainWindow.transferQueue(), queueFile);
    queueStore.setWritable(stateFolderReady && queue.writable);
    if (!queue.notice.isEmpty())
        larkspan::tellWhenShown(mainWindow, queue.notice);
    if (!launch.address.isEmpty())
        larkspan::connectWhenShown(mainWindow, launch.address);
    larkspan::SplashWindow splash(&mainWindow);
    splash.show();
    const int status = QApplication::exec();
    larkspan::saveWindowState(mainWindow, stateFile);
    queueStore.flush();
    return status;
}
