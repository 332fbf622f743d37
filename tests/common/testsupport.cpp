#include "testsupport.h"

#include "base/settingsfile.h"

#include <QDir>
#include <QSettings>

MessageRecorder::MessageRecorder()
{
    previous = MessageBox::setHandler([this](const MessageBox::Request &request) {
        boxes.append(request);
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
