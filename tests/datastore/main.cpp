#include <QApplication>
#include <QtGlobal>
#include <ctime>

int runSchemaTests(int argc, char **argv);
int runDbUpdateTests(int argc, char **argv);
int runEventTests(int argc, char **argv);
int runStoreFaultTests(int argc, char **argv);
int runRowReaderTests(int argc, char **argv);
int runPassageRoadTests(int argc, char **argv);
#if defined(KELO_SHARED_SQLITE) && defined(Q_OS_UNIX)
int hotJournalWriter(const char *path);
#endif

// The data store tests: schema upgrades, the database object, and event
// recording with its entry tokens, also while a database fails, and the
// member lists read straight from the driver. They run in the time zone of
// the facility, whose local time skips an hour in March and gives one twice
// in October, while the device's clock stamps its passages as it stands.
int main(int argc, char **argv)
{
#if defined(KELO_SHARED_SQLITE) && defined(Q_OS_UNIX)
    // a child of the events restore's test: another program writing
    if (argc == 3 && qstrcmp(argv[1], "--hot-journal-writer") == 0)
        return hotJournalWriter(argv[2]);
#endif
    qputenv("TZ", "Europe/Rome");
#ifdef Q_OS_UNIX
    tzset();
#endif
    QApplication app(argc, argv);
    int failures = 0;
    failures += runSchemaTests(argc, argv);
    failures += runDbUpdateTests(argc, argv);
    failures += runEventTests(argc, argv);
    failures += runStoreFaultTests(argc, argv);
    failures += runRowReaderTests(argc, argv);
    failures += runPassageRoadTests(argc, argv);
    return failures;
}
