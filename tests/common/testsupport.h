#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include "ui/desktopurl.h"
#include "ui/messagebox.h"
#include "tempworkdir.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

// Replaces every message box with a recorder, the error reports of the
// device and store layers included (shown as the program shows them). Answers come from the queue
// given with answer(); when it is empty the default answer is used (Yes when
// the box offers it, else Ok).
class MessageRecorder
{
public:
    MessageRecorder();
    ~MessageRecorder();

    void answer(QMessageBox::StandardButton button) { answers.append(button); }
    QList<MessageBox::Request> boxes;
    QStringList texts() const;
    void clear() { boxes.clear(); }

private:
    QList<QMessageBox::StandardButton> answers;
    MessageBox::Handler previous;
    ErrorReport::Handler previousReport;
};

// One key of the program's settings file in the working directory, written
// (and synced) or read through a settings object of its own, as the program
// opens the file.
void setSetting(const QString &key, const QVariant &value);
QVariant setting(const QString &key);

// The child of parent with that object name, warning when there is none.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *w = parent->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no child %s", name);
    return w;
}

// Receives the addresses the program hands to the desktop while it lives,
// and answers each with `opened` (the desktop opened it, or could not).
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher()
    {
        previous = DesktopUrl::setHandler([this](const QUrl &url, const DesktopUrl::Done &done) {
            urls.append(url);
            done(opened);
        });
    }
    ~UrlCatcher() override { DesktopUrl::setHandler(previous); }
    QList<QUrl> urls;
    bool opened = true;

private:
    DesktopUrl::Handler previous;
};

// A disk that fills up, for the files this process writes while it lives:
// writes beyond `bytes` into any file fail as on a full disk (the signal that
// would end the process is ignored meanwhile). Only where the system has file
// size limits; elsewhere isStaged() is false.
class DiskFull
{
public:
    explicit DiskFull(qint64 bytes);
    ~DiskFull();
    bool isStaged() const { return staged; }

private:
    bool staged = false;
    qint64 previousLimit = 0;
    void (*previousHandler)(int) = nullptr;
};

#endif // TESTSUPPORT_H
