#ifndef DESKTOPURL_H
#define DESKTOPURL_H

#include <QString>
#include <functional>

class QObject;
class QUrl;

// Hands an address to the desktop (the manual to the PDF viewer, a page to
// the browser, an e-mail draft to the mail client) without waiting for it.
// Whether the desktop could open it is known only when its opener ends
// ("xdg-open" outside Windows, whose exit status says it): the answer comes
// later, on the window's thread, through `done`. The opener's own output
// goes to the traces, never to the terminal. Tests install a handler that
// takes each address instead and answers it.
class DesktopUrl
{
public:
    using Done = std::function<void(bool opened)>;
    using Handler = std::function<void(const QUrl &url, const Done &done)>;

    // Opens url; `done` (may be empty) is called once with the outcome,
    // unless `context` (may be null) is destroyed first. A failure is
    // always traced.
    static void open(const QUrl &url, QObject *context, Done done);

    // Installs a handler that replaces the desktop; an empty handler
    // restores it. Returns the previous handler.
    static Handler setHandler(Handler handler);

    // The program that opens addresses outside Windows ("xdg-open");
    // returns the previous one. Tests name an opener of their own.
    static QString setOpener(const QString &program);
};

#endif // DESKTOPURL_H
