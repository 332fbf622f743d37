#ifndef CAMERABACKEND_H
#define CAMERABACKEND_H

#include <QByteArray>
#include <QCamera>
#include <QCameraImageCapture>
#include <QImage>
#include <QList>
#include <QMediaRecorder>
#include <QObject>
#include <QString>

#include <functional>

class QCameraViewfinder;

// What the camera window needs of a camera: the device list, one chosen
// device with its viewfinder, focus lock, exposure, still capture and the
// recorder. The program uses the Qt Multimedia back end; tests use one that
// delivers synthetic pictures.
class CameraBackend : public QObject
{
    Q_OBJECT

public:
    struct Device
    {
        QByteArray name;
        QString description;
    };

    explicit CameraBackend(QObject *parent = nullptr) : QObject(parent) {}

    virtual QList<Device> devices() const = 0;
    // Drops the objects of the current device and builds them for the named
    // one (the default camera for an empty name), with its picture in
    // viewfinder.
    virtual void setDevice(const QByteArray &name, QCameraViewfinder *viewfinder) = 0;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual QCamera::State state() const = 0;
    virtual QCamera::LockStatus lockStatus() const = 0;
    virtual void searchAndLock() = 0;
    virtual void unlock() = 0;
    virtual bool supportsStillCapture() const = 0;
    virtual bool supportsCaptureMode(QCamera::CaptureModes mode) const = 0;
    virtual void setCaptureMode(QCamera::CaptureModes mode) = 0;
    virtual QCamera::CaptureModes captureMode() const = 0;
    virtual void setExposureCompensation(qreal ev) = 0;
    virtual QString cameraErrorString() const = 0;

    // Still capture: the service chooses where the picture file goes and
    // reports it with imageSaved.
    virtual void capture() = 0;

    virtual void record() = 0;
    virtual void pause() = 0;
    virtual void stopRecording() = 0;
    virtual void setMuted(bool muted) = 0;
    virtual QMediaRecorder::State recorderState() const = 0;
    virtual qint64 recordedDuration() const = 0;
    virtual QString recorderErrorString() const = 0;

    // The back end every new camera window gets; by default the Qt
    // Multimedia one. Returns the previous factory.
    using Factory = std::function<CameraBackend *()>;
    static Factory setFactory(Factory factory);
    static CameraBackend *create();

signals:
    void stateChanged(QCamera::State state);
    void cameraError();
    void lockStatusChanged(QCamera::LockStatus status, QCamera::LockChangeReason reason);
    void readyForCaptureChanged(bool ready);
    void imageCaptured(int id, const QImage &preview);
    void imageSaved(int id, const QString &fileName);
    void captureError(int id, QCameraImageCapture::Error error, const QString &text);
    void recorderStateChanged(QMediaRecorder::State state);
    void durationChanged(qint64 duration);
    void recorderError();
};

#endif // CAMERABACKEND_H
