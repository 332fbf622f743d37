#ifndef SERIALLINE_H
#define SERIALLINE_H

#include <QString>

// Writes the line settings the program opens its port with: the port name
// (removed when name is null) at 9600 baud, 8 data bits, the given parity,
// 1 stop bit and no flow control.
void storeSerialLine(const QString &name, int parity = 0);

#endif // SERIALLINE_H
