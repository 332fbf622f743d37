#ifndef REPORTLOGGING_H
#define REPORTLOGGING_H

#include <QLoggingCategory>

// The report engine's traces ("kelo.report"). Debug lines are off unless
// QT_LOGGING_RULES turns them on ("kelo.report.debug=true"); warnings stay on.
Q_DECLARE_LOGGING_CATEGORY(lcReport)

#endif // REPORTLOGGING_H
