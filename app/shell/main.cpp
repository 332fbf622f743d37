#include "base/errorreport.h"
#include "base/logcategories.h"
#include "reportengine.h"
#include "shell/mainwindow.h"
#include "ui/desktopurl.h"
#include "ui/messagebox.h"
#include "ui/singleapplication.h"

#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtGlobal>

namespace {
const char *const AlreadyRunningMessage = "Applicazione gia aperta";
const int MessageTimeoutMs = 5000;
}

int main(int argc, char *argv[])
{
    // Every trace names its category (the name QT_LOGGING_RULES switches),
    // source file, line and function; QT_MESSAGE_PATTERN in the environment
    // still takes precedence.
    qSetMessagePattern(QStringLiteral(
        "%{time yyyy-MM-dd hh:mm:ss.zzz} %{type} %{category} %{file}:%{line} %{function}: %{message}"));

    SingleApplication app(argc, argv);
    if (app.isRunning())
        return app.sendMessage(AlreadyRunningMessage, MessageTimeoutMs) ? 0 : 1;

    // Qt's own dialogs (buttons, print preview, file choosers) speak Italian
    // like the rest of the program, when the translation is installed.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_it"),
                          QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);
    else
        qCDebug(lcWindows) << "Qt's Italian translation not found";

    // The device and store layers report their errors here: as boxes.
    ErrorReport::setHandler(&MessageBox::showReport);
    // An exported page goes to the browser through the program's opener,
    // which traces a page the desktop could not open.
    ReportEngine::setUrlOpener([](const QUrl &url) {
        DesktopUrl::open(url, nullptr, nullptr);
        return true;
    });

    // The window hides in the tray; only an explicit quit ends the program.
    app.setQuitOnLastWindowClosed(false);
    int result = 0;
    {
        MainWindow window;
        app.setActivationWindow(&window, true);
        window.show();
        result = app.exec();
    } // the window's destructor writes the weekday backups
    return result;
}
