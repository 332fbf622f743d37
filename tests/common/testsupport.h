#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include "messagebox.h"

#include <QList>
#include <QString>
#include <QTemporaryDir>

// Runs a test inside a fresh temporary working directory and goes back to
// the previous one when it ends.
class TempWorkDir
{
public:
    TempWorkDir();
    ~TempWorkDir();
    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

private:
    QTemporaryDir dir;
    QString previous;
};

// Replaces every message box with a recorder. Answers come from the queue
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
};

#endif // TESTSUPPORT_H
