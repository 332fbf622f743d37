/*
 * Builds a Report of the chosen kind and passes it to the one installed handler, kept in a
 * function-local static; with none installed, the report only reaches the kelo.windows warning
 * trace.
 */
#include "base/errorreport.h"
#include "base/logcategories.h"

#include <QDebug>

namespace {
ErrorReport::Handler &currentHandler()
{
    static ErrorReport::Handler handler;
    return handler;
}
}

void ErrorReport::plain(const QString &text)
{
    Report r;
    r.kind = Plain;
    r.text = text;
    report(r);
}

void ErrorReport::critical(const QString &title, const QString &text)
{
    Report r;
    r.kind = Critical;
    r.title = title;
    r.text = text;
    report(r);
}

ErrorReport::Handler ErrorReport::setHandler(Handler handler)
{
    // Kept so the caller can put it back; an empty handler installed here sends later reports to
    // the trace.
    Handler previous = currentHandler();
    currentHandler() = std::move(handler);
    return previous;
}

void ErrorReport::report(const Report &report)
{
    if (currentHandler()) {
        currentHandler()(report);
        return;
    }
    qCWarning(lcWindows) << "error report with no handler installed:" << report.title << report.text;
}
