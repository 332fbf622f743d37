/*
 * Puts the Qt Multimedia camera, its recorder and its still-image capture behind the CameraBackend
 * interface, and re-emits their signals as CameraBackend's own. setDevice builds all three for one
 * device and must run before the other calls act. Until then, and after release, each command
 * returns without acting and each query returns a fixed default. The three objects are owned here
 * and replaced together, so a device change drops the old recorder and capture along with the old
 * camera.
 */
#include "members/qtcamerabackend.h"

#include <QCameraExposure>
#include <QCameraInfo>
#include <QCameraViewfinder>
#include <QMediaMetaData>

QtCameraBackend::QtCameraBackend(QObject *parent)
    : CameraBackend(parent)
{
}

QtCameraBackend::~QtCameraBackend()
{
    release();
}

// Deletes the recorder and capture before the camera they were built on, and nulls each pointer so
// a later call, including the destructor's, deletes nothing twice.
void QtCameraBackend::release()
{
    delete recorder;
    recorder = nullptr;
    delete imageCapture;
    imageCapture = nullptr;
    delete camera;
    camera = nullptr;
}

QList<CameraBackend::Device> QtCameraBackend::devices() const
{
    QList<Device> list;
    // The device name is kept as bytes because setDevice hands those same bytes back to
    // QCameraInfo to open the device.
    const QList<QCameraInfo> cameras = QCameraInfo::availableCameras();
    for (const QCameraInfo &info : cameras)
        list.append(Device{info.deviceName().toUtf8(), info.description()});
    return list;
}

void QtCameraBackend::setDevice(const QByteArray &name, QCameraViewfinder *viewfinder)
{
    // The old objects go first, recorder and capture ahead of their camera, so each device change
    // starts from nothing.
    delete imageCapture;
    imageCapture = nullptr;
    delete recorder;
    recorder = nullptr;
    delete camera;
    camera = nullptr;

    // An empty name opens the system's default camera instead of a named one.
    camera = name.isEmpty() ? new QCamera : new QCamera(QCameraInfo(name));
    connect(camera, &QCamera::stateChanged, this, &CameraBackend::stateChanged);
    // The error code is dropped here; listeners read the text through cameraErrorString.
    connect(camera, QOverload<QCamera::Error>::of(&QCamera::error), this, [this] { emit cameraError(); });

    recorder = new QMediaRecorder(camera);
    connect(recorder, &QMediaRecorder::stateChanged, this, &CameraBackend::recorderStateChanged);
    imageCapture = new QCameraImageCapture(camera);
    connect(recorder, &QMediaRecorder::durationChanged, this, &CameraBackend::durationChanged);
    connect(recorder, QOverload<QMediaRecorder::Error>::of(&QMediaRecorder::error), this,
            [this] { emit recorderError(); });
    recorder->setMetaData(QMediaMetaData::Title, QVariant(QStringLiteral("Test Title")));

    // A null viewfinder leaves the camera with no preview surface.
    if (viewfinder)
        camera->setViewfinder(viewfinder);

    connect(imageCapture, &QCameraImageCapture::readyForCaptureChanged, this,
            &CameraBackend::readyForCaptureChanged);
    connect(imageCapture, &QCameraImageCapture::imageCaptured, this, &CameraBackend::imageCaptured);
    connect(imageCapture, &QCameraImageCapture::imageSaved, this, &CameraBackend::imageSaved);
    connect(imageCapture,
            QOverload<int, QCameraImageCapture::Error, const QString &>::of(&QCameraImageCapture::error),
            this, &CameraBackend::captureError);
    connect(camera,
            QOverload<QCamera::LockStatus, QCamera::LockChangeReason>::of(&QCamera::lockStatusChanged),
            this, &CameraBackend::lockStatusChanged);
}

void QtCameraBackend::start()
{
    if (camera)
        camera->start();
}

void QtCameraBackend::stop()
{
    if (camera)
        camera->stop();
}

// With no device set it reports the unloaded state.
QCamera::State QtCameraBackend::state() const
{
    return camera ? camera->state() : QCamera::UnloadedState;
}

QCamera::LockStatus QtCameraBackend::lockStatus() const
{
    return camera ? camera->lockStatus() : QCamera::Unlocked;
}

void QtCameraBackend::searchAndLock()
{
    if (camera)
        camera->searchAndLock();
}

void QtCameraBackend::unlock()
{
    if (camera)
        camera->unlock();
}

bool QtCameraBackend::supportsStillCapture() const
{
    return camera && camera->isCaptureModeSupported(QCamera::CaptureStillImage);
}

bool QtCameraBackend::supportsCaptureMode(QCamera::CaptureModes mode) const
{
    return camera && camera->isCaptureModeSupported(mode);
}

void QtCameraBackend::setCaptureMode(QCamera::CaptureModes mode)
{
    if (camera)
        camera->setCaptureMode(mode);
}

QCamera::CaptureModes QtCameraBackend::captureMode() const
{
    return camera ? camera->captureMode() : QCamera::CaptureStillImage;
}

void QtCameraBackend::setExposureCompensation(qreal ev)
{
    // Both the camera and its exposure control are checked before use.
    if (camera && camera->exposure())
        camera->exposure()->setExposureCompensation(ev);
}

QString QtCameraBackend::cameraErrorString() const
{
    return camera ? camera->errorString() : QString();
}

void QtCameraBackend::capture()
{
    // An empty location leaves the file's name and folder to the capture backend; the saved path
    // arrives with imageSaved.
    if (imageCapture)
        imageCapture->capture(QString());
}

void QtCameraBackend::record()
{
    if (recorder)
        recorder->record();
}

void QtCameraBackend::pause()
{
    if (recorder)
        recorder->pause();
}

void QtCameraBackend::stopRecording()
{
    if (recorder)
        recorder->stop();
}

void QtCameraBackend::setMuted(bool muted)
{
    if (recorder)
        recorder->setMuted(muted);
}

QMediaRecorder::State QtCameraBackend::recorderState() const
{
    return recorder ? recorder->state() : QMediaRecorder::StoppedState;
}

qint64 QtCameraBackend::recordedDuration() const
{
    return recorder ? recorder->duration() : 0;
}

QString QtCameraBackend::recorderErrorString() const
{
    return recorder ? recorder->errorString() : QString();
}
