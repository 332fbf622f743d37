/*
 * Keeps one instance of the program per user and working directory. InstancePeer probes a local
 * socket named from both: it becomes the server when nobody answers, and otherwise a client. A
 * client can send one length-framed text and wait for a one-byte receipt. SingleApplication
 * creates the peer with the application, forwards received texts as its own signal, and can raise
 * a chosen window when one arrives.
 */
#include "ui/singleapplication.h"
#include "base/logcategories.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

namespace {
const int ConnectProbeMs = 500;
// The server writes this receipt once a whole message is read, and sendMessage succeeds only when
// this byte comes back.
const char AckByte = '\x06';
// A longer announced length makes the server abort the connection rather than buffer the message.
const quint32 MaxMessageBytes = 64 * 1024;

QString currentUser()
{
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    return user;
}

// True when an instance listens on the name.
bool instanceAnswers(const QString &name)
{
    QLocalSocket probe;
    probe.connectToServer(name);
    if (!probe.waitForConnected(ConnectProbeMs))
        return false;
    probe.abort();
    return true;
}
}

QString InstancePeer::serverNameFor(const QString &workingDirectory)
{
    // canonicalFilePath is empty for a directory that does not exist, so the cleaned path is used
    // then. Windows paths are lowered because file names there ignore case.
    QString dir = QFileInfo(workingDirectory).canonicalFilePath();
    if (dir.isEmpty())
        dir = QDir::cleanPath(workingDirectory);
#ifdef Q_OS_WIN
    dir = dir.toLower();
#endif
    const QByteArray key = (currentUser() + QLatin1Char('|') + dir).toUtf8();
    // The key is the user, a bar and the directory. Its SHA-1 in hex is cut to 16 characters and
    // prefixed, giving a 21-character name that differs per user and per directory.
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("kelo-") + QString::fromLatin1(hash);
}

InstancePeer::InstancePeer(const QString &id, QObject *parent)
    : QObject(parent), name(id)
{
    if (instanceAnswers(name)) {
        client = true;
        return;
    }
    // Nobody answers: a socket file left by a crashed instance is removed
    // before we listen in its place.
    QLocalServer::removeServer(name);
    server = new QLocalServer(this);
    if (server->listen(name)) {
        connect(server, &QLocalServer::newConnection, this, &InstancePeer::newConnection);
        return;
    }
    qCWarning(lcWindows) << "single instance: cannot listen on" << name << server->errorString();
    delete server;
    server = nullptr;
    // Somebody may have started at the same moment.
    client = instanceAnswers(name);
}

InstancePeer::~InstancePeer() = default;

bool InstancePeer::isListening() const
{
    return server && server->isListening();
}

bool InstancePeer::sendMessage(const QString &message, int timeoutMs)
{
    if (!client)
        return false;
    // One deadline covers connecting, writing and waiting for the receipt. Example: a 3000 ms
    // limit with 100 ms spent connecting leaves 2900 ms for the rest.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    QByteArray block;
    {
        QDataStream out(&block, QIODevice::WriteOnly);
        // The stream writes the byte array as a 32-bit length followed by the bytes, which is the
        // frame readMessage expects.
        out << message.toUtf8();
    }
    socket.write(block);
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char ack = 0;
    return socket.getChar(&ack) && ack == AckByte;
}

void InstancePeer::newConnection()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data that arrived before the readyRead connection was made is read here at once.
        if (socket->bytesAvailable() > 0)
            readMessage(socket);
    }
}

void InstancePeer::readMessage(QLocalSocket *socket)
{
    // The flag makes each connection deliver one message; anything arriving after it is ignored.
    if (socket->property("done").toBool())
        return;
    if (socket->bytesAvailable() < qint64(sizeof(quint32)))
        return;
    // The length is peeked rather than read, so an incomplete frame stays buffered until the next
    // readyRead.
    const QByteArray head = socket->peek(sizeof(quint32));
    QDataStream headStream(head);
    quint32 length = 0;
    headStream >> length;
    // QDataStream writes this length for a null byte array, which carries no bytes.
    if (length == 0xFFFFFFFFu)
        length = 0;
    if (length > MaxMessageBytes) {
        qCWarning(lcWindows) << "single instance: message too long, dropped";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32) + length))
        return;
    QDataStream in(socket);
    QByteArray text;
    in >> text;
    socket->setProperty("done", true);
    // The receipt is sent and the connection closed before the signal is emitted, so the sender is
    // answered however long the receivers take.
    socket->write(&AckByte, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(QString::fromUtf8(text));
}

SingleApplication::SingleApplication(int &argc, char **argv)
    : QApplication(argc, argv),
      peer(new InstancePeer(InstancePeer::serverNameFor(QDir::currentPath()), this))
{
    connect(peer, &InstancePeer::messageReceived, this, &SingleApplication::messageReceived);
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning() const
{
    return peer->isClient();
}

bool SingleApplication::sendMessage(const QString &message, int timeoutMs)
{
    return peer->sendMessage(message, timeoutMs);
}

void SingleApplication::setActivationWindow(QWidget *w, bool activateOnMessage)
{
    window = w;
    // The previous connection is dropped first, so repeated calls never raise the window twice for
    // one message.
    disconnect(activation);
    if (activateOnMessage)
        activation = connect(peer, &InstancePeer::messageReceived, this, &SingleApplication::activateWindow);
}

void SingleApplication::activateWindow()
{
    // window is a QPointer, so a destroyed window reads as null here.
    if (!window)
        return;
    qCDebug(lcWindows) << "another start: activation window brought to front";
    bringToFront(window);
}

void SingleApplication::bringToFront(QWidget *w)
{
    if (!w)
        return;
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->showNormal();
    w->raise();
    w->activateWindow();
}
