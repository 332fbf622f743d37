#ifndef SINGLEAPPLICATION_H
#define SINGLEAPPLICATION_H

#include <QApplication>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QWidget;

// One end of the single-instance check: either the first instance, which
// listens on a local socket named after the working directory, or a later
// one, which finds that socket answering.
class InstancePeer : public QObject
{
    Q_OBJECT
public:
    explicit InstancePeer(const QString &id, QObject *parent = nullptr);
    ~InstancePeer() override;

    // True when another instance answers on our socket name.
    bool isClient() const { return client; }
    bool isListening() const;
    QString serverName() const { return name; }

    // Sends a text to the running instance and waits (at most timeoutMs) for
    // its receipt. False when nobody answered in time.
    bool sendMessage(const QString &message, int timeoutMs);

    // The socket name used for a working directory.
    static QString serverNameFor(const QString &workingDirectory);

signals:
    void messageReceived(const QString &message);

private slots:
    void newConnection();

private:
    void readMessage(QLocalSocket *socket);

    QString name;
    QLocalServer *server = nullptr;
    bool client = false;
};

// The application object of Kelo: a QApplication that knows whether another
// Kelo runs in the same working directory, can send it a message, and brings
// its activation window to the front when a message arrives.
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int &argc, char **argv);
    ~SingleApplication() override;

    bool isRunning() const;
    bool sendMessage(const QString &message, int timeoutMs);

    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const { return window; }

    // Shows the activation window normally, raised and active, also when it
    // is hidden in the tray.
    static void bringToFront(QWidget *window);

signals:
    void messageReceived(const QString &message);

public slots:
    void activateWindow();

private:
    InstancePeer *peer;
    QPointer<QWidget> window;
    QMetaObject::Connection activation;
};

#endif // SINGLEAPPLICATION_H
