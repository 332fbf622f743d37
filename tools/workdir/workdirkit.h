#ifndef WORKDIRKIT_H
#define WORKDIRKIT_H

#include <QString>

// Lays down in a working directory what an installation brings with it:
// the people database "peopleDb.db3" (tables Persone and keys) and the
// events database "eventsDb.db3" (table Eventi), both empty and in the base
// layout (version 0) that the program upgrades at start; the upgrade adds
// Abbonamenti and the later columns; the print template "report.xml" of the
// passage history; the operator's manual "manuale.pdf" (laid out by the
// build); and, for a new installation, the settings file
// "kormi.ini" with a complete default configuration. Existing files are
// never touched.
class WorkdirKit
{
public:
    explicit WorkdirKit(const QString &directory);

    // A new installation: every missing file, the settings file included.
    // False with errorText() on the first failure.
    bool install();

    // Creates the missing databases and templates, but no settings file;
    // false with errorText() on the first failure.
    bool create();

    // Writes the default settings file when there is none: a neutral
    // company name, the four device messages, the names of the four time
    // bands, the expiry rules switched off and every line setting of the
    // "Port" group with a value the port can open. No administrator
    // password is stored, so the password is empty until it is changed.
    bool createSettingsFile();

    bool createPeopleDb();
    bool createEventsDb();

    QString errorText() const { return error; }

    static const char *const PeopleFile;
    static const char *const EventsFile;
    // The passage history's print template.
    static const char *const ReportTemplateFile;
    // The program's settings file.
    static const char *const SettingsFileName;
    // The operator's manual that the main window's help button opens.
    static const char *const ManualFile;

    // The base layouts as SQL, so that tests can build variants of them.
    static QStringList peopleBaseSql();
    static QStringList eventsBaseSql();

private:
    bool createDatabase(const QString &fileName, const QStringList &statements);
    // Copies a built-in file of the installation.
    bool createFile(const QString &fileName);

    QString directory;
    QString error;
};

#endif // WORKDIRKIT_H
