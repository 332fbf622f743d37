#ifndef TESTDATABASES_H
#define TESTDATABASES_H

#include <QString>

// Prepares the current working directory (normally a TempWorkDir) as an
// installation would, registers the program's connections peopleDb and
// eventsDb on its two files, and optionally upgrades both to the current
// layout as start-up does. The destructor closes and removes the
// connections again.
class TestDatabases
{
public:
    enum Upgrade { Upgraded, BaseLayout };
    explicit TestDatabases(Upgrade upgrade = Upgraded);
    ~TestDatabases();

    bool isValid() const { return valid; }
    QString peoplePath() const;
    QString eventsPath() const;

private:
    bool valid = false;
};

#endif // TESTDATABASES_H
