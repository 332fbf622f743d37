#ifndef DEVICESIMULATOR_H
#define DEVICESIMULATOR_H

#include <QObject>

// Stand-in for the access-control device (placeholder until the full
// simulator lands).
class DeviceSimulator : public QObject
{
    Q_OBJECT
public:
    explicit DeviceSimulator(QObject *parent = nullptr);
};

#endif
