#include "base/logcategories.h"

// QtInfoMsg: debug lines are off by default, the rest is shown.
Q_LOGGING_CATEGORY(lcDevice, "kelo.device", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStore, "kelo.store", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSync, "kelo.sync", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWindows, "kelo.windows", QtInfoMsg)
