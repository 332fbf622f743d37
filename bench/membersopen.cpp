// Opening the member windows, with and without a camera.
//
// "Utenti" and "Amministratori" are opened the way the main window opens
// them (the window built and shown) on a new installation's register, and
// followed until the window has built its camera window (which it does a
// moment after it opens) and the events of that have been handled. A 20 ms
// timer ticks on the window's thread meanwhile, as the device poll does:
// the longest gap between two ticks, from the click on, is the longest the
// window's thread was held.
//
// "without a camera" is the platform's own camera back end on this
// computer (which has none); "with a camera" is the stand-in back end with
// one device, which builds its camera at once: the anchor, a window
// opening whose camera costs nothing. Interleaved rounds; median (min-max)
// of the longest hold, and its ratio to the anchor's of the same round.
//
// The platform's camera costs its time under a display, not on the
// offscreen platform: run it on the desktop, or under a virtual display,
//
//   xvfb-run -a bench_membersopen [ROUNDS]
//
// (without a display it runs on the offscreen platform, and says so).

#include "benchfigures.h"
#include "members/camera.h"
#include "members/camerabackend.h"
#include "members/peopledlg.h"
#include "members/superuserdialog.h"
#include "members/syntheticcamerabackend.h"
#include "store/dbupdate.h"
#include "store/globaldbupdate.h"
#include "store/globalpeopledb.h"
#include "sync/membersender.h"
#include "ui/messagebox.h"
#include "workdirkit.h"

#include <QApplication>
#include <QCameraInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>

using bench::figures;
using bench::timed;

namespace {

QTextStream out(stdout);

// How long the window is followed after its camera window was built: the
// events that building left are handled meanwhile.
const int SettleMs = 300;

struct Opening
{
    double heldMs = 0;   // the longest gap between two ticks
    double totalMs = 0;  // from the click to the camera window built and settled
};

// Opens a window of type W from the event loop and follows it until it has
// built its camera window and SettleMs more have passed.
template <typename W>
Opening open()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    Opening result;
    std::unique_ptr<W> window;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer sinceTick, total;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        result.heldMs = qMax(result.heldMs, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
        if (window && window->cameraWindow() && !loop.property("settling").toBool()) {
            loop.setProperty("settling", true);
            QTimer::singleShot(SettleMs, &loop, &QEventLoop::quit);
        }
    });
    QTimer::singleShot(0, &loop, [&] {
        poll.start(20);
        sinceTick.start();
        total.start();
        // the click: the window built and shown, as the main window's exec() shows it
        window.reset(new W(nullptr));
        window->show();
    });
    loop.exec();
    result.heldMs = qMax(result.heldMs, sinceTick.nsecsElapsed() / 1e6);
    result.totalMs = total.nsecsElapsed() / 1e6;
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}

Opening openWindow(bool administrators)
{
    return administrators ? open<SuperuserDialog>() : open<PeopleDlg>();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && !text.contains(QLatin1String("propagateSizeHints")))
            out << text << "\n";
    });
    // a box (the camera's failure) is answered at once and counted
    int boxes = 0;
    MessageBox::setHandler([&boxes](const MessageBox::Request &) {
        ++boxes;
        return QMessageBox::Ok;
    });
    const int rounds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 7;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    WorkdirKit kit(dir.path());
    if (!kit.install()) {
        out << kit.errorText() << "\n";
        return 1;
    }
    peopleDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    peopleDb.setDatabaseName(dir.filePath(WorkdirKit::PeopleFile));
    DbUpdate::upgradePeopleSchema();
    dbUpdate.loadSettings();

    int cameras = 0;
    const double listMs = timed([&] { cameras = QCameraInfo::availableCameras().size(); });
    out << "platform: " << QGuiApplication::platformName() << "\n";
    out << "cameras on this computer: " << cameras << " (listed in " << QString::number(listMs, 'f', 1)
        << " ms)\n";
    out << "longest hold of the window's thread from the click to the window shown with its camera window built,"
           " ms (a gap of 20 ms is the timer's own period: no hold), median (min-max) over "
        << rounds << " interleaved rounds (the first, warming up, left out)\n";

    const CameraBackend::Factory withCamera = [] { return new SyntheticCameraBackend; };
    for (bool administrators : {false, true}) {
        QList<double> without, with, ratio, withoutTotal, withTotal;
        int boxesWithout = 0;
        for (int round = 0; round <= rounds; ++round) {
            CameraBackend::setFactory(nullptr);
            const int before = boxes;
            const Opening a = openWindow(administrators);
            const int told = boxes - before;
            CameraBackend::setFactory(withCamera);
            const Opening b = openWindow(administrators);
            if (round == 0)
                continue;
            boxesWithout += told;
            without << a.heldMs;
            withoutTotal << a.totalMs;
            with << b.heldMs;
            withTotal << b.totalMs;
            ratio << a.heldMs / b.heldMs;
        }
        const QString name = administrators ? QStringLiteral("Amministratori") : QStringLiteral("Utenti");
        out << QStringLiteral("%1 without a camera: held %2 ms (in %3 ms)\n")
                   .arg(name, figures(without, 1), figures(withoutTotal, 0));
        out << QStringLiteral("%1 with a camera (stand-in): held %2 ms (in %3 ms)\n")
                   .arg(name, figures(with, 1), figures(withTotal, 0));
        out << QStringLiteral("%1: without / with %2; boxes while opening without a camera: %3\n")
                   .arg(name, figures(ratio))
                   .arg(boxesWithout);
        out.flush();
    }
    MemberSender::shutdown();
    peopleDb.close();
    peopleDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
