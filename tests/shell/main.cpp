#include <QApplication>
#include <QtTest>

// Every test class of the shell area runs from this one executable.
int runTestShellParts(int argc, char **argv);
int runTestPasswordGate(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    int failed = 0;
    failed += runTestShellParts(argc, argv);
    failed += runTestPasswordGate(argc, argv);
    return failed;
}
