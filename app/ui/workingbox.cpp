#include "ui/workingbox.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

WorkingBox::WorkingBox(QWidget *parent, const QString &title, const QString &text)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("WorkingBox"));
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    // no button to close it: the work ends it
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
                   & ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto *bar = new QProgressBar(this);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    layout->addWidget(bar);
}

// Escape leaves the work running and its box open.
void WorkingBox::reject()
{
}

void WorkingBox::closeEvent(QCloseEvent *event)
{
    event->ignore();
}
