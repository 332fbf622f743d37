#ifndef UNANSWEREDBOXES_H
#define UNANSWEREDBOXES_H

#include "ui/messagebox.h"

#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QStringList>

// Message boxes that nobody answers: each one keeps its own event loop
// running, as a real modal box does, until `openMs` has passed or the test
// lets them go. A box on the device road therefore holds the test up
// instead of being answered at once, and how deep boxes nest is recorded.
class UnansweredBoxes
{
public:
    explicit UnansweredBoxes(int openMs = 3000);
    ~UnansweredBoxes();
    UnansweredBoxes(const UnansweredBoxes &) = delete;
    UnansweredBoxes &operator=(const UnansweredBoxes &) = delete;

    // Closes every box that is open now.
    void letGo();
    QStringList texts() const;

    // How long a box stays open before it is let go.
    int openMs;
    QList<MessageBox::Request> boxes;
    int depth = 0;
    int maxDepth = 0;

private:
    QList<QPointer<QEventLoop>> loops;
    MessageBox::Handler previous;
};

#endif // UNANSWEREDBOXES_H
