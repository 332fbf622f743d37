#include "base/errorreport.h"
#include "base/logcategories.h"
#include "reportengine.h"
#include "shell/mainwindow.h"
#include "ui/desktopurl.h"
#include "ui/messagebox.h"
#include "ui/singleapplication.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtGlobal>

namespace {
const char *const AlreadyRunningMessage = "Applicazione gia aperta";
const int MessageTimeoutMs = 5000;
// How long a second start waits, saying so, for a first one that is still
// coming up, and how often it calls it again meanwhile.
const int StillStartingWaitMs = 20000;
const int StillStartingCallMs = 1000;

// The program that runs here took the call but has not answered: it is still
// coming up (it answers once its window shows). Ending without a word would
// leave the operator starting it again and again: this start says so, in a
// box that does not wait for a click, and calls again until the first one
// answers (its window then comes to the front) or the wait is over.
int stillStarting(SingleApplication &app)
{
    qCWarning(lcWindows) << "Kelo runs in this folder already and is still starting: waiting for it to answer";
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kelo"),
                    QString::fromUtf8("Kelo è già stato avviato in questa cartella e si sta ancora aprendo: "
                                      "la sua finestra compare appena è pronto."),
                    QMessageBox::Ok);
    box.setModal(false);
    box.show();
    QElapsedTimer waited;
    waited.start();
    while (box.isVisible() && !waited.hasExpired(StillStartingWaitMs)) {
        if (app.sendMessage(QString::fromLatin1(AlreadyRunningMessage), StillStartingCallMs / 2)) {
            qCInfo(lcWindows) << "the running Kelo answered: its window comes to the front";
            return 0;
        }
        QEventLoop pause;
        QTimer::singleShot(StillStartingCallMs / 2, &pause, &QEventLoop::quit);
        QObject::connect(&box, &QMessageBox::finished, &pause, &QEventLoop::quit);
        pause.exec();
    }
    qCWarning(lcWindows) << "the running Kelo did not answer: this start ends";
    return 1;
}
}

int main(int argc, char *argv[])
{
    // Every trace names its category (the name QT_LOGGING_RULES switches),
    // source file, line and function; QT_MESSAGE_PATTERN in the environment
    // still takes precedence.
    qSetMessagePattern(QStringLiteral(
        "%{time yyyy-MM-dd hh:mm:ss.zzz} %{type} %{category} %{file}:%{line} %{function}: %{message}"));

    SingleApplication app(argc, argv);
    if (app.isRunning()) {
        if (app.sendMessage(AlreadyRunningMessage, MessageTimeoutMs))
            return 0;
        return stillStarting(app);
    }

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
