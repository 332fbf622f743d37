#include "devicesimulator.h"

DeviceSimulator::DeviceSimulator(QObject *parent) : QObject(parent) {}
