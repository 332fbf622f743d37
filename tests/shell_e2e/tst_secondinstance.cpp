#include <QtTest>

#include "devicesimulator.h"
#include "base/settingsfile.h"
#include "ui/singleapplication.h"
#include "testsupport.h"
#include "workdirkit.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include "childprocess.h"
#include <QSettings>
#include <QWidget>

#include <memory>

// A second `kelo` started in the working directory of a running one.
class TestSecondInstance : public QObject
{
    Q_OBJECT
private:
    static QString keloPath() { return QStringLiteral(KELO_BINARY_DIR "/app/kelo"); }

private slots:
    void secondStartWakesFirst()
    {
        TempWorkDir wd;
        QVERIFY(WorkdirKit(wd.path()).create());
        // This process plays the running instance; its window sits in the tray.
        InstancePeer first(InstancePeer::serverNameFor(wd.path()));
        QVERIFY(first.isListening());
        QWidget window;
        window.hide();
        QSignalSpy spy(&first, &InstancePeer::messageReceived);
        connect(&first, &InstancePeer::messageReceived, &window,
                [&]() { SingleApplication::bringToFront(&window); });

        ChildProcess second;
        second.setWorkingDirectory(wd.path());
        second.start(keloPath(), QStringList());
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("Applicazione gia aperta"));
        QVERIFY(window.isVisible());
    }

    void twoProgramsInOneDirectory()
    {
        TempWorkDir wd;
        MessageRecorder rec;
        QVERIFY(WorkdirKit(wd.path()).create());
        DeviceSimulator sim;
        if (!sim.open(wd.filePath("ttyKELO")))
            QSKIP("no pseudo-terminals here");
        {
            QSettings s(SettingsFile::path(), QSettings::IniFormat);
            s.setValue("Port/Name", wd.filePath("ttyKELO"));
            s.setValue("Port/Baud", 9600);
            s.setValue("Port/DataBits", 8);
            s.setValue("Port/StopBits", 1);
            s.setValue("Message/Company", "Palestra");
            // An old clock: the first program sets it at its first polls,
            // its window up by then.
            s.setValue("Monitor/time", QDateTime::currentDateTimeUtc().addSecs(-9 * 3600).toString(Qt::ISODate));
            s.sync();
        }
        ChildProcess first;
        first.setWorkingDirectory(wd.path());
        first.setProcessChannelMode(QProcess::MergedChannels);
        // The line looked for is a debug trace of the windows, off by default.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LOGGING_RULES", "kelo.windows.debug=true");
        first.setProcessEnvironment(env);
        first.start(keloPath(), QStringList());
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!sim.receivedFrames("ID").isEmpty(), 20000);
        QTest::qWait(500); // the start ends and the window shows

        ChildProcess second;
        second.setWorkingDirectory(wd.path());
        second.start(keloPath(), QStringList());
        QVERIFY(second.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += first.readAll()).contains("activation window brought to front"), 5000);
        QCOMPARE(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }

    void undeliveredMessageGivesOne()
    {
        TempWorkDir wd;
        // Something holds the name but never answers.
        const QString name = InstancePeer::serverNameFor(wd.path());
        QLocalServer::removeServer(name);
        QLocalServer mute;
        QVERIFY(mute.listen(name));
        QList<QLocalSocket *> kept;
        connect(&mute, &QLocalServer::newConnection, [&]() {
            while (QLocalSocket *s = mute.nextPendingConnection())
                kept << s;
        });
        ChildProcess second;
        second.setWorkingDirectory(wd.path());
        second.start(keloPath(), QStringList());
        QVERIFY(second.waitForStarted());
        // the call, then 20 s saying that the first is still coming up
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 60000);
        QCOMPARE(second.exitCode(), 1);
    }

    // A second start while the first is still coming up (it has not
    // answered yet) says so, and once the first answers its window comes
    // to the front and the second ends as usual.
    void secondStartWhileTheFirstComesUp()
    {
        TempWorkDir wd;
        const QString name = InstancePeer::serverNameFor(wd.path());
        QLocalServer::removeServer(name);
        auto coming = std::make_unique<QLocalServer>();
        QVERIFY(coming->listen(name));
        ChildProcess second;
        second.setWorkingDirectory(wd.path());
        second.start(keloPath(), QStringList());
        QVERIFY(second.waitForStarted());
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += second.readAllStandardError()).contains("is still starting"), 20000);
        QCOMPARE(second.state(), QProcess::Running);
        // the first is up
        coming.reset();
        InstancePeer first(name);
        QVERIFY(first.isListening());
        QSignalSpy spy(&first, &InstancePeer::messageReceived);
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("Applicazione gia aperta"));
    }
};

int runTestSecondInstance(int argc, char **argv)
{
    TestSecondInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secondinstance.moc"
