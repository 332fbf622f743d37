/*
 * Keeps one application-owned watcher that tries to open the device port every RetryMs and, once
 * it opens, writes update mode 0, emits left and deletes itself. The QPointer clears when the
 * watcher is deleted or cancelled, so waiting() then reports false and the next watch() builds a
 * fresh watcher.
 */
#include "sync/updatemodeexit.h"

#include "device/ckiroprotocol.h"
#include "device/globaldeviceprotocol.h"
#include "base/logcategories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace {
QPointer<UpdateModeExit> current;
const int ShortFrameBufferSize = 50;
}

UpdateModeExit *UpdateModeExit::watch()
{
    if (!current)
        current = new UpdateModeExit(QCoreApplication::instance());
    return current;
}

bool UpdateModeExit::waiting()
{
    return !current.isNull();
}

void UpdateModeExit::cancel()
{
    if (current) {
        current->timer->stop();
        delete current;
    }
}

UpdateModeExit::UpdateModeExit(QObject *parent)
    : QObject(parent)
{
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &UpdateModeExit::tryLine);
    timer->start(RetryMs);
}

void UpdateModeExit::tryLine()
{
    if (!deviceProtocol.openPort())
        return;
    timer->stop();
    char buffer[ShortFrameBufferSize];
    deviceProtocol.setUpdateMode(buffer, ShortFrameBufferSize, 0);
    qCWarning(lcSync) << "line back after an interrupted full send: device taken out of update mode";
    emit left();
    // Deleted later, not at once, because this runs inside the slot of the watcher's own timer.
    deleteLater();
}
