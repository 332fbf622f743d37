// Camera window with the synthetic back end: capture, crop, numbered
// storing, the refusals of a failed store and the capture/close states.
#include <QtTest>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedWidget>

#include "members/camera.h"
#include "base/settingsfile.h"
#include "members/syntheticcamerabackend.h"
#include "testsupport.h"

class TestCamera : public QObject
{
    Q_OBJECT

private:
    // The factory in place before this test case; cleanupTestCase restores it.
    CameraBackend::Factory previousFactory;

    // Returns null when the camera runs on another back end, as it does with the platform factory.
    static SyntheticCameraBackend *fake(Camera &camera)
    {
        return qobject_cast<SyntheticCameraBackend *>(camera.cameraBackend());
    }
    static QPushButton *button(Camera &camera, const char *name)
    {
        return camera.findChild<QPushButton *>(name);
    }
    // Reads the stored photo counter; a missing entry reads as 0.
    static int storedLast()
    {
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        return s.value("Foto/last", "0").toInt();
    }
    static void setStoredLast(int n)
    {
        // The settings file path is the one the Camera itself reads, so these helpers see and set
        // its counter.
        QSettings s(SettingsFile::path(), QSettings::IniFormat);
        s.setValue("Foto/last", n);
        // sync writes the value out before the Camera reads the file through its own QSettings.
        s.sync();
    }
    // Takes a picture and stores it; returns the path given to the owner.
    static QString captureAndSave(Camera &camera)
    {
        QSignalSpy spy(&camera, &Camera::picCaptured);
        button(camera, "takeImageButton")->click();
        button(camera, "saveButton")->click();
        // An empty string means picCaptured was not emitted: nothing was captured or the store
        // failed.
        return spy.isEmpty() ? QString() : spy.first().first().toString();
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(kelo);
        // From here on, every Camera gets a SyntheticCameraBackend, whose state and counters the
        // tests read through fake().
        previousFactory = CameraBackend::setFactory([] { return new SyntheticCameraBackend; });
    }
    void cleanupTestCase() { CameraBackend::setFactory(previousFactory); }
    // A test that fails half-way must not leave the next one on another back end.
    void init() { CameraBackend::setFactory([] { return new SyntheticCameraBackend; }); }

    // A camera that keeps failing while its box is up (the box's own event
    // loop delivers the next error) raises one box, not one inside another.
    void aFailingCameraRaisesNoBoxInsideItsBox()
    {
        TempWorkDir dir;
        Camera camera;
        CameraBackend *backend = camera.cameraBackend();
        int boxes = 0;
        // The handler runs where the box would be shown. Re-emitting the error inside it stands
        // for the box's event loop delivering the next failure.
        const MessageBox::Handler previous = MessageBox::setHandler([&](const MessageBox::Request &) {
            ++boxes;
            // The cap of 50 ends the chain if the camera does open a box inside a box, so the
            // count fails instead of recursing without end.
            if (boxes < 50)
                emit backend->cameraError(); // the next failure, while this box is open
            return QMessageBox::Ok;
        });
        emit backend->cameraError();
        // The previous handler is put back before the check, so a failed comparison leaves no test
        // handler installed.
        MessageBox::setHandler(previous);
        QCOMPARE(boxes, 1);
        // once closed, a new failure is told again
        MessageRecorder recorder;
        // Only this one new error reaches the recorder, and it must give exactly one box.
        emit backend->cameraError();
        QCOMPARE(recorder.boxes.size(), 1);
    }

    // A computer without a camera: the window, which its owners build as
    // they open, builds no camera object (the default camera, tried there,
    // holds the window's thread for seconds) until the operator opens it;
    // opened, it tries the default camera once and says that it failed.
    void noCameraIsTriedUntilTheWindowOpens()
    {
        TempWorkDir dir;
        MessageRecorder boxes;
        // This back end reports that no device exists.
        CameraBackend::setFactory([] {
            auto *backend = new SyntheticCameraBackend;
            backend->setHasDevice(false);
            return backend;
        });
        Camera camera;
        // Lets queued work run, so that a deferred device setup would show in the count.
        QCoreApplication::processEvents();
        QCOMPARE(fake(camera)->deviceSetCount(), 0);
        QVERIFY(boxes.boxes.isEmpty());
        camera.show();
        // Opening the window tries the default device once; the failure box may arrive later, so
        // QTRY waits for it.
        QTRY_COMPARE(boxes.boxes.size(), 1);
        QCOMPARE(fake(camera)->deviceSetCount(), 1);
        QCOMPARE(boxes.boxes[0].title, QString("Errore della fotocamera"));
        QCOMPARE(boxes.boxes[0].text, QString("no camera "));
        camera.close();
        // A second opening does not try again, so the count stays at 1.
        camera.show();
        QCoreApplication::processEvents();
        QCOMPARE(fake(camera)->deviceSetCount(), 1);
    }

    void platformBackEndBuildsWithoutACamera()
    {
        TempWorkDir dir;
        MessageRecorder boxes;
        // A null factory makes Camera build the platform back end.
        CameraBackend::setFactory(nullptr);
        {
            Camera camera;
            QVERIFY(camera.cameraBackend());
            QVERIFY(!qobject_cast<SyntheticCameraBackend *>(camera.cameraBackend()));
            // No camera here: the operator who opens the window is told,
            // with the platform's own reason.
            camera.show();
            // The platform's answer can take seconds, hence the long timeout.
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes.isEmpty(), 5000);
            QCOMPARE(boxes.boxes[0].icon, MessageBox::Warning);
            QCOMPARE(boxes.boxes[0].title, QString("Errore della fotocamera"));
            QVERIFY(!boxes.boxes[0].text.isEmpty());
            QVERIFY(!camera.findChild<QPushButton *>("saveButton")->isEnabled());
            camera.saveImage(); // nothing captured: nothing stored
            QVERIFY(!QDir("foto").exists());
        }
        CameraBackend::setFactory([] { return new SyntheticCameraBackend; });
    }

    void startsTheFirstDeviceReadyToCapture()
    {
        TempWorkDir dir;
        Camera camera;
        // Built but not shown, the synthetic device is already active and capture is enabled.
        QVERIFY(fake(camera));
        QCOMPARE(fake(camera)->state(), QCamera::ActiveState);
        QVERIFY(button(camera, "takeImageButton")->isEnabled());
        QVERIFY(!button(camera, "saveButton")->isEnabled()); // nothing captured yet
        QVERIFY(!camera.isVisible());
    }

    void storedPhotoIsTheCentredSquare_data()
    {
        QTest::addColumn<QSize>("captured");
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<int>("left"); // first source column kept
        // Trace: 640x480 keeps the middle 480 columns, starting at (640-480)/2 = 80. 481x480 has
        // one spare column, and 1/2 rounds down to 0. Images taller than wide are stored
        // uncropped.
        QTest::newRow("640x480 landscape") << QSize(640, 480) << QSize(480, 480) << 80;
        QTest::newRow("481x480 odd margin") << QSize(481, 480) << QSize(480, 480) << 0;
        QTest::newRow("480x640 portrait") << QSize(480, 640) << QSize(480, 640) << 0;
        QTest::newRow("480x480 square") << QSize(480, 480) << QSize(480, 480) << 0;
    }
    void storedPhotoIsTheCentredSquare()
    {
        QFETCH(QSize, captured);
        QFETCH(QSize, stored);
        QFETCH(int, left);
        TempWorkDir dir;
        Camera camera;
        fake(camera)->setPictureSize(captured);
        const QString path = captureAndSave(camera);
        // The returned path is absolute, under foto in the working directory, and numbered from 1.
        QCOMPARE(path, QDir::currentPath() + "/foto/Img_1.jpg");
        QImage image(path);
        QCOMPARE(image.size(), stored);
        const QImage source = SyntheticCameraBackend::picture(captured);
        // Samples the first, middle and last stored columns on row 10 against the source shifted
        // by left; 12 levels of red allow for JPEG loss.
        for (int x : {0, stored.width() / 2, stored.width() - 1}) {
            const int expected = qRed(source.pixel(left + x, 10));
            QVERIFY2(qAbs(qRed(image.pixel(x, 10)) - expected) <= 12,
                     qPrintable(QString("column %1: %2 vs %3").arg(x).arg(qRed(image.pixel(x, 10))).arg(expected)));
        }
    }

    void photosAreNumberedAndTheCaptureIsTakenOver()
    {
        TempWorkDir dir;
        QVERIFY(!QDir("foto").exists());
        Camera camera;
        const QString first = captureAndSave(camera);
        QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("Img_1.jpg"));
        // The counter in the settings file follows each stored number.
        QCOMPARE(storedLast(), 1);
        // Storing takes the capture over, so the camera no longer names a last captured file.
        QVERIFY(Camera::lastCapturedFile().isEmpty());
        QVERIFY(!QFile::exists(fake(camera)->lastFile())); // the capture service's file is gone

        const QString second = captureAndSave(camera);
        QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("Img_2.jpg"));
        QCOMPARE(storedLast(), 2);
        QVERIFY(QFile::exists(first));
    }

    void aCaptureIsStoredOnce()
    {
        TempWorkDir dir;
        Camera camera;
        QSignalSpy spy(&camera, &Camera::picCaptured);
        button(camera, "takeImageButton")->click();
        // The save button is enabled only while an unstored capture exists.
        QVERIFY(button(camera, "saveButton")->isEnabled());
        camera.saveImage();
        QVERIFY(!button(camera, "saveButton")->isEnabled());
        camera.saveImage(); // a second store of the same capture
        // One store gives one signal, a counter of 1 and no second file.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(storedLast(), 1);
        QVERIFY(!QFile::exists("foto/Img_2.jpg"));
    }

    void anExistingPhotoIsNeverOverwritten()
    {
        TempWorkDir dir;
        QDir().mkdir("foto");
        QFile other("foto/Img_2.jpg");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("another member's photo");
        other.close();
        // The counter says 1, so the next number would be 2. That file exists, so the photo
        // becomes Img_3 and the counter moves to 3.
        setStoredLast(1);

        Camera camera;
        const QString path = captureAndSave(camera);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Img_3.jpg"));
        QCOMPARE(storedLast(), 3);
        QFile check("foto/Img_2.jpg");
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("another member's photo"));
    }

    // The counter comes from the settings file: a damaged one neither
    // overflows nor overwrites a stored photo.
    void aDamagedCounterStartsAgainAtTheFirstFreeNumber_data()
    {
        QTest::addColumn<int>("stored");
        // Either value leads to the first free number. Img_1 is taken, so the photo is stored as
        // Img_2.
        QTest::newRow("highest int") << 2147483647;
        QTest::newRow("negative") << -7;
    }
    void aDamagedCounterStartsAgainAtTheFirstFreeNumber()
    {
        QFETCH(int, stored);
        TempWorkDir dir;
        QDir().mkdir("foto");
        QFile other("foto/Img_1.jpg");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("another member's photo");
        other.close();
        setStoredLast(stored);

        Camera camera;
        const QString path = captureAndSave(camera);
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Img_2.jpg"));
        QCOMPARE(storedLast(), 2);
        QFile check("foto/Img_1.jpg");
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("another member's photo"));
    }

    void aFailedStoreKeepsTheCaptureAndTellsTheOperator()
    {
        TempWorkDir dir;
        MessageRecorder boxes;
        {
            QFile blocker("foto"); // a file where the folder should be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        // Creating the foto folder fails because a plain file already holds the name.
        Camera camera;
        QSignalSpy spy(&camera, &Camera::picCaptured);
        button(camera, "takeImageButton")->click();
        // Read before storing, so the test can check that the capture file survives the failure.
        const QString captured = Camera::lastCapturedFile();
        camera.saveImage();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first().icon, MessageBox::Warning);
        QVERIFY(QFile::exists(captured));
        // The counter was never written, so it still reads 0.
        QCOMPARE(storedLast(), 0);
        QVERIFY(button(camera, "saveButton")->isEnabled()); // the operator may try again

        // With the blocker gone, the same capture is stored as Img_1.
        QFile::remove("foto");
        camera.saveImage();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(QFileInfo(spy.first().first().toString()).fileName(), QStringLiteral("Img_1.jpg"));
    }

    void closeDuringACaptureWaitsForTheFile()
    {
        TempWorkDir dir;
        Camera camera;
        // Held captures stay in progress until completeCapture or failCapture.
        fake(camera)->setHoldCaptures(true);
        camera.show();
        camera.takeImage();
        QVERIFY(camera.isCapturing());
        // Close is refused while capturing. The window stays up but disabled, and the close is
        // held pending.
        QVERIFY(!camera.close());
        QVERIFY(camera.isVisible());
        QVERIFY(!camera.isEnabled());
        // Completing the capture carries out the held close.
        fake(camera)->completeCapture();
        QVERIFY(!camera.isVisible());
        QVERIFY(!camera.isClosePending());
        camera.show();
        // Reopened, the window is enabled again and closes at once, since no capture is in flight.
        QVERIFY(camera.isEnabled());
        QVERIFY(camera.close());
    }

    void aCaptureErrorIsReportedAndEndsTheCapture()
    {
        TempWorkDir dir;
        MessageRecorder boxes;
        Camera camera;
        fake(camera)->setHoldCaptures(true);
        camera.show();
        camera.takeImage();
        QVERIFY(!camera.close());
        // failCapture ends the capture with the given reason, which becomes the box text.
        fake(camera)->failCapture("device gone");
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first().title, QStringLiteral("Errore nella cattura dell'immagine"));
        QCOMPARE(boxes.boxes.first().text, QStringLiteral("device gone"));
        QVERIFY(!camera.isCapturing());
        QVERIFY(camera.isVisible()); // the refused close is not carried out
        QVERIFY(camera.isEnabled());
        // With no capture running, close now succeeds.
        QVERIFY(camera.close());
    }

    void previewShowsTheSquareThenTheViewfinder()
    {
        TempWorkDir dir;
        Camera camera;
        // A landscape size, so a preview that was not square would show up here.
        camera.resize(668, 422);
        auto *stack = camera.findChild<QStackedWidget *>("stackedWidget");
        camera.takeImage();
        // After a capture, the stack shows page 1, the preview.
        QCOMPARE(stack->currentIndex(), 1);
        const QPixmap preview = camera.findChild<QLabel *>("lastImagePreviewLabel")->pixmap(Qt::ReturnByValue);
        QCOMPARE(preview.width(), preview.height());
        camera.displayViewfinder(); // what the preview timer calls
        QCOMPARE(stack->currentIndex(), 0);
    }

    void focusKeyAndExposure()
    {
        TempWorkDir dir;
        Camera camera;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_CameraFocus, Qt::NoModifier);
        QApplication::sendEvent(&camera, &press);
        // The auto-repeat flag is set: a repeated press must not start another search and lock.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_CameraFocus, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(&camera, &repeat);
        QCOMPARE(fake(camera)->searchAndLockCount(), 1);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_CameraFocus, Qt::NoModifier);
        QApplication::sendEvent(&camera, &release);
        QCOMPARE(fake(camera)->unlockCount(), 1);

        // Each slider step is half an exposure value, so 3 gives 1.5 and -4 gives -2.0.
        camera.findChild<QSlider *>("exposureCompensation")->setValue(3);
        QCOMPARE(fake(camera)->exposureCompensation(), 1.5);
        camera.findChild<QSlider *>("exposureCompensation")->setValue(-4);
        QCOMPARE(fake(camera)->exposureCompensation(), -2.0);
    }
};

// Runs the private slots in order, with init before each one and initTestCase and cleanupTestCase
// around them all.
QTEST_MAIN(TestCamera)
#include "tst_camera.moc"
