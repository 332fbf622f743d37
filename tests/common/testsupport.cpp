/*
 * Test doubles that take over program-wide handlers and put the previous ones back when they end.
 * Also helpers that read or write one settings key, and a file size limit for this process that
 * makes writes fail as on a full disk.
 */
#include "testsupport.h"

#include "base/settingsfile.h"

#include <QDir>
#include <QSettings>

MessageRecorder::MessageRecorder()
{
    previous = MessageBox::setHandler([this](const MessageBox::Request &request) {
        boxes.append(request);
        // Queued answers are used first, in order: after answer(No), the first box gets No and the
        // next one the default, Yes or Ok.
        if (!answers.isEmpty())
            return answers.takeFirst();
        if (request.buttons & QMessageBox::Yes)
            return QMessageBox::Yes;
        return QMessageBox::Ok;
    });
    previousReport = ErrorReport::setHandler(&MessageBox::showReport);
}

MessageRecorder::~MessageRecorder()
{
    // Handlers are restored in the reverse order they were installed.
    ErrorReport::setHandler(previousReport);
    MessageBox::setHandler(previous);
}

QStringList MessageRecorder::texts() const
{
    QStringList list;
    for (const MessageBox::Request &r : boxes)
        list << r.text;
    return list;
}

void setSetting(const QString &key, const QVariant &value)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
}

QVariant setting(const QString &key)
{
    QSettings s(SettingsFile::path(), QSettings::IniFormat);
    return s.value(key);
}

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>

DiskFull::DiskFull(qint64 bytes)
{
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    previousLimit = qint64(limit.rlim_cur);
    // SIGXFSZ is ignored, so a write past the limit fails with an error instead of ending the
    // process.
    previousHandler = signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    // Only the soft limit changes; the hard limit read above is written back unchanged.
    staged = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

DiskFull::~DiskFull()
{
    if (!staged && !previousHandler)
        return;
    rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(previousLimit);
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previousHandler);
}
#else
DiskFull::DiskFull(qint64) {}
DiskFull::~DiskFull() {}
#endif
