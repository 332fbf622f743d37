/*
 * Routes open and save file prompts to an installed handler, or else to QFileDialog's static
 * functions. With a handler set, each call becomes a Request carrying its kind, caption, directory
 * and filter, and the handler's string is returned; the parent widget is not passed on. One
 * function-local static holds the handler, which setHandler swaps while returning the old one for
 * restoring.
 */
#include "filedialogs.h"

#include <QFileDialog>

namespace {
FileDialogs::Handler &currentHandler()
{
    static FileDialogs::Handler handler;
    return handler;
}
}

QString FileDialogs::getOpenFileName(QWidget *parent, const QString &caption,
                                     const QString &directory, const QString &filter)
{
    if (currentHandler()) {
        Request request;
        request.kind = Request::Open;
        request.caption = caption;
        request.directory = directory;
        request.filter = filter;
        return currentHandler()(request);
    }
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString FileDialogs::getSaveFileName(QWidget *parent, const QString &caption,
                                     const QString &directory, const QString &filter)
{
    if (currentHandler()) {
        Request request;
        request.kind = Request::Save;
        request.caption = caption;
        request.directory = directory;
        request.filter = filter;
        return currentHandler()(request);
    }
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

FileDialogs::Handler FileDialogs::setHandler(Handler handler)
{
    Handler previous = currentHandler();
    currentHandler() = std::move(handler);
    return previous;
}
