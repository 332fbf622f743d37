#include "base/appclock.h"

namespace {
AppClock::Source &source()
{
    static AppClock::Source s;
    return s;
}
}

QDateTime AppClock::now()
{
    if (source())
        return source()();
    return QDateTime::currentDateTime();
}

void AppClock::setSource(Source s)
{
    source() = std::move(s);
}
