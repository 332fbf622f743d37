/*
 * Answers the wall clock and a monotonic millisecond count, each from a replaceable function kept
 * in a function-local static, or from the system when that function is empty.
 */
#include "base/appclock.h"

#include <QElapsedTimer>

namespace {
AppClock::Source &source()
{
    static AppClock::Source s;
    return s;
}

AppClock::MonotonicSource &monotonicSource()
{
    static AppClock::MonotonicSource s;
    return s;
}
}

QDateTime AppClock::now()
{
    if (source())
        return source()();
    return QDateTime::currentDateTime();
}

qint64 AppClock::monotonicMs()
{
    if (monotonicSource())
        return monotonicSource()();
    // Started by the first call that finds no monotonic source, so readings count from that call.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

void AppClock::setSource(Source s)
{
    source() = std::move(s);
}

void AppClock::setMonotonicSource(MonotonicSource s)
{
    monotonicSource() = std::move(s);
}
