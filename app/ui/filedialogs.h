#ifndef FILEDIALOGS_H
#define FILEDIALOGS_H

#include <QString>
#include <functional>

class QWidget;

// Every file chooser of the program goes through here. The program shows
// the real dialogs; tests install a handler that answers them.
class FileDialogs
{
public:
    struct Request {
        enum Kind { Open, Save };
        Kind kind = Open;
        QString caption;
        QString directory;
        QString filter;
    };

    // Returns the chosen path, or an empty text when the operator cancels.
    using Handler = std::function<QString(const Request &)>;

    static QString getOpenFileName(QWidget *parent = nullptr, const QString &caption = QString(),
                                   const QString &directory = QString(),
                                   const QString &filter = QString());
    static QString getSaveFileName(QWidget *parent = nullptr, const QString &caption = QString(),
                                   const QString &directory = QString(),
                                   const QString &filter = QString());

    // Installs a handler that replaces the real dialogs; an empty handler
    // restores them. Returns the previous handler.
    static Handler setHandler(Handler handler);
};

#endif // FILEDIALOGS_H
