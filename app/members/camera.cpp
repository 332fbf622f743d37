/*
 * Runs the photo window, from picking a device to storing a numbered photo. The constructor wires
 * the window's actions and the back end's signals to slots, lists the devices as exclusive menu
 * entries, and builds the camera at once only when a device is listed; otherwise that waits for
 * the first show. A capture sets `capturing`. The back end's imageCaptured shows a preview for
 * PreviewMs. Its imageSaved keeps the file in the file-wide capturedFile and enables saving, and
 * saveImage copies that file into the photo folder, crops it and emits picCaptured. A close asked
 * during a capture is held until imageSaved carries it out.
 */
#include "members/camera.h"
#include "ui_camera.h"

#include "members/camerabackend.h"
#include "ui/messagebox.h"
#include "base/logcategories.h"
#include "base/settingsfile.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSettings>
#include <QTimer>

#include <limits>

namespace {
// Picture file last reported as saved by the capture service.
QString capturedFile;

const char *const PhotoFolder = "foto";
// The %1 takes the number chosen by saveImage: number 7 gives Img_7.jpg.
const char *const PhotoName = "Img_%1.jpg";
} // namespace

// The file lives in this file's namespace, not in a window, so every Camera window reports the
// same one, and a save in any window clears it for all.
QString Camera::lastCapturedFile()
{
    return capturedFile;
}

Camera::Camera(QWidget *parent)
    : QMainWindow(parent), ui(new Ui::Camera)
{
    ui->setupUi(this);
    // The type comes from CameraBackend::create, so a factory set there decides it. The parent is
    // set although the destructor deletes the back end itself; a deleted child leaves its parent's
    // list, so it is not deleted twice.
    backend = CameraBackend::create();
    backend->setParent(this);

    connect(ui->actionExit, &QAction::triggered, this, &Camera::close);
    connect(ui->actionStartCamera, &QAction::triggered, this, &Camera::startCamera);
    connect(ui->actionStopCamera, &QAction::triggered, this, &Camera::stopCamera);
    connect(ui->actionSettings, &QAction::triggered, this, &Camera::configureCaptureSettings);
    connect(ui->lockButton, &QPushButton::clicked, this, &Camera::toggleLock);
    connect(ui->takeImageButton, &QPushButton::clicked, this, &Camera::takeImage);
    connect(ui->exposureCompensation, &QSlider::valueChanged, this, &Camera::setExposureCompensation);
    connect(ui->pushButton, &QPushButton::clicked, this, &Camera::close);

    connect(backend, &CameraBackend::stateChanged, this, &Camera::updateCameraState);
    connect(backend, &CameraBackend::cameraError, this, &Camera::displayCameraError);
    connect(backend, &CameraBackend::recorderStateChanged, this, &Camera::updateRecorderState);
    connect(backend, &CameraBackend::durationChanged, this, &Camera::updateRecordTime);
    connect(backend, &CameraBackend::recorderError, this, &Camera::displayRecorderError);
    connect(backend, &CameraBackend::readyForCaptureChanged, this, &Camera::readyForCapture);
    connect(backend, &CameraBackend::imageCaptured, this, &Camera::processCapturedImage);
    connect(backend, &CameraBackend::imageSaved, this, &Camera::imageSaved);
    connect(backend, &CameraBackend::captureError, this, &Camera::displayCaptureError);
    connect(backend, &CameraBackend::lockStatusChanged, this, &Camera::updateLockStatus);

    videoDevicesGroup = new QActionGroup(this);
    // One device is checked at a time, and a click on another entry reaches updateCameraDevice.
    videoDevicesGroup->setExclusive(true);
    connect(videoDevicesGroup, &QActionGroup::triggered, this, &Camera::updateCameraDevice);
    connect(ui->captureWidget, &QTabWidget::currentChanged, this, &Camera::updateCaptureMode);
    connect(ui->saveButton, &QPushButton::clicked, this, &Camera::saveImage);

    // The owners build the window as they open. Without a camera the
    // platform's default camera would be tried, and building it holds the
    // window's thread for seconds only to fail: it is tried once the
    // operator opens this window (the failure is said then).
    if (listDevices())
        setCamera(videoDevicesGroup->checkedAction()->data().toByteArray());
}

bool Camera::listDevices()
{
    const QList<CameraBackend::Device> devices = backend->devices();
    for (const CameraBackend::Device &device : devices) {
        QAction *action = new QAction(device.description, videoDevicesGroup);
        action->setCheckable(true);
        action->setData(QVariant(device.name));
        // Only the first device added gets checked, because afterwards the group already has a
        // checked action: with devices A and B, A is chosen.
        if (!videoDevicesGroup->checkedAction())
            action->setChecked(true);
        ui->menuDevices->addAction(action);
    }
    return !devices.isEmpty();
}

Camera::~Camera()
{
    // the back end releases recorder, capture and camera in this order
    delete backend;
    delete ui;
}

// cameraSet is set before the camera is built, so the deferred build queued by showEvent finds it
// and does nothing.
void Camera::setCamera(const QByteArray &device)
{
    cameraSet = true;
    backend->setDevice(device, ui->viewfinder);
    // The window takes the new device's current state, lock status and still-capture support right
    // away rather than waiting for signals; the camera starts only after that.
    updateCameraState(backend->state());
    updateLockStatus(backend->lockStatus(), QCamera::UserRequest);
    // Tab 0 is the still-picture tab, the one updateCaptureMode maps to CaptureStillImage.
    ui->captureWidget->setTabEnabled(0, backend->supportsStillCapture());
    updateCaptureMode();
    backend->start();
}

void Camera::startCamera()
{
    backend->start();
}

void Camera::stopCamera()
{
    backend->stop();
}

void Camera::record()
{
    backend->record();
    updateRecordTime();
}

void Camera::pause()
{
    backend->pause();
}

void Camera::stop()
{
    backend->stopRecording();
}

void Camera::setMuted(bool muted)
{
    backend->setMuted(muted);
}

void Camera::toggleLock()
{
    // A search in progress or a held lock is released; an unlocked camera starts a new search.
    switch (backend->lockStatus()) {
    case QCamera::Searching:
    case QCamera::Locked:
        backend->unlock();
        break;
    case QCamera::Unlocked:
        backend->searchAndLock();
        break;
    }
}

void Camera::updateLockStatus(QCamera::LockStatus status, QCamera::LockChangeReason reason)
{
    QColor indicationColor = Qt::black;

    switch (status) {
    case QCamera::Searching:
        indicationColor = Qt::yellow;
        ui->statusbar->showMessage(tr("Sto mettendo a fuoco..."));
        ui->lockButton->setText(tr("Sto mettendo a fuoc..."));
        break;
    case QCamera::Locked:
        indicationColor = Qt::darkGreen;
        ui->lockButton->setText(tr("Sblocca"));
        ui->statusbar->showMessage(tr("Messa a fuoco eseguita"), StatusMessageMs);
        break;
    case QCamera::Unlocked:
        // The reason matters only here: red marks a lock that failed, and black an ordinary
        // unlock.
        indicationColor = reason == QCamera::LockFailed ? Qt::red : Qt::black;
        ui->lockButton->setText(tr("Messa a fuoco"));
        if (reason == QCamera::LockFailed)
            ui->statusbar->showMessage(tr("Messa a fuoco fallita"), StatusMessageMs);
        break;
    }

    QPalette palette = ui->lockButton->palette();
    palette.setBrush(QPalette::All, QPalette::ButtonText, QBrush(indicationColor));
    ui->lockButton->setPalette(palette);
}

void Camera::takeImage()
{
    // Stays true until imageSaved or displayCaptureError clears it; closeEvent reads it to hold a
    // close.
    capturing = true;
    backend->capture();
}

namespace {

// A device that keeps failing reports again while the first box is up (its
// event loop delivers the next error): that report is traced, never a box
// inside the box.
bool errorBoxOpen = false;

void warnOnce(QWidget *parent, const QString &title, const QString &text)
{
    if (errorBoxOpen) {
        qCWarning(lcWindows) << "camera:" << title << text;
        return;
    }
    // The flag is raised before the modal box and lowered after it returns, so an error that
    // arrives while it is open takes the log branch above.
    errorBoxOpen = true;
    MessageBox::warning(parent, title, text);
    errorBoxOpen = false;
}

} // namespace

void Camera::displayCaptureError(int id, QCameraImageCapture::Error error, const QString &errorString)
{
    // Only the service's text is shown; the request id and error code are not used.
    Q_UNUSED(id);
    Q_UNUSED(error);
    warnOnce(this, tr("Errore nella cattura dell'immagine"), errorString);
    capturing = false;
    // a close refused during this capture is not carried out; the window is
    // usable again and the next close request succeeds
    closePending = false;
    // Undoes the setEnabled(false) of a close that closeEvent refused during the capture.
    setEnabled(true);
}

void Camera::configureCaptureSettings()
{
    // only the capture mode is read; there is nothing to configure
    (void)backend->captureMode();
}

void Camera::displayRecorderError()
{
    // Recorder errors use the same title as capture errors.
    warnOnce(this, tr("Errore nella cattura dell'immagine"), backend->recorderErrorString());
}

void Camera::displayCameraError()
{
    warnOnce(this, tr("Errore della fotocamera"), backend->cameraErrorString());
}

void Camera::updateCameraDevice(QAction *action)
{
    setCamera(action->data().toByteArray());
}

void Camera::updateCameraState(QCamera::State state)
{
    switch (state) {
    case QCamera::ActiveState:
        ui->actionStartCamera->setEnabled(false);
        ui->actionStopCamera->setEnabled(true);
        ui->captureWidget->setEnabled(true);
        ui->actionSettings->setEnabled(true);
        break;
    case QCamera::UnloadedState:
    // Loaded and unloaded both count as not running: capturing and settings stay off until the
    // camera is active.
    case QCamera::LoadedState:
        ui->actionStartCamera->setEnabled(true);
        ui->actionStopCamera->setEnabled(false);
        ui->captureWidget->setEnabled(false);
        ui->actionSettings->setEnabled(false);
        break;
    }
}

void Camera::updateCaptureMode()
{
    const QCamera::CaptureModes mode =
        ui->captureWidget->currentIndex() == 0 ? QCamera::CaptureStillImage : QCamera::CaptureVideo;
    // A mode the device does not support leaves the current mode unchanged.
    if (backend->supportsCaptureMode(mode))
        backend->setCaptureMode(mode);
}

void Camera::updateRecorderState(QMediaRecorder::State state)
{
    Q_UNUSED(state);
}

void Camera::setExposureCompensation(int index)
{
    // Each slider step is half an exposure value: a slider at 3 asks for +1.5.
    backend->setExposureCompensation(index * 0.5);
}

void Camera::updateRecordTime()
{
    // The duration is in milliseconds and is cut to whole seconds: 2500 shows as 2.
    const QString text = tr("Recorded %1 sec").arg(backend->recordedDuration() / 1000);
    ui->statusbar->showMessage(text);
}

QImage Camera::centredSquare(const QImage &image)
{
    // Portrait and square pictures come back unchanged; only landscape ones are cropped.
    if (image.width() <= image.height())
        return image;
    // For 640x480 the margin is (640-480)/2 = 80, so columns 80 to 559 give a 480x480 square.
    const int left = (image.width() - image.height()) / 2;
    return image.copy(left, 0, image.height(), image.height());
}

void Camera::processCapturedImage(int requestId, const QImage &img)
{
    Q_UNUSED(requestId);
    // The preview is fitted to the viewfinder with its proportions kept, then cut to its centred
    // square; after PreviewMs the viewfinder page comes back.
    const QImage scaled = img.scaled(ui->viewfinder->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    ui->lastImagePreviewLabel->setPixmap(QPixmap::fromImage(centredSquare(scaled)));
    displayCapturedImage();
    QTimer::singleShot(PreviewMs, this, &Camera::displayViewfinder);
}

void Camera::displayViewfinder()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void Camera::displayCapturedImage()
{
    ui->stackedWidget->setCurrentIndex(1);
}

void Camera::readyForCapture(bool ready)
{
    ui->takeImageButton->setEnabled(ready);
}

void Camera::imageSaved(int id, const QString &fileName)
{
    Q_UNUSED(id);
    capturedFile = fileName;
    ui->saveButton->setEnabled(true);
    capturing = false;
    // A close refused during this capture is carried out now: the window is enabled again, so
    // close() goes through closeEvent with capturing already false.
    if (closePending) {
        closePending = false;
        setEnabled(true);
        close();
    }
}

void Camera::saveImage()
{
    const QString source = capturedFile;
    // Both an empty name and a file already moved away by a previous save end here.
    if (source.isEmpty() || !QFile::exists(source)) {
        // nothing new to store: a capture is stored once
        ui->saveButton->setEnabled(false);
        return;
    }

    QSettings settings(SettingsFile::path(), QSettings::IniFormat);
    // A damaged counter starts again from the first number; the loop below
    // still skips every number whose file exists.
    const qint64 last = settings.value("Foto/last", "0").toLongLong();
    // The stored counter is the last number used, and the next one is tried first: 41 gives 42,
    // and the default "0" gives 1. A negative value, or one from half the int range upward, starts
    // again at 1, so the increments below cannot overflow.
    int number = (last < 0 || last >= std::numeric_limits<int>::max() / 2) ? 1 : int(last) + 1;

    QDir work(QDir::currentPath());
    // The folder is created under the current working directory; if that fails, the captured file
    // stays where the service put it.
    if (!work.mkpath(QString::fromLatin1(PhotoFolder))) {
        MessageBox::warning(this, tr("Errore"),
                            tr("Impossibile creare la cartella \"%1\". La foto scattata resta in %2")
                                .arg(QLatin1String(PhotoFolder), QDir::toNativeSeparators(source)));
        return;
    }
    const QString folder = QDir::currentPath() + QLatin1Char('/') + QLatin1String(PhotoFolder) + QLatin1Char('/');
    // a number whose file exists is never reused: that photo may belong to a member
    while (QFile::exists(folder + QString::fromLatin1(PhotoName).arg(number)))
        ++number;
    const QString path = folder + QString::fromLatin1(PhotoName).arg(number);

    // Logs the target path and shows the operator both paths; the captured source is never removed
    // on these failures.
    const auto fail = [&](const QString &why) {
        qCWarning(lcWindows) << __FILE__ << __LINE__ << Q_FUNC_INFO << "photo not stored:" << path << why;
        MessageBox::warning(this, tr("Errore"),
                            tr("Impossibile salvare la foto in %1. La foto scattata resta in %2")
                                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(source)));
    };

    // QFile::copy does not overwrite, and the loop above chose a name that did not exist.
    if (!QFile::copy(source, path)) {
        fail(QStringLiteral("copy failed"));
        return;
    }
    // The copy is read back to prove it is a picture; a failed copy is removed, so its number
    // stays free for the next save.
    QImage image(path);
    if (image.isNull()) {
        QFile::remove(path);
        fail(QStringLiteral("not a readable picture"));
        return;
    }
    // Only a landscape picture is written again, as its cropped square in JPG; a portrait one
    // keeps the bytes that were copied.
    if (image.width() > image.height() && !centredSquare(image).save(path, "JPG")) {
        QFile::remove(path);
        fail(QStringLiteral("cropped picture not written"));
        return;
    }

    // The source is removed only once the stored photo is complete, and clearing capturedFile
    // keeps the same capture from being stored twice.
    QFile::remove(source);
    capturedFile.clear();
    ui->saveButton->setEnabled(false);

    // The counter moves only after a photo is stored; sync writes it to the settings file at once.
    settings.setValue("Foto/last", number);
    settings.sync();

    emit picCaptured(path);
}

void Camera::keyPressEvent(QKeyEvent *event)
{
    // Auto-repeated presses and releases are ignored, so holding a camera key acts once.
    if (event->isAutoRepeat())
        return;

    switch (event->key()) {
    case Qt::Key_CameraFocus:
        // The focus key returns to the viewfinder and starts focusing; releasing it unlocks (see
        // keyReleaseEvent).
        displayViewfinder();
        backend->searchAndLock();
        event->accept();
        break;
    case Qt::Key_Camera:
        // In still mode the shutter key takes a picture; otherwise it starts or stops recording.
        if (backend->captureMode() == QCamera::CaptureStillImage) {
            takeImage();
        } else {
            if (backend->recorderState() == QMediaRecorder::RecordingState)
                stop();
            else
                record();
        }
        event->accept();
        break;
    default:
        QMainWindow::keyPressEvent(event);
    }
}

void Camera::keyReleaseEvent(QKeyEvent *event)
{
    if (event->isAutoRepeat())
        return;

    switch (event->key()) {
    case Qt::Key_CameraFocus:
        backend->unlock();
        break;
    default:
        QMainWindow::keyReleaseEvent(event);
    }
}

void Camera::closeEvent(QCloseEvent *event)
{
    if (capturing) {
        // The window is disabled and the close refused; imageSaved closes it, and a capture error
        // only re-enables it.
        setEnabled(false);
        closePending = true;
        event->ignore();
    } else {
        event->accept();
    }
}

void Camera::showEvent(QShowEvent *event)
{
    // A close left pending with no capture running is dropped, so reopening the window does not
    // close it by itself.
    if (!capturing && closePending) {
        closePending = false;
    }
    if (!capturing)
        setEnabled(true);
    QMainWindow::showEvent(event);
    if (!cameraSet) {
        // asked for now: a camera plugged in since is taken, else the
        // default one is tried, once the window has been drawn
        QTimer::singleShot(0, this, [this] {
            if (cameraSet)
                return;
            const bool found = listDevices();
            // An empty name asks the back end for the default camera.
            setCamera(found ? videoDevicesGroup->checkedAction()->data().toByteArray() : QByteArray());
        });
    }
}
