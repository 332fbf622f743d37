#include <QApplication>
#include <QtGlobal>
#include <ctime>

int runModelTests(int argc, char **argv);
int runEntranceTests(int argc, char **argv);
int runHistoryTests(int argc, char **argv);
int runMonitorTests(int argc, char **argv);
int runMainWindowTests(int argc, char **argv);

// The passage windows: table models, manual entry, history with its
// searches, deletions and print answers, and the live monitor, also opened
// from the main window against the device simulator. They run in the time zone of the
// facility, where midnight local time is not midnight UTC.
int main(int argc, char **argv)
{
    qputenv("TZ", "Europe/Rome");
#ifdef Q_OS_UNIX
    tzset();
#endif
    QApplication app(argc, argv);
    int failures = 0;
    failures += runModelTests(argc, argv);
    failures += runEntranceTests(argc, argv);
    failures += runHistoryTests(argc, argv);
    failures += runMonitorTests(argc, argv);
    failures += runMainWindowTests(argc, argv);
    return failures;
}
