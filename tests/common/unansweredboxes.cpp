/*
 * Installs a message box handler that records each box and runs a nested event loop per box. The
 * loop is quit by a timer or by letGo(), and a guarded pointer lets letGo() skip loops that have
 * already ended.
 */
#include "unansweredboxes.h"

#include <QTimer>

UnansweredBoxes::UnansweredBoxes(int openMs)
    : openMs(openMs)
{
    previous = MessageBox::setHandler([this](const MessageBox::Request &r) {
        boxes.append(r);
        ++depth;
        maxDepth = qMax(maxDepth, depth);
        QEventLoop loop;
        loops << &loop;
        QTimer::singleShot(this->openMs, &loop, &QEventLoop::quit);
        // A box raised while this loop runs re-enters the handler, so depth reaches 2 and maxDepth
        // keeps that value.
        loop.exec();
        --depth;
        return QMessageBox::Ok;
    });
}

UnansweredBoxes::~UnansweredBoxes()
{
    letGo();
    MessageBox::setHandler(previous);
}

void UnansweredBoxes::letGo()
{
    for (const QPointer<QEventLoop> &loop : loops)
        if (loop)
            loop->quit();
    loops.clear();
}

QStringList UnansweredBoxes::texts() const
{
    QStringList t;
    for (const MessageBox::Request &r : boxes)
        t << r.text;
    return t;
}
