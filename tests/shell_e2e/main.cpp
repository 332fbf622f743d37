#include <QApplication>
#include <QtTest>

// The end-to-end tests of the shell against the device simulator.
int runTestMainWindow(int argc, char **argv);
int runTestSecondInstance(int argc, char **argv);
int runTestStoreFaults(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    failed += runTestMainWindow(argc, argv);
    failed += runTestSecondInstance(argc, argv);
    failed += runTestStoreFaults(argc, argv);
    return failed;
}
