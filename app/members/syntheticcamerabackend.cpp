/*
 * A CameraBackend without hardware that drives the camera states, the lock status and captures
 * entirely in memory. setDevice either loads the single "synthetic" device or, when no device is
 * configured, reports a camera error on the next event-loop pass. A capture draws a gradient
 * picture, emits imageCaptured, writes it as a JPEG to the temporary folder and emits imageSaved.
 * Holding captures lets the caller finish or fail each one later. Every file written is remembered
 * and removed when the back end is destroyed.
 */
#include "members/syntheticcamerabackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

SyntheticCameraBackend::SyntheticCameraBackend(QObject *parent)
    : CameraBackend(parent)
{
}

// Removes every file it wrote, including those whose paths were already handed out through
// imageSaved.
SyntheticCameraBackend::~SyntheticCameraBackend()
{
    // pictures that nobody took over
    for (const QString &file : qAsConst(written))
        QFile::remove(file);
}

QList<CameraBackend::Device> SyntheticCameraBackend::devices() const
{
    if (!hasDevice)
        return {};
    return {Device{QByteArrayLiteral("synthetic"), QStringLiteral("Synthetic camera")}};
}

void SyntheticCameraBackend::setDevice(const QByteArray &name, QCameraViewfinder *)
{
    // The count grows even when there is no device.
    ++deviceSets;
    if (!hasDevice) {
        // the default camera of a computer without one: it fails at once
        errorText = QStringLiteral("no camera %1").arg(QString::fromUtf8(name));
        cameraState = QCamera::UnloadedState;
        // Queued, so the error arrives after setDevice has returned and the caller has finished
        // setting up its connections.
        QMetaObject::invokeMethod(this, [this] { emit cameraError(); }, Qt::QueuedConnection);
        return;
    }
    cameraState = QCamera::LoadedState;
    lock = QCamera::Unlocked;
}

void SyntheticCameraBackend::start()
{
    // Without a device the camera stays unloaded and no signal is sent.
    if (!hasDevice)
        return;
    cameraState = QCamera::ActiveState;
    emit stateChanged(cameraState);
    emit readyForCaptureChanged(true);
}

void SyntheticCameraBackend::stop()
{
    cameraState = QCamera::LoadedState;
    emit stateChanged(cameraState);
    emit readyForCaptureChanged(false);
}

void SyntheticCameraBackend::searchAndLock()
{
    ++lockSearches;
    // The status stays at Searching; this back end never reports Locked.
    lock = QCamera::Searching;
    emit lockStatusChanged(lock, QCamera::UserRequest);
}

void SyntheticCameraBackend::unlock()
{
    ++unlocks;
    lock = QCamera::Unlocked;
    emit lockStatusChanged(lock, QCamera::UserRequest);
}

bool SyntheticCameraBackend::supportsCaptureMode(QCamera::CaptureModes mode) const
{
    return mode == QCamera::CaptureStillImage;
}

QImage SyntheticCameraBackend::picture(const QSize &size)
{
    // red rises from left to right, so a crop shows where it was cut
    QImage image(size, QImage::Format_RGB32);
    for (int x = 0; x < size.width(); ++x) {
        // Example: with width 3, columns 0, 1 and 2 get red 0, 127 and 255. A width of 1 gives 0
        // and avoids a division by zero.
        const int red = size.width() > 1 ? x * 255 / (size.width() - 1) : 0;
        for (int y = 0; y < size.height(); ++y)
            image.setPixel(x, y, qRgb(red, 90, 160));
    }
    return image;
}

void SyntheticCameraBackend::capture()
{
    pending = true;
    // While captures are held, the capture stays pending until completeCapture or failCapture is
    // called.
    if (!holdCaptures)
        completeCapture();
}

void SyntheticCameraBackend::completeCapture()
{
    if (!pending)
        return;
    pending = false;
    // The same id is used for imageCaptured and for the imageSaved or captureError that follows
    // it.
    const int id = ++captures;
    const QImage image = picture(pictureSize);
    emit imageCaptured(id, image);
    const QString file = QDir(QDir::tempPath())
                             .filePath(QStringLiteral("kelo-capture-%1-%2.jpg")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(id));
    if (!image.save(file, "JPG")) {
        emit captureError(id, QCameraImageCapture::ResourceError,
                          QStringLiteral("cannot write %1").arg(file));
        return;
    }
    written.append(file);
    lastFileName = file;
    emit imageSaved(id, file);
}

void SyntheticCameraBackend::failCapture(const QString &text)
{
    if (!pending)
        return;
    pending = false;
    // A failed capture also consumes an id, so captureCount counts both outcomes.
    emit captureError(++captures, QCameraImageCapture::ResourceError, text);
}
