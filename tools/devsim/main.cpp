#include <QCoreApplication>
#include "devicesimulator.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DeviceSimulator sim;
    return 0;
}
