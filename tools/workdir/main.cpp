#include "workdirkit.h"

#include <QCoreApplication>
#include <QTextStream>

// kelo-workdir DIR: prepares DIR as the program's working directory, as a
// new installation lays it down (files already there are kept).
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "uso: kelo-workdir CARTELLA\n";
        return 2;
    }
    WorkdirKit kit(args.at(1));
    if (!kit.install()) {
        err << kit.errorText() << "\n";
        return 1;
    }
    return 0;
}
