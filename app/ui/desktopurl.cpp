#include "ui/desktopurl.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <memory>

#ifdef Q_OS_WIN
#include <QDesktopServices>
#endif

namespace {

DesktopUrl::Handler &currentHandler()
{
    static DesktopUrl::Handler handler;
    return handler;
}

QString &openerProgram()
{
    static QString program = QStringLiteral("xdg-open");
    return program;
}

// What a trace may say of an address: an e-mail draft holds a member's
// address and text, which stay out of the traces.
QString traced(const QUrl &url)
{
    if (url.scheme() == QLatin1String("mailto"))
        return QStringLiteral("an e-mail draft");
    return url.toString();
}

// Calls done once, unless the context it was given for is gone.
void answer(const QPointer<QObject> &context, bool hadContext, const DesktopUrl::Done &done, bool opened)
{
    if (!done || (hadContext && !context))
        return;
    done(opened);
}

} // namespace

void DesktopUrl::open(const QUrl &url, QObject *context, Done done)
{
    const QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    const QString shown = traced(url);
    if (currentHandler()) {
        currentHandler()(url, [guard, hadContext, done, shown](bool opened) {
            if (!opened)
                qCWarning(lcWindows).noquote() << "the desktop did not open" << shown;
            answer(guard, hadContext, done, opened);
        });
        return;
    }

#ifdef Q_OS_WIN
    // The system's own opener answers at once.
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        qCWarning(lcWindows).noquote() << "the desktop did not open" << shown;
    QTimer::singleShot(0, [guard, hadContext, done, opened] { answer(guard, hadContext, done, opened); });
#else
    // The opener may run as long as the page it opened stays open (it waits
    // for the viewer on a desktop it does not know): it is left to run when
    // the program ends, so it has no parent, and its output goes to a file
    // of its own rather than to a pipe that would close with the program.
    auto *process = new QProcess;
    auto *output = new QTemporaryFile(process);
    process->setProgram(openerProgram());
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::MergedChannels);
    if (output->open())
        process->setStandardOutputFile(output->fileName());
    else
        process->setStandardOutputFile(QProcess::nullDevice());

    auto settled = std::make_shared<bool>(false);
    auto finish = [process, output, settled, guard, hadContext, done, shown](bool opened, const QString &why) {
        if (*settled)
            return;
        *settled = true;
        const QList<QByteArray> lines = output->readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (!line.trimmed().isEmpty())
                qCDebug(lcWindows) << "opener:" << QString::fromLocal8Bit(line);
        }
        if (!opened) {
            QString last;
            for (const QByteArray &line : lines) {
                if (!line.trimmed().isEmpty())
                    last = QString::fromLocal8Bit(line.trimmed());
            }
            qCWarning(lcWindows).noquote()
                << QStringLiteral("the desktop did not open %1 (%2)%3")
                       .arg(shown, why, last.isEmpty() ? QString() : QStringLiteral(": ") + last);
        }
        process->deleteLater();
        answer(guard, hadContext, done, opened);
    };
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished),
                     [finish](int code, QProcess::ExitStatus status) {
                         const bool opened = status == QProcess::NormalExit && code == 0;
                         finish(opened, status == QProcess::NormalExit
                                            ? QStringLiteral("exit status %1").arg(code)
                                            : QStringLiteral("the opener crashed"));
                     });
    QObject::connect(process, &QProcess::errorOccurred, [finish, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false, process->errorString());
    });
    process->start();
#endif
}

DesktopUrl::Handler DesktopUrl::setHandler(Handler handler)
{
    Handler previous = currentHandler();
    currentHandler() = std::move(handler);
    return previous;
}

QString DesktopUrl::setOpener(const QString &program)
{
    const QString previous = openerProgram();
    openerProgram() = program;
    return previous;
}
