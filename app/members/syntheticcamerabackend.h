#ifndef SYNTHETICCAMERABACKEND_H
#define SYNTHETICCAMERABACKEND_H

#include "members/camerabackend.h"

#include <QSize>

// A camera without hardware: one device, always ready, whose captures are
// a drawn test picture of a chosen size written as a JPEG file into the
// system's temporary folder. A capture can be held back and then completed
// or failed, so the window's capture states can be driven step by step.
class SyntheticCameraBackend : public CameraBackend
{
    Q_OBJECT

public:
    explicit SyntheticCameraBackend(QObject *parent = nullptr);
    ~SyntheticCameraBackend() override;

    // ---- test controls ----
    // Without a device the back end lists none, and the camera built for
    // the default one reports an error instead of starting.
    void setHasDevice(bool has) { hasDevice = has; }
    // How often camera objects were built (setDevice).
    int deviceSetCount() const { return deviceSets; }
    void setPictureSize(const QSize &size) { pictureSize = size; }
    // While held, capture() only starts a capture; completeCapture() or
    // failCapture() ends it.
    void setHoldCaptures(bool hold) { holdCaptures = hold; }
    void completeCapture();
    void failCapture(const QString &text);
    int captureCount() const { return captures; }
    QString lastFile() const { return lastFileName; }
    int searchAndLockCount() const { return lockSearches; }
    int unlockCount() const { return unlocks; }
    qreal exposureCompensation() const { return exposure; }

    // ---- CameraBackend ----
    QList<Device> devices() const override;
    void setDevice(const QByteArray &name, QCameraViewfinder *viewfinder) override;
    void start() override;
    void stop() override;
    QCamera::State state() const override { return cameraState; }
    QCamera::LockStatus lockStatus() const override { return lock; }
    void searchAndLock() override;
    void unlock() override;
    bool supportsStillCapture() const override { return true; }
    bool supportsCaptureMode(QCamera::CaptureModes mode) const override;
    void setCaptureMode(QCamera::CaptureModes mode) override { mode_ = mode; }
    QCamera::CaptureModes captureMode() const override { return mode_; }
    void setExposureCompensation(qreal ev) override { exposure = ev; }
    QString cameraErrorString() const override { return errorText; }
    void capture() override;
    void record() override {}
    void pause() override {}
    void stopRecording() override {}
    void setMuted(bool) override {}
    QMediaRecorder::State recorderState() const override { return QMediaRecorder::StoppedState; }
    qint64 recordedDuration() const override { return 0; }
    QString recorderErrorString() const override { return QString(); }

    static QImage picture(const QSize &size);

private:
    QSize pictureSize{640, 480};
    bool hasDevice = true;
    int deviceSets = 0;
    QString errorText;
    bool holdCaptures = false;
    bool pending = false;
    int captures = 0;
    int lockSearches = 0;
    int unlocks = 0;
    qreal exposure = 0;
    QString lastFileName;
    QCamera::State cameraState = QCamera::UnloadedState;
    QCamera::LockStatus lock = QCamera::Unlocked;
    QCamera::CaptureModes mode_ = QCamera::CaptureStillImage;
    QStringList written;
};

#endif // SYNTHETICCAMERABACKEND_H
