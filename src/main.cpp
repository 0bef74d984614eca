#include "shell/appinfo.h"
#include "shell/frmmain.h"
#include "shell/frmsplash.h"
#include "shell/windowlayout.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(larkspan::kAppTitle);
    QApplication::setApplicationVersion(larkspan::versionLabel());
    // The windows are drawn in their own colours (silver, light blue), which Fusion honours everywhere.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The main window ends the program itself when it closes, whatever else is still shown.
    QApplication::setQuitOnLastWindowClosed(false);

    larkspan::MainWindow mainWindow;
    QApplication::setWindowIcon(mainWindow.windowIcon());
    // The size, place, splitters and column widths of the last run; the first size without them.
    const QString stateFile = larkspan::windowStateFilePath();
    larkspan::restoreWindowState(mainWindow, stateFile);
    larkspan::SplashWindow splash(&mainWindow);
    splash.show();
    const int status = QApplication::exec();
    larkspan::saveWindowState(mainWindow, stateFile);
    return status;
}
