/*
 * Builds a Request for a detached program or for a shell line and hands it to the installed
 * handler, kept in a function-local static, or else starts it for real through QProcess, returning
 * whether the start succeeded; setHandler swaps the handler and returns the old one.
 */
#include "base/processlauncher.h"
#include "base/logcategories.h"

#include <QDebug>
#include <QProcess>

namespace {
ProcessLauncher::Handler &currentHandler()
{
    static ProcessLauncher::Handler handler;
    return handler;
}
}

bool ProcessLauncher::startDetached(const QString &program, const QStringList &arguments,
                                    const QString &workingDirectory)
{
    Request request;
    request.kind = Request::Detached;
    request.program = program;
    request.arguments = arguments;
    request.workingDirectory = workingDirectory;
    return run(request);
}

bool ProcessLauncher::startShellCommand(const QString &commandLine, const QString &workingDirectory)
{
    Request request;
    request.kind = Request::ShellCommand;
    request.commandLine = commandLine;
    request.workingDirectory = workingDirectory;
    return run(request);
}

bool ProcessLauncher::run(const Request &request)
{
    // A handler takes every request, and its answer is the result; nothing is started then.
    if (currentHandler())
        return currentHandler()(request);

    QProcess process;
    if (request.kind == Request::Detached) {
        process.setProgram(request.program);
        process.setArguments(request.arguments);
    } else {
#ifdef Q_OS_WIN
        process.setProgram(QStringLiteral("cmd.exe"));
        // Native arguments pass the command line as written, without the quoting Qt adds around a
        // single argument.
        process.setNativeArguments(QStringLiteral("/c ") + request.commandLine);
#else
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments({QStringLiteral("-c"), request.commandLine});
#endif
    }
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    // Only the start is awaited, never the exit, so the local QProcess can go out of scope at
    // once.
    const bool started = process.startDetached();
    if (!started)
        qCDebug(lcWindows) << "could not start" << process.program() << process.arguments();
    return started;
}

ProcessLauncher::Handler ProcessLauncher::setHandler(Handler handler)
{
    Handler previous = currentHandler();
    currentHandler() = std::move(handler);
    return previous;
}
