#ifndef LOGCATEGORIES_H
#define LOGCATEGORIES_H

#include <QLoggingCategory>

// The program's traces, one category per layer. Debug lines are off unless
// QT_LOGGING_RULES turns them on (e.g. "kelo.device.debug=true" or
// "kelo.*.debug=true"); information, warnings and critical lines stay on.
//   kelo.device   serial line, device protocols, Bluetooth harness
//   kelo.store    databases, member store, password cipher
//   kelo.sync     member sequences between the people database and the device
//   kelo.windows  windows, dialogs and the desktop seams they use
// The report engine, a library of its own, keeps "kelo.report" in its folder.
Q_DECLARE_LOGGING_CATEGORY(lcDevice)
Q_DECLARE_LOGGING_CATEGORY(lcStore)
Q_DECLARE_LOGGING_CATEGORY(lcSync)
Q_DECLARE_LOGGING_CATEGORY(lcWindows)

#endif // LOGCATEGORIES_H
