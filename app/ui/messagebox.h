#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include "base/errorreport.h"

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

// Every message box of the program goes through here. The program shows a
// real QMessageBox; tests install a handler that records the box and answers
// it, so that a box raised from a timer never waits for a person.
class MessageBox
{
public:
    enum Icon { NoIcon, Information, Warning, Critical, Question };

    struct Request {
        Icon icon = NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    using Handler = std::function<QMessageBox::StandardButton(const Request &)>;

    static QMessageBox::StandardButton show(QWidget *parent, Icon icon, const QString &title,
                                            const QString &text,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                            QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    static QMessageBox::StandardButton critical(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton warning(QWidget *parent, const QString &title, const QString &text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton information(QWidget *parent, const QString &title, const QString &text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    static QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // A box with no title and no icon whose text is the given text (used for
    // database error texts).
    static void plain(const QString &text);

    // Shows an error report of the lower layers as its box: a plain report
    // as plain(), a critical one as critical() with no parent. The program
    // installs it as the error report handler at start.
    static void showReport(const ErrorReport::Report &report);

    // Installs a handler that replaces the real boxes; an empty handler
    // restores them. Returns the previous handler.
    static Handler setHandler(Handler handler);
};

#endif // MESSAGEBOX_H
