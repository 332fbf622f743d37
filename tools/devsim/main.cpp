// kelo-devsim: the access-control device simulator as its own process.
//
//   kelo-devsim --link /path/ttyKelo [--settings run/kormi.ini] [--demo 20]
//               [--passages 3] [--badge CODE]...
//
// It publishes the device at the link path, answers the program on it and
// reads one command per line from standard input ("help" lists them).

#include "devicesimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Signal handler writes one byte to the second descriptor and the event loop reads it from the
// first. They stay at -1 when socketpair fails, and then no handler is installed that could write
// to them.
int signalPipe[2] = {-1, -1};

// Does nothing but a single write(), which is async-signal-safe. The quit itself happens later, in
// the notifier's slot, on the main thread.
void onSignal(int)
{
    const char byte = 1;
    const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

void say(const QString &text)
{
    // Commands that answer with an empty string print nothing, not a blank line.
    if (text.isEmpty())
        return;
    QTextStream out(stdout);
    out << text << '\n';
    // Flushed at each answer so a program reading this process through a pipe sees every reply as
    // soon as it is made, not when a buffer fills.
    out.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelo-devsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Access-control device simulator. Commands on standard input:\n") + DeviceSimulator::helpText());
    parser.addHelpOption();
    const QCommandLineOption linkOpt(QStringLiteral("link"),
        QStringLiteral("Publish the device's serial line as a symbolic link at <path>."), QStringLiteral("path"));
    const QCommandLineOption demoOpt(QStringLiteral("demo"),
        QStringLiteral("Queue one passage every <seconds>."), QStringLiteral("seconds"));
    const QCommandLineOption passagesOpt(QStringLiteral("passages"),
        QStringLiteral("Queue <n> passages at start."), QStringLiteral("n"));
    const QCommandLineOption badgeOpt(QStringLiteral("badge"),
        QStringLiteral("Present a badge at start (may be repeated)."), QStringLiteral("code"));
    const QCommandLineOption memberOpt(QStringLiteral("member"),
        QStringLiteral("Store a member \"ID BADGE ACTIVITY [NAME]\" at start (may be repeated)."),
        QStringLiteral("record"));
    const QCommandLineOption silentOpt(QStringLiteral("silent"), QStringLiteral("Start without answering."));
    const QCommandLineOption dropOpt(QStringLiteral("drop"),
        QStringLiteral("Lose the first <n> replies."), QStringLiteral("n"));
    const QCommandLineOption splitOpt(QStringLiteral("split"),
        QStringLiteral("Send every reply in <n> writes."), QStringLiteral("n"));
    const QCommandLineOption clockOpt(QStringLiteral("clock"),
        QStringLiteral("Start the device clock at <yyyy-MM-ddTHH:mm:ss>."), QStringLiteral("time"));
    const QCommandLineOption serialOpt(QStringLiteral("serial"),
        QStringLiteral("Serial number of the device."), QStringLiteral("text"));
    const QCommandLineOption settingsOpt(QStringLiteral("settings"),
        QStringLiteral("Point \"Port/Name\" of the program's settings file <file> at the link."),
        QStringLiteral("file"));
    parser.addOptions({linkOpt, demoOpt, passagesOpt, badgeOpt, memberOpt, silentOpt, dropOpt,
                       splitOpt, clockOpt, serialOpt, settingsOpt});
    parser.process(app);

    // Exit code 2 marks a usage or start-up command error, 1 a failure to write the settings file
    // or to open the device.
    if (!parser.isSet(linkOpt)) {
        std::fprintf(stderr, "kelo-devsim: --link <path> is required\n");
        return 2;
    }

    // Start-up options run through the same commands as standard input, in
    // this order: members before the badges that find them, the clock
    // before the passages it stamps.
    enum Takes { LastValue, EachValue, NoValue };
    // Each option maps to the text of one simulator command. The array order is the order in which
    // those commands run.
    const struct {
        const QCommandLineOption &option;
        const char *command;
        Takes takes;
    } startup[] = {
        {memberOpt, "member", EachValue},   {clockOpt, "clock", LastValue},
        {serialOpt, "serial", LastValue},   {badgeOpt, "badge", EachValue},
        {passagesOpt, "passages", LastValue}, {demoOpt, "demo", LastValue},
        {silentOpt, "silent on", NoValue},  {dropOpt, "drop", LastValue},
        {splitOpt, "split", LastValue},
    };
    QStringList commands;
    for (const auto &entry : startup) {
        // Options not given add no command, so the simulator keeps its own defaults for them.
        if (!parser.isSet(entry.option))
            continue;
        const QString command = QString::fromLatin1(entry.command);
        // LastValue keeps only the final occurrence, so "--demo 5 --demo 20" yields "demo 20".
        // EachValue turns "--badge A --badge B" into "badge A" then "badge B". NoValue sends the
        // fixed text, such as "silent on".
        if (entry.takes == NoValue)
            commands << command;
        else if (entry.takes == LastValue)
            commands << command + QLatin1Char(' ') + parser.value(entry.option);
        else
            for (const QString &v : parser.values(entry.option))
                commands << command + QLatin1Char(' ') + v;
    }

    DeviceSimulator sim;
    for (const QString &c : commands) {
        bool ok = false;
        // Any command the simulator rejects stops the process before the link exists, with the
        // simulator's answer as the error text.
        const QString answer = sim.execute(c, &ok);
        if (!ok) {
            std::fprintf(stderr, "kelo-devsim: %s\n", qPrintable(answer));
            return 2;
        }
    }
    // Made absolute so the path stored in the settings file still resolves from another working
    // directory.
    const QString linkPath = QFileInfo(parser.value(linkOpt)).absoluteFilePath();
    // Written before the link appears, so whoever waits for the link finds
    // the settings in place.
    if (parser.isSet(settingsOpt)) {
        QSettings s(parser.value(settingsOpt), QSettings::IniFormat);
        s.setValue(QStringLiteral("Port/Name"), linkPath);
        s.sync();
        if (s.status() != QSettings::NoError) {
            std::fprintf(stderr, "kelo-devsim: cannot write %s\n", qPrintable(parser.value(settingsOpt)));
            return 1;
        }
    }
    // Only after this succeeds does the link exist at linkPath.
    if (!sim.open(linkPath)) {
        std::fprintf(stderr, "kelo-devsim: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    std::fprintf(stderr, "kelo-devsim: device on %s (%s)\n", qPrintable(sim.linkPath()),
                 qPrintable(sim.slavePath()));

    // SIGINT/SIGTERM/SIGHUP end the event loop, so the link is removed.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        // Owned by app, so it lives as long as the event loop.
        auto *sigNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(sigNotifier, &QSocketNotifier::activated, &app, [&app] {
            char byte;
            // Reads one byte per activation. Each signal wrote one byte, so the notifier stops
            // firing once they are consumed.
            const ssize_t ignored = ::read(signalPipe[0], &byte, 1);
            (void)ignored;
            app.quit();
        });
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }

    // Standard input: one command per line; at its end the device keeps running.
    QByteArray pendingLine;
    // Owned by app. The slot below captures it and pendingLine by reference, and both outlive the
    // event loop.
    auto *stdinNotifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(stdinNotifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At end of input or on a read error the notifier is disabled, since a descriptor at EOF
        // stays readable and would fire without end.
        if (n <= 0) {
            stdinNotifier->setEnabled(false);
            return;
        }
        // Bytes pile up until a newline arrives. For example, "help\nbad" runs "help" and keeps
        // "bad" until its line ends.
        pendingLine.append(buffer, int(n));
        int nl;
        while ((nl = pendingLine.indexOf('\n')) >= 0) {
            // Trimming lets "quit\r" or indented input match the words below.
            const QString line = QString::fromLocal8Bit(pendingLine.left(nl)).trimmed();
            pendingLine.remove(0, nl + 1);
            // quit and exit are handled here, not by the simulator. Lines still in the buffer
            // after them are dropped.
            if (line == QLatin1String("quit") || line == QLatin1String("exit")) {
                app.quit();
                return;
            }
            // The success flag is not asked for here: a rejected command only prints its answer
            // and the device keeps running.
            say(sim.execute(line));
        }
    });

    return app.exec();
}
