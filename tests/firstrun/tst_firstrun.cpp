#include <QtTest>

#include "device/ckiroprotocol.h"
#include "store/dbupdate.h"
#include "shell/mainwindow.h"
#include "device/serialport.h"
#include "testsupport.h"
#include "workdirkit.h"

#ifdef Q_OS_UNIX
#include "devicesimulator.h"
#include "store/globalpeopledb.h"
#include "store/globaleventsdb.h"
#include "store/globaldbupdate.h"
#include "device/globaldeviceprotocol.h"
#endif

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QStandardPaths>

// A new installation: the working directory as the kit lays it down.
class TestFirstRun : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("kelo.devsim.debug=false")); }

    // The settings file of a new installation is complete: what the device
    // shows and a serial line the port can open.
    void kitWritesCompleteSettings()
    {
        TempWorkDir wd;
        QVERIFY(WorkdirKit(wd.path()).install());
        const QSettings s(wd.filePath("kormi.ini"), QSettings::IniFormat);
        QVERIFY(!s.value("Message/Company").toString().isEmpty());
        QVERIFY(s.value("Message/Company").toString().size() <= 20);
        QCOMPARE(s.value("Message/NMessages").toInt(), 4);
        for (int k = 0; k < 4; ++k)
            QVERIFY2(!s.value(QString("Message/%1").arg(k)).toString().isEmpty(), qPrintable(QString::number(k)));
        for (int b = 0; b < 4; ++b)
            QVERIFY(!s.value(QString("Shift/weekDesc%1").arg(b)).toString().isEmpty());
        QCOMPARE(s.value("Port/Name").toString(), QString("COM5"));
        QCOMPARE(s.value("Port/Baud").toInt(), 9600);
        QCOMPARE(s.value("Port/DataBits").toInt(), 8);
        QCOMPARE(s.value("Port/Parity").toInt(), 0);
        QCOMPARE(s.value("Port/StopBits").toInt(), 1);
        QCOMPARE(s.value("Port/FlowControl").toInt(), 0);
        // no password stored: the administrator password is empty
        QVERIFY(!s.contains("Port/key"));
        // The expiry rules start off: nobody is deactivated or warned on the
        // device before the facility has chosen its rules.
        QVERIFY(s.contains("Message/AutoExp"));
        QCOMPARE(s.value("Message/AutoExp").toInt(), 0);
        QCOMPARE(s.value("Message/ExpUsed").toInt(), 0);
        QCOMPARE(s.value("Message/CertUsed").toInt(), 0);
        QCOMPARE(s.value("Message/TessUsed").toInt(), 0);
        QCOMPARE(s.value("Monitor/MinTimeIn").toInt(), 0);

        // An installation already configured keeps its settings.
        setSetting("Message/Company", "Piscina Blu");
        QVERIFY(WorkdirKit(wd.path()).install());
        QCOMPARE(setting("Message/Company").toString(), QString("Piscina Blu"));
    }

    // The operator's manual as the build lays it out and the kit, the
    // program an installation runs, lays it down: a PDF of several pages
    // whose text holds the manual's chapters.
    void kitLaysDownTheManual()
    {
        TempWorkDir wd;
        QProcess kit;
        kit.start(QStringLiteral(KELO_BINARY_DIR "/tools/kelo-workdir"), {wd.path()});
        QVERIFY2(kit.waitForFinished(30000), qPrintable(kit.errorString()));
        QCOMPARE(kit.exitCode(), 0);

        QFile manual(wd.filePath("manuale.pdf"));
        QVERIFY(manual.open(QIODevice::ReadOnly));
        const QByteArray bytes = manual.readAll();
        QVERIFY2(bytes.startsWith("%PDF-1."), bytes.left(16).constData());
        QVERIFY(bytes.trimmed().endsWith("%%EOF"));

        // poppler-utils, installed by the set-up, reads it back
        const QString pdfinfo = QStandardPaths::findExecutable("pdfinfo");
        const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
        QVERIFY2(!pdfinfo.isEmpty() && !pdftotext.isEmpty(), "poppler-utils missing: run scripts/setup");
        QProcess info;
        info.start(pdfinfo, {manual.fileName()});
        QVERIFY(info.waitForFinished(30000));
        QCOMPARE(info.exitCode(), 0);
        const QRegularExpressionMatch pages =
            QRegularExpression("^Pages:\\s+(\\d+)$", QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(info.readAllStandardOutput()));
        QVERIFY(pages.hasMatch());
        QVERIFY2(pages.captured(1).toInt() >= 3, qPrintable(pages.captured(1)));

        QProcess toText;
        toText.start(pdftotext, {"-enc", "UTF-8", manual.fileName(), "-"});
        QVERIFY(toText.waitForFinished(30000));
        QCOMPARE(toText.exitCode(), 0);
        const QString text = QString::fromUtf8(toText.readAllStandardOutput()).simplified();
        const QStringList chapters = {"Manuale dell'operatore", "Avvio", "Soci e badge", "Abbonamenti",
                                      "Passaggi e storico", "Stampa", "Copie di sicurezza e recupero",
                                      "Il dispositivo e il simulatore", "Sincronizza tutto",
                                      "peopleDb_lunedì_backup.db3"};
        for (const QString &chapter : chapters)
            QVERIFY2(text.contains(chapter), qPrintable(chapter));

        // A manual the facility put there itself stays.
        manual.close();
        QVERIFY(manual.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(manual.write("%PDF-1.4 nostro") > 0);
        manual.close();
        QVERIFY(WorkdirKit(wd.path()).install());
        QFile kept(wd.filePath("manuale.pdf"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("%PDF-1.4 nostro"));
    }

#ifdef Q_OS_UNIX
    // The first start in a fresh working directory, with the device
    // simulator on the line as the run script starts it, shows no message
    // at all (it used to warn that the configuration was lost).
    void firstStartIsQuiet()
    {
        deviceProtocol.closePort();
        TempWorkDir wd;
        QVERIFY(WorkdirKit(wd.path()).install());
        DeviceSimulator sim;
        QVERIFY2(sim.open(wd.filePath("ttyKelo")), qPrintable(sim.errorString()));
        setSetting("Port/Name", sim.linkPath());
        // the program reads its settings when it starts
        dbUpdate.loadSettings();
        MessageRecorder boxes;
        {
            MainWindow w;
            QCOMPARE(boxes.texts(), QStringList());
            QVERIFY(deviceProtocol.serialPort()->isOpen());
        }
        QCOMPARE(boxes.texts(), QStringList());
        deviceProtocol.closePort();
        sim.close();
        peopleDb = QSqlDatabase();
        eventsDb = QSqlDatabase();
        QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
        QSqlDatabase::removeDatabase("event_connection");
    }
#endif
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestFirstRun t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_firstrun.moc"
