#ifndef PROCESSLAUNCHER_H
#define PROCESSLAUNCHER_H

#include <QString>
#include <QStringList>
#include <functional>

// Starts outside programs without waiting for them. The program really
// starts them; tests install a handler that records each request and says
// whether the start succeeded.
class ProcessLauncher
{
public:
    struct Request {
        enum Kind { Detached, ShellCommand };
        Kind kind = Detached;
        QString program;          // Detached: the program (or batch file) to start
        QStringList arguments;    // Detached: its arguments
        QString commandLine;      // ShellCommand: the line handed to the system shell
        QString workingDirectory; // empty: the program's working directory
    };

    using Handler = std::function<bool(const Request &)>;

    // Starts program with arguments as a detached process; false when it
    // could not be started.
    static bool startDetached(const QString &program, const QStringList &arguments = QStringList(),
                              const QString &workingDirectory = QString());

    // Runs commandLine through the system shell ("cmd /c" on Windows,
    // "/bin/sh -c" elsewhere) as a detached process; false when the shell
    // could not be started.
    static bool startShellCommand(const QString &commandLine,
                                  const QString &workingDirectory = QString());

    // Installs a handler that replaces the real starts; an empty handler
    // restores them. Returns the previous handler.
    static Handler setHandler(Handler handler);

private:
    static bool run(const Request &request);
};

#endif // PROCESSLAUNCHER_H
