#ifndef CAMERA_H
#define CAMERA_H

#include <QByteArray>
#include <QCamera>
#include <QCameraImageCapture>
#include <QImage>
#include <QMainWindow>
#include <QMediaRecorder>
#include <QString>

class CameraBackend;
class QAction;
class QActionGroup;

namespace Ui {
class Camera;
}

// The photo window of the member and administrators dialogs. The operator
// picks a camera, focuses, sets the exposure, takes a picture (shown for a
// few seconds) and stores it with "Salva Foto" as "foto/Img_<n>.jpg" in the
// working directory, a landscape picture cropped to its centred square; the
// stored file's full path leaves through picCaptured. Closing only hides
// the window: its owner keeps it and shows it again.
class Camera : public QMainWindow
{
    Q_OBJECT

public:
    // How long a captured picture stays on screen before the viewfinder returns.
    static constexpr int PreviewMs = 4000;
    static constexpr int StatusMessageMs = 2000;

    explicit Camera(QWidget *parent = nullptr);
    ~Camera() override;

    CameraBackend *cameraBackend() const { return backend; }
    bool isCapturing() const { return capturing; }
    bool isClosePending() const { return closePending; }
    // Picture file last reported as saved by the capture service and not
    // yet stored as a photo (empty once stored).
    static QString lastCapturedFile();

signals:
    void picCaptured(QString path);

public slots:
    void setCamera(const QByteArray &device);
    void startCamera();
    void stopCamera();
    void record();
    void pause();
    void stop();
    void setMuted(bool muted);
    void toggleLock();
    void takeImage();
    void displayCaptureError(int id, QCameraImageCapture::Error error, const QString &errorString);
    void configureCaptureSettings();
    void displayRecorderError();
    void displayCameraError();
    void updateCameraDevice(QAction *action);
    void updateCameraState(QCamera::State state);
    void updateCaptureMode();
    void updateRecorderState(QMediaRecorder::State state);
    void setExposureCompensation(int index);
    void updateRecordTime();
    void processCapturedImage(int requestId, const QImage &img);
    void updateLockStatus(QCamera::LockStatus status, QCamera::LockChangeReason reason);
    void displayViewfinder();
    void displayCapturedImage();
    void readyForCapture(bool ready);
    void imageSaved(int id, const QString &fileName);
    void saveImage();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static QImage centredSquare(const QImage &image);
    // Puts a menu entry for every camera device, the first one chosen;
    // false when there is none.
    bool listDevices();

    Ui::Camera *ui;
    CameraBackend *backend = nullptr;
    QActionGroup *videoDevicesGroup = nullptr;
    bool capturing = false;
    bool closePending = false;
    // the camera objects were built (for a device, or the default camera)
    bool cameraSet = false;
};

#endif // CAMERA_H
