/*
 * Trims a shared command line to what one test object can run. Options are copied along with their
 * values. A name is kept only when the object declares a slot of that name, the part before a
 * colon being the function. When names were given but none belongs to the object, the object is
 * not run at all.
 */
#include "testselection.h"

#include <QByteArray>
#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QtTest>

#include <vector>

namespace {

// QtTest options that take the next argument as their value.
bool takesValue(const QByteArray &option)
{
    static const QSet<QByteArray> withValue = {"-o", "-maxwarnings", "-eventdelay", "-keydelay", "-mousedelay",
                                               "-seed", "-platform", "-callgrind", "-iterations", "-minimumvalue",
                                               "-minimumtotal", "-median"};
    return withValue.contains(option);
}

bool hasFunction(const QMetaObject *meta, const QByteArray &name)
{
    // Starting at methodOffset means only slots declared in the test class itself count, not those
    // of its base classes.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        if (m.methodType() == QMetaMethod::Slot && m.name() == name)
            return true;
    }
    return false;
}

} // namespace

int qExecSelected(QObject *test, int argc, char **argv)
{
    // argv[0] stays first, since QTest expects the program name there.
    std::vector<char *> args{argv[0]};
    bool named = false;
    bool ours = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg.startsWith('-')) {
            args.push_back(argv[i]);
            // Copying the value along with its option keeps out.txt in "-o out.txt" from being
            // taken as a function name.
            if (takesValue(arg) && i + 1 < argc)
                args.push_back(argv[++i]);
            continue;
        }
        named = true;
        const int colon = arg.indexOf(':');
        if (hasFunction(test->metaObject(), colon < 0 ? arg : arg.left(colon))) {
            args.push_back(argv[i]);
            ours = true;
        }
    }
    if (named && !ours)
        return 0;
    return QTest::qExec(test, int(args.size()), args.data());
}
