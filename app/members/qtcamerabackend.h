/*
 * The Qt Multimedia implementation of the CameraBackend interface. It holds one QCamera together
 * with the QCameraImageCapture that takes its still pictures and the QMediaRecorder that records
 * from it. Every operation of the interface is answered through these three objects, and the
 * private release() is there to let them go.
 */
#ifndef QTCAMERABACKEND_H
#define QTCAMERABACKEND_H

#include "members/camerabackend.h"

// The camera of the platform through Qt Multimedia: QCamera with its
// QCameraImageCapture and QMediaRecorder.
class QtCameraBackend : public CameraBackend
{
    Q_OBJECT

public:
    explicit QtCameraBackend(QObject *parent = nullptr);
    ~QtCameraBackend() override;

    QList<Device> devices() const override;
    void setDevice(const QByteArray &name, QCameraViewfinder *viewfinder) override;
    void start() override;
    void stop() override;
    QCamera::State state() const override;
    QCamera::LockStatus lockStatus() const override;
    void searchAndLock() override;
    void unlock() override;
    bool supportsStillCapture() const override;
    bool supportsCaptureMode(QCamera::CaptureModes mode) const override;
    void setCaptureMode(QCamera::CaptureModes mode) override;
    QCamera::CaptureModes captureMode() const override;
    void setExposureCompensation(qreal ev) override;
    QString cameraErrorString() const override;
    void capture() override;
    void record() override;
    void pause() override;
    void stopRecording() override;
    void setMuted(bool muted) override;
    QMediaRecorder::State recorderState() const override;
    qint64 recordedDuration() const override;
    QString recorderErrorString() const override;

private:
    void release();

    // All three pointers start null, so a member that uses them cannot assume a device has already
    // been set.
    QCamera *camera = nullptr;
    QCameraImageCapture *imageCapture = nullptr;
    QMediaRecorder *recorder = nullptr;
};

#endif // QTCAMERABACKEND_H
