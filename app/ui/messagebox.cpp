/*
 * Every message box goes through show(). With a handler installed, the box is described in a
 * Request and the handler's button is returned without opening a window. Otherwise a modal
 * QMessageBox is built with the mapped icon, its standard buttons are relabelled with the
 * program's texts, and the pressed button is returned. The critical, warning, information and
 * question helpers only fix the icon. plain() and showReport() build on these, and setHandler
 * swaps the single function-local handler.
 */
#include "ui/messagebox.h"
#include "base/logcategories.h"

#include <QAbstractButton>
#include <QDebug>

namespace {
MessageBox::Handler &currentHandler()
{
    static MessageBox::Handler handler;
    return handler;
}
}

QMessageBox::StandardButton MessageBox::show(QWidget *parent, Icon icon, const QString &title,
                                             const QString &text, QMessageBox::StandardButtons buttons,
                                             QMessageBox::StandardButton defaultButton)
{
    // Logged before the branch, so boxes answered by a handler also appear in the log.
    qCDebug(lcWindows) << "message box" << title << text;
    if (currentHandler()) {
        Request request;
        request.icon = icon;
        request.title = title;
        request.text = text;
        request.buttons = buttons;
        request.defaultButton = defaultButton;
        return currentHandler()(request);
    }
    // The program's own Icon values are mapped case by case onto Qt's; NoIcon keeps
    // QMessageBox::NoIcon.
    QMessageBox::Icon qicon = QMessageBox::NoIcon;
    switch (icon) {
    case Information: qicon = QMessageBox::Information; break;
    case Warning: qicon = QMessageBox::Warning; break;
    case Critical: qicon = QMessageBox::Critical; break;
    case Question: qicon = QMessageBox::Question; break;
    case NoIcon: break;
    }
    QMessageBox box(qicon, title, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // The standard buttons carry Qt's English texts: the program speaks Italian.
    static const struct {
        QMessageBox::StandardButton button;
        const char *text;
    } italian[] = {
        {QMessageBox::Yes, "Sì"},         {QMessageBox::No, "No"},
        {QMessageBox::Cancel, "Annulla"}, {QMessageBox::Close, "Chiudi"},
        {QMessageBox::Save, "Salva"},     {QMessageBox::Discard, "Non salvare"},
        {QMessageBox::Abort, "Interrompi"}, {QMessageBox::Retry, "Riprova"},
        {QMessageBox::Ignore, "Ignora"},
    };
    // Only buttons the box actually has are relabelled, because box.button returns null for the
    // rest of the table.
    for (const auto &entry : italian) {
        if (QAbstractButton *b = box.button(entry.button))
            b->setText(QString::fromUtf8(entry.text));
    }
    // With standard buttons, exec returns the value of the pressed StandardButton, so the cast
    // yields the chosen button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton MessageBox::critical(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    return show(parent, Critical, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBox::warning(QWidget *parent, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton)
{
    return show(parent, Warning, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBox::information(QWidget *parent, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton)
{
    return show(parent, Information, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton MessageBox::question(QWidget *parent, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    return show(parent, Question, title, text, buttons, defaultButton);
}

void MessageBox::plain(const QString &text)
{
    // Only Ok is offered, and the answer is dropped because no caller needs it.
    show(nullptr, NoIcon, QString(), text, QMessageBox::Ok);
}

void MessageBox::showReport(const ErrorReport::Report &report)
{
    switch (report.kind) {
    case ErrorReport::Plain:
        plain(report.text);
        break;
    case ErrorReport::Critical:
        // A critical report gets no parent, so its box is not tied to any open window.
        critical(nullptr, report.title, report.text);
        break;
    }
}

MessageBox::Handler MessageBox::setHandler(Handler handler)
{
    // The old handler is copied out before the new one is moved in, so a test can reinstall it
    // when it ends.
    Handler previous = currentHandler();
    currentHandler() = std::move(handler);
    return previous;
}
