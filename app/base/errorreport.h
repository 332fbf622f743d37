#ifndef ERRORREPORT_H
#define ERRORREPORT_H

#include <QString>
#include <functional>

// The lower layers (device, store) never open a window of their own: they
// hand what the operator must see to the one handler the program installs at
// start. The windows' handler turns a report into a message box; tests install
// a recorder. Without a handler a report only goes to the debug trace.
class ErrorReport
{
public:
    enum Kind {
        Plain,    // no title and no icon: the text alone (database driver texts)
        Critical  // a critical box with the given title
    };

    struct Report {
        Kind kind = Plain;
        QString title;
        QString text;
    };

    using Handler = std::function<void(const Report &)>;

    static void plain(const QString &text);
    static void critical(const QString &title, const QString &text);

    // Installs the handler; an empty one leaves the trace alone. Returns the
    // previous handler.
    static Handler setHandler(Handler handler);

private:
    static void report(const Report &report);
};

#endif // ERRORREPORT_H
