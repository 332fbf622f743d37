/*
 * Sends the program's open and save file choosers either to an installed handler or to the real
 * QFileDialog. The handler lives in one function-local static that both calls share, and
 * setHandler swaps it.
 */
#include "ui/filedialogs.h"

#include <QFileDialog>

#include <optional>

namespace {
FileDialogs::Handler &currentHandler()
{
    static FileDialogs::Handler handler;
    return handler;
}

// The installed handler's answer, or nothing when the real dialog is to be
// shown.
std::optional<QString> handlerAnswer(FileDialogs::Request::Kind kind, const QString &caption,
                                     const QString &directory, const QString &filter)
{
    if (!currentHandler())
        return std::nullopt;
    FileDialogs::Request request;
    request.kind = kind;
    request.caption = caption;
    request.directory = directory;
    request.filter = filter;
    return currentHandler()(request);
}
}

QString FileDialogs::getOpenFileName(QWidget *parent, const QString &caption,
                                     const QString &directory, const QString &filter)
{
    // An empty path from a handler still counts as an answer (a cancel) and is returned; only a
    // missing handler reaches QFileDialog.
    if (const std::optional<QString> answer = handlerAnswer(Request::Open, caption, directory, filter))
        return *answer;
    return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString FileDialogs::getSaveFileName(QWidget *parent, const QString &caption,
                                     const QString &directory, const QString &filter)
{
    if (const std::optional<QString> answer = handlerAnswer(Request::Save, caption, directory, filter))
        return *answer;
    return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

FileDialogs::Handler FileDialogs::setHandler(Handler handler)
{
    Handler previous = currentHandler();
    // The old handler is copied out before the new one is moved in, so the returned value is the
    // one that was active until now.
    currentHandler() = std::move(handler);
    return previous;
}
