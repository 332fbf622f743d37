/*
 * Tests separate pieces of the shell. Idle seconds are counted against a ManualClock that the test
 * advances by hand, and input events reset the count. CloseDialog's two-choice answer is read
 * after its modal loop ends. InstancePeer single-instance messaging runs over a local socket whose
 * name is derived from the working directory. SingleApplication::bringToFront restores a window.
 * Dialog interactions are queued on a zero-delay timer before exec, so that they run inside the
 * modal loop.
 */
#include <QtTest>

#include "testselection.h"
#include "base/appclock.h"
#include "ui/closedialog.h"
#include "ui/idle.h"
#include "ui/singleapplication.h"
#include "testsupport.h"
#include "manualclock.h"
#include "ui_closedialog.h"

#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QWidget>


class TestShellParts : public QObject
{
    Q_OBJECT
private slots:
    // --- Idle -----------------------------------------------------------
    void idleCountsFromStart()
    {
        ManualClock clock;
        Idle idle;
        QVERIFY(!idle.isRunning());
        // Time that passes before start does not count: idleSeconds reads 0 right after start and
        // 301 after advance(301).
        clock.advance(3600); // the user has been away an hour before start
        idle.start();
        QVERIFY(idle.isRunning());
        QCOMPARE(idle.idleSeconds(), 0);
        clock.advance(301);
        QCOMPARE(idle.idleSeconds(), 301);
        idle.stop();
        QVERIFY(!idle.isRunning());
        idle.start(); // restarting resets the count
        QCOMPARE(idle.idleSeconds(), 0);
    }

    void idleInputResetsCount_data()
    {
        QTest::addColumn<int>("eventType");
        QTest::newRow("key press") << int(QEvent::KeyPress);
        QTest::newRow("mouse press") << int(QEvent::MouseButtonPress);
        QTest::newRow("mouse move") << int(QEvent::MouseMove);
        // QEvent::None is only a marker for this row: the cursor is really moved instead of an
        // event being sent.
        QTest::newRow("cursor moved") << int(QEvent::None);
    }
    void idleInputResetsCount()
    {
        QFETCH(int, eventType);
        // The rows drive Idle with Qt events and a cursor move, so they run only when Idle has no
        // native source.
        if (Idle::hasNativeSource())
            QSKIP("the system reports input itself");
        ManualClock clock;
        Idle idle;
        idle.start();
        clock.advance(400);
        QCOMPARE(idle.idleSeconds(), 400);
        QWidget target;
        if (eventType == QEvent::None) {
            const QPoint p = QCursor::pos();
            QCursor::setPos(p + QPoint(5, 7));
            // If setPos had no effect, the row is skipped rather than failed.
            if (QCursor::pos() == p)
                QSKIP("the cursor cannot be moved on this platform");
        } else if (eventType == QEvent::KeyPress) {
            QKeyEvent ev(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
            QCoreApplication::sendEvent(&target, &ev);
        } else {
            QMouseEvent ev(QEvent::Type(eventType), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
            QCoreApplication::sendEvent(&target, &ev);
        }
        // One input after 400 idle seconds brings the count to 0, and counting restarts from
        // there: 12 after advance(12).
        QCOMPARE(idle.idleSeconds(), 0);
        clock.advance(12);
        QCOMPARE(idle.idleSeconds(), 12);
    }

    void idleSignalCarriesSeconds()
    {
        ManualClock clock;
        Idle idle;
        idle.start();
        clock.advance(7);
        QSignalSpy spy(&idle, &Idle::secondsIdle);
        // doCheck is called directly instead of waiting for Idle's own timer; the single
        // secondsIdle emission carries the current count of 7.
        idle.doCheck();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 7);
    }

    // --- CloseDialog ----------------------------------------------------
    void closeDialogChoice_data()
    {
        // The first radio button starts checked, so firstChosen is false only when the second
        // choice is picked and confirmed. Escape after picking the second rejects the dialog and
        // leaves firstChosen true.
        QTest::addColumn<bool>("second");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("expected");
        QTest::newRow("first confirmed") << false << true << true;
        QTest::newRow("second confirmed") << true << true << false;
        QTest::newRow("second then escape") << true << false << true;
    }
    void closeDialogChoice()
    {
        QFETCH(bool, second);
        QFETCH(bool, confirm);
        QFETCH(bool, expected);
        CloseDialog dialog;
        dialog.setChoiceTexts("Database eventi", "Database Utenti");
        QCOMPARE(dialog.ui->radioButton->text(), QString("Database eventi"));
        QCOMPARE(dialog.ui->radioButton_2->text(), QString("Database Utenti"));
        QVERIFY(dialog.ui->radioButton->isChecked());
        // The confirm button shows its picture or, without it, a word.
        QVERIFY(!dialog.ui->closeButton->icon().availableSizes().isEmpty()
                || !dialog.ui->closeButton->text().isEmpty());
        // The lambda is queued on the dialog before exec, so it runs inside the modal loop that
        // exec starts.
        QTimer::singleShot(0, &dialog, [&]() {
            if (second)
                dialog.ui->radioButton_2->setChecked(true);
            if (confirm)
                dialog.ui->closeButton->click();
            else
                QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        const int result = dialog.exec();
        QCOMPARE(result, confirm ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(dialog.firstChosen, expected);
    }

    // --- single instance --------------------------------------------------
    void secondPeerDeliversMessage()
    {
        TempWorkDir wd;
        // Both peers must use the same name, derived from the temporary working directory.
        const QString name = InstancePeer::serverNameFor(wd.path());
        // The first peer finds no server under the name, so it becomes the listener, not a client.
        InstancePeer first(name);
        QVERIFY(first.isListening());
        QVERIFY(!first.isClient());
        QSignalSpy spy(&first, &InstancePeer::messageReceived);

        // The second instance lives in its own thread, as it would in its own
        // process, so that its blocking send meets a running event loop here.
        bool client = false;
        bool listening = true;
        bool delivered = false;
        // The second peer is built, used and destroyed inside the thread. The captured locals are
        // read only after the thread has finished. QTRY_VERIFY keeps turning this thread's event
        // loop meanwhile, so the first peer can answer.
        QThread *thread = QThread::create([&]() {
            InstancePeer second(name);
            client = second.isClient();
            listening = second.isListening();
            delivered = second.sendMessage("Applicazione gia aperta", 5000);
        });
        thread->start();
        QTRY_VERIFY(thread->isFinished());
        delete thread;
        QVERIFY(client);
        QVERIFY(!listening);
        QVERIFY(delivered);
        // The signal is retried because it may be delivered after the thread has already ended.
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QString("Applicazione gia aperta"));
    }

    void namesDependOnWorkingDirectory()
    {
        TempWorkDir a;
        TempWorkDir b;
        // Different directories give different names, and "/." appended to a path gives the same
        // name as the path itself.
        QVERIFY(InstancePeer::serverNameFor(a.path()) != InstancePeer::serverNameFor(b.path()));
        QCOMPARE(InstancePeer::serverNameFor(a.path()), InstancePeer::serverNameFor(a.path() + "/."));
    }

#ifdef Q_OS_UNIX
    // On Unix, this leaves a regular file where a socket file was, as a crashed instance would. A
    // new peer must take the name over and listen instead of becoming a client of nothing.
    void staleSocketIsReplaced()
    {
        TempWorkDir wd;
        const QString name = InstancePeer::serverNameFor(wd.path());
        // A crashed instance leaves its socket file behind.
        QLocalServer::removeServer(name);
        {
            QLocalServer crashed;
            crashed.setSocketOptions(QLocalServer::UserAccessOption);
            QVERIFY(crashed.listen(name));
            const QString file = crashed.fullServerName();
            // Copy the socket path before the server closes, then recreate a
            // dead socket file there.
            crashed.close();
            // Opening the path for writing creates an ordinary file there; it is closed when the
            // block ends.
            QFile dead(file);
            QVERIFY(dead.open(QIODevice::WriteOnly));
        }
        InstancePeer peer(name);
        QVERIFY(!peer.isClient());
        QVERIFY(peer.isListening());
    }
#endif

    void sendWithoutListenerFails()
    {
        TempWorkDir wd;
        InstancePeer alone(InstancePeer::serverNameFor(wd.path()));
        QVERIFY(!alone.isClient());
        // With no listener under the name, the send fails within its short wait of 100.
        QVERIFY(!alone.sendMessage("Applicazione gia aperta", 100));
    }

    void bringToFrontShowsHiddenWindow()
    {
        QWidget w;
        w.showMinimized();
        // The window is both minimised and hidden, so bringToFront must show it and also clear the
        // minimised state.
        w.hide();
        SingleApplication::bringToFront(&w);
        QVERIFY(w.isVisible());
        QVERIFY(!(w.windowState() & Qt::WindowMinimized));
    }
};

int runTestShellParts(int argc, char **argv)
{
    TestShellParts test;
    return qExecSelected(&test, argc, argv);
}

#include "tst_shellparts.moc"
