#include "reportlogging.h"

// QtInfoMsg: debug lines are off by default, the rest is shown.
Q_LOGGING_CATEGORY(lcReport, "kelo.report", QtInfoMsg)
