/*
 * Emulates a serial access-control device on a Unix pseudo-terminal, so that a host program can
 * talk to it as it would to a real port. Bytes from the master side are cut into checksummed
 * request frames (STX…ETX) or binary "BPF" image chunks. Each complete request is recorded,
 * checked, acted on against in-memory tables (members, stored passages, clock, messages, image)
 * and answered through reply(). Many counters and switches, set through execute()'s text commands,
 * make the device lose, delay, split, repeat or damage answers. Each such fault runs down by one
 * per use. Every outgoing byte goes through the output buffer and flushOutput().
 */
#include "devicesimulator.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

// Every trace below goes to this category at debug level, except failed line reads and writes and
// a failed line restore, which are warnings.
Q_LOGGING_CATEGORY(lcDevsim, "kelo.devsim")

namespace {

// Outcome texts end each passage record that eventText() builds; the two codes are member numbers
// that can never be real ids, because dispatch() only stores ids from 0 to 65535.
const char *const OutcomeEntry = "INGRESSO";
const char *const OutcomeRefused = "NON ABILITATO";
const char *const OutcomeUnknown = "UTENTE SCONOSCIUTO";
const char *const OutcomeOpening = "APERTURA";
const char *const CodeUnknown = "-1";
const char *const CodeOpening = "-2";
// First field of every "BF" chunk answer: stored, or refused with the offset left unchanged.
const char ChunkStored = 'G';
const char ChunkRefused = 'E';

// Field bytes are read as Latin-1, so each byte becomes one character and no byte sequence can
// fail to decode.
QString latin1(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes);
}

// Decimal field as the firmware reads it: digits only, anything else fails.
bool readNumber(const QByteArray &field, qlonglong *value)
{
    // toLongLong also takes a leading sign and surrounding blanks are trimmed, so "-5" and " 12 "
    // pass; callers that need a range check it themselves. An empty field fails and yields 0.
    bool ok = false;
    *value = field.trimmed().toLongLong(&ok);
    return ok;
}

// Two badge texts name the same badge when they are equal, or when both are
// numbers of the same value (the host drops leading zeros of stored codes).
bool sameBadge(const QString &a, const QString &b)
{
    // An empty badge never matches anything, not even another empty badge, so members stored
    // without a badge can't be found by badge.
    const QString x = a.trimmed();
    const QString y = b.trimmed();
    if (x.isEmpty() || y.isEmpty())
        return false;
    if (x == y)
        return true;
    // Example: "007" and "7" both read as 7 and match; "A7" and "7" don't, because "A7" fails to
    // parse.
    bool okX = false, okY = false;
    const qlonglong nx = x.toLongLong(&okX);
    const qlonglong ny = y.toLongLong(&okY);
    return okX && okY && nx == ny;
}

} // namespace

// Only the demo timer repeats; the partial-input, piece and restore timers are single-shot and are
// started again by the code that needs them.
DeviceSimulator::DeviceSimulator(QObject *parent) : QObject(parent)
{
    // Registering the metatypes lets Frame and Passage travel through queued signal connections to
    // other threads.
    qRegisterMetaType<DeviceSimulator::Frame>("DeviceSimulator::Frame");
    qRegisterMetaType<DeviceSimulator::Passage>("DeviceSimulator::Passage");

    // Fires when a partial frame has sat too long with no new bytes; receiveBytes() restarts it on
    // every arrival.
    partialTimer = new QTimer(this);
    partialTimer->setSingleShot(true);
    connect(partialTimer, &QTimer::timeout, this, &DeviceSimulator::discardPartialInput);

    pieceTimer = new QTimer(this);
    pieceTimer->setSingleShot(true);
    connect(pieceTimer, &QTimer::timeout, this, &DeviceSimulator::writeNextPiece);

    // The interval is set by startDemo(); each timeout queues one passage.
    demoTimer = new QTimer(this);
    connect(demoTimer, &QTimer::timeout, this, &DeviceSimulator::demoTick);

    restoreTimer = new QTimer(this);
    restoreTimer->setSingleShot(true);
    connect(restoreTimer, &QTimer::timeout, this, &DeviceSimulator::restoreLine);
}

// close() still finds pieceTimer here, because child objects are deleted only after this
// destructor body has run.
DeviceSimulator::~DeviceSimulator()
{
    close();
}

// --- Pseudo-terminal --------------------------------------------------------

bool DeviceSimulator::open(const QString &linkPath)
{
    // close() first, so a second open() never leaks the earlier descriptors, notifiers or link.
    // The error text describes only the latest attempt.
    close();
    error.clear();
#ifdef Q_OS_UNIX
    if (linkPath.isEmpty()) {
        error = QStringLiteral("no link path given");
        return false;
    }
    // An existing symlink is taken as left over and replaced. Any other file at the path is left
    // alone, and the open fails.
    const QFileInfo existing(linkPath);
    if (existing.isSymLink()) {
        if (!QFile::remove(linkPath)) {
            error = QStringLiteral("cannot replace the link %1").arg(linkPath);
            return false;
        }
    } else if (existing.exists()) {
        error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
        return false;
    }

    // Failures from here on close every descriptor opened so far before returning, so a failed
    // open leaves nothing behind.
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) {
        error = QStringLiteral("posix_openpt: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // ptsname() may return storage that later calls overwrite, so the slave name is copied into
    // this buffer at once.
    char name[256] = {};
    const char *slaveName = nullptr;
    if (::grantpt(m) == 0 && ::unlockpt(m) == 0)
        slaveName = ::ptsname(m);
    if (slaveName)
        std::strncpy(name, slaveName, sizeof name - 1);
    if (!slaveName) {
        error = QStringLiteral("pseudo-terminal setup: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m);
        return false;
    }
    // The simulator keeps a descriptor of the slave side itself: the pair
    // then survives the host closing and re-opening the port, and the master
    // never reads a hang-up while no host is connected.
    const int s = ::open(name, O_RDWR | O_NOCTTY);
    if (s < 0) {
        error = QStringLiteral("cannot open %1: %2").arg(QString::fromLocal8Bit(name),
                                                          QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m);
        return false;
    }
    // Raw line: no echo of what we write, no CR/LF translation of binary chunks.
    struct termios tio;
    // Raw mode at 9600 baud is set on the slave side. The master is then made non-blocking, so the
    // read and write loops stop on EAGAIN instead of waiting.
    if (::tcgetattr(s, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(s, TCSANOW, &tio);
    }
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);

    // The link is made last, so the host sees the path only once the pair is fully set up.
    if (::symlink(name, QFile::encodeName(linkPath).constData()) != 0) {
        error = QStringLiteral("cannot create the link %1: %2")
                    .arg(linkPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(s);
        ::close(m);
        return false;
    }

    // State is stored only after every step succeeded; before this point the object still looks
    // closed.
    masterFd = m;
    slaveFd = s;
    slave = QString::fromLocal8Bit(name);
    link = linkPath;
    // Reads are watched at all times. The write notifier stays off until a write would block, or
    // it would fire on every idle loop pass.
    readNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &DeviceSimulator::readMaster);
    writeNotifier = new QSocketNotifier(masterFd, QSocketNotifier::Write, this);
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, &DeviceSimulator::flushOutput);
    qCDebug(lcDevsim).noquote() << "device on" << link << "->" << slave;
    return true;
#else
    Q_UNUSED(linkPath)
    error = QStringLiteral("the device simulator needs pseudo-terminals");
    return false;
#endif
}

// Notifiers go before the descriptors they watch are closed. Pending output and pieces are dropped
// so a later open() sends nothing stale.
void DeviceSimulator::close()
{
#ifdef Q_OS_UNIX
    // Deleting a null pointer does nothing, so close() can run on a simulator that is already
    // closed.
    delete readNotifier;
    readNotifier = nullptr;
    delete writeNotifier;
    writeNotifier = nullptr;
    if (!link.isEmpty()) {
        // Remove the link only while it is still ours.
        if (QFileInfo(link).isSymLink() && QFile::symLinkTarget(link) == slave)
            QFile::remove(link);
    }
    // Descriptors are -1 while closed, so each is closed only once.
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (masterFd >= 0)
        ::close(masterFd);
#endif
    slaveFd = -1;
    masterFd = -1;
    link.clear();
    slave.clear();
    // pieceTimer is stopped as well, or writeNextPiece() would later hand pieces meant for the old
    // line to the new one.
    output.clear();
    pieces.clear();
    pieceTimer->stop();
}

// The first call closes the line and remembers its path. A later call while the line is gone only
// sets the restore timer again, for example "vanish 0" after "vanish 10" cancels the automatic
// return.
void DeviceSimulator::vanishLine(int seconds)
{
    if (!lineVanished()) {
        if (!isOpen())
            return;
        vanishedLink = link;
        close();
        qCDebug(lcDevsim).noquote() << "line vanished from" << vanishedLink;
    }
    // Seconds are turned into milliseconds: 5 gives a restore after 5000 ms; 0 waits for
    // restoreLine().
    if (seconds > 0)
        restoreTimer->start(seconds * 1000);
    else
        restoreTimer->stop();
}

// Runs on the restore timer and on the "back" command; stopping the timer here keeps a manual
// restore from being followed by a second one.
void DeviceSimulator::restoreLine()
{
    restoreTimer->stop();
    if (!lineVanished())
        return;
    // The saved path is cleared before open(), so if open() fails the line counts as no longer
    // vanished and the failure is only logged.
    const QString path = vanishedLink;
    vanishedLink.clear();
    if (!open(path))
        qCWarning(lcDevsim).noquote() << "line cannot come back at" << path << ":" << error;
    else
        qCDebug(lcDevsim).noquote() << "line back at" << path;
}

// Drains everything the master has now, so one notifier activation handles a whole burst, then
// hands the bytes on in a single receiveBytes() call.
void DeviceSimulator::readMaster()
{
#ifdef Q_OS_UNIX
    QByteArray got;
    char buffer[512];
    // A read of 0 ends the loop like EAGAIN, and whatever was collected so far is still passed on.
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // On a real error the read notifier is muted for 100 ms so that a lasting error condition
        // does not keep activating it in a tight loop; the lambda checks the pointer because
        // close() may have deleted the notifier by then.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            qCWarning(lcDevsim) << "read from the line failed:" << std::strerror(errno);
            readNotifier->setEnabled(false);
            QTimer::singleShot(100, this, [this] {
                if (readNotifier)
                    readNotifier->setEnabled(true);
            });
        }
        break;
    }
    if (!got.isEmpty())
        receiveBytes(got);
#endif
}

// Without an open line, bytes are dropped rather than buffered, so nothing written while the line
// is gone comes out later.
void DeviceSimulator::writeToLine(const QByteArray &bytes)
{
    if (masterFd < 0)
        return;
    output.append(bytes);
    flushOutput();
}

// Called both directly after queuing bytes and from the write notifier. It writes until the buffer
// is empty or the line pushes back.
void DeviceSimulator::flushOutput()
{
#ifdef Q_OS_UNIX
    // Partial writes are normal on a pseudo-terminal: the written part is removed and the rest
    // retried. For example 40 bytes with 16 accepted leaves 24 for the next turn.
    while (!output.isEmpty() && masterFd >= 0) {
        const ssize_t n = ::write(masterFd, output.constData(), size_t(output.size()));
        if (n > 0) {
            output.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The bytes stay buffered, and the notifier calls this again when the master can take
        // more. Later writeToLine() calls append behind them, so the order of bytes on the line is
        // kept.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The host is not reading: wait until the line takes more.
            writeNotifier->setEnabled(true);
            return;
        }
        // Any other failure throws away all pending output, so a broken line can't make the buffer
        // grow without bound.
        qCWarning(lcDevsim) << "write to the line failed:" << std::strerror(errno);
        output.clear();
    }
    if (writeNotifier)
        writeNotifier->setEnabled(false);
#endif
}

// --- Input: cutting frames ---------------------------------------------------

void DeviceSimulator::receiveBytes(const QByteArray &bytes)
{
    // Bytes accumulate across reads, because a frame may arrive in several pieces. The partial
    // timer runs only while a remainder is left, and it restarts on each arrival, so the timeout
    // counts from the last byte received.
    input.append(bytes);
    parseInput();
    if (input.isEmpty())
        partialTimer->stop();
    else
        partialTimer->start(PartialInputTimeoutMs);
}

// Runs on the partial timer. Dropping the remainder lets the next STX or chunk tag start cleanly,
// instead of being glued to a stale fragment.
void DeviceSimulator::discardPartialInput()
{
    if (input.isEmpty())
        return;
    logFrame("incomplete frame dropped", input);
    input.clear();
}

// Takes complete frames and chunks off the front of the input until only an incomplete one, or
// nothing, is left. Each pass of the loop either consumes bytes or returns, so it always ends.
void DeviceSimulator::parseInput()
{
    // A chunk is the three tag bytes, one length byte, one CRC byte, then that many payload bytes.
    static const QByteArray chunkTag("BPF");
    while (!input.isEmpty()) {
        const char first = input.at(0);
        if (first == STX) {
            // The search for a restart stops at the ETX, or at the end of the buffer when no ETX
            // has arrived yet.
            int etx = input.indexOf(ETX, 1);
            const int searchEnd = etx < 0 ? input.size() : etx;
            // A new STX before the end starts the frame over.
            const int restart = input.lastIndexOf(STX, searchEnd - 1);
            if (restart > 0) {
                logFrame("garbage dropped", input.left(restart));
                input.remove(0, restart);
                continue;
            }
            // Without an ETX the frame waits for more bytes, unless the buffer already holds
            // MaxFrameLength bytes; then it is dropped whole, so a missing ETX can't make the
            // buffer grow forever.
            if (etx < 0) {
                if (input.size() >= MaxFrameLength) {
                    logFrame("overlong frame dropped", input);
                    input.clear();
                }
                return;   // wait for the rest
            }
            // etx + 1 is the frame's full length including ETX; only that frame is dropped, and
            // the bytes after it are parsed on the next pass.
            if (etx + 1 > MaxFrameLength) {
                logFrame("overlong frame dropped", input.left(etx + 1));
                input.remove(0, etx + 1);
                continue;
            }
            const QByteArray raw = input.left(etx + 1);
            input.remove(0, etx + 1);
            handleRequest(raw);
            continue;
        }
        // Only as many tag bytes as have arrived are compared, so "BP" waits for its third byte
        // while "BX" drops the 'B' at once.
        if (first == chunkTag.at(0)) {
            const int known = qMin(input.size(), 3);
            if (input.left(known) != chunkTag.left(known)) {
                logFrame("garbage dropped", input.left(1));
                input.remove(0, 1);
                continue;
            }
            // The length byte is read as unsigned, so a payload holds 0 to 255 bytes. Example:
            // length 0x10 needs 5 + 16 = 21 bytes before the chunk is handled.
            if (input.size() < 5)
                return;
            const int length = quint8(input.at(3));
            if (input.size() < 5 + length)
                return;
            const QByteArray raw = input.left(5 + length);
            input.remove(0, 5 + length);
            handleChunk(raw);
            continue;
        }
        // Neither a frame start nor a chunk: skip to the next candidate.
        int next = 1;
        // Scanning stops at any STX or 'B', so one garbage run is dropped as a single logged piece
        // rather than byte by byte.
        while (next < input.size() && input.at(next) != STX && input.at(next) != chunkTag.at(0))
            ++next;
        logFrame("garbage dropped", input.left(next));
        input.remove(0, next);
    }
}

// Every frame is recorded and signalled before anything decides whether to answer it, so tests see
// frames that were lost, short, meant for another address or had a bad checksum.
void DeviceSimulator::handleRequest(const QByteArray &raw)
{
    Frame frame;
    frame.raw = raw;
    // Shortest frame: STX, address, two letters, two checksum digits, ETX.
    if (raw.size() < 7) {
        // A short frame keeps as many letters as it has between the address and the last byte.
        // Size 5 gives 2 letters, size 4 gives 1, size 3 or less gives none.
        frame.letters = raw.mid(2, qMax(0, qMin(2, raw.size() - 3)));
        keepFrame(frame);
        logFrame("short frame ignored", raw);
        emit frameReceived(frame);
        return;
    }
    frame.letters = raw.mid(2, 2);
    // A lost request is neither recorded nor signalled, as if it never reached the device. With an
    // empty letter list any request counts; otherwise only the listed ones do.
    if (requestsToLose > 0 && (lostLetters.isEmpty() || lostLetters.contains(frame.letters))) {
        --requestsToLose;
        logFrame("request lost on the line", raw);
        return;
    }
    // The checksum covers the address through the byte before the two digits. Received digits are
    // upper-cased, so "3a" matches "3A".
    const int sumAt = raw.size() - 3;
    frame.valid = raw.mid(sumAt, 2).toUpper() == checksumDigits(raw.mid(1, sumAt - 1));

    // Fields: after the letters' ETB when there is one, else right after the
    // letters (frames such as "RD"); each ends with ETB, a last one may not.
    int from = 4;
    if (from < sumAt && raw.at(from) == ETB)
        ++from;
    // Example: for "RD" with no ETB the frame is STX, address, R, D, two digits, ETX; sumAt is 4,
    // from stays 4 and the body is empty, so fields stay empty.
    const QByteArray body = raw.mid(from, sumAt - from);
    if (!body.isEmpty()) {
        // A trailing ETB gives an empty last part from split(), which is removed: "A<ETB>B<ETB>"
        // gives ["A","B"], and so does "A<ETB>B".
        QList<QByteArray> parts = body.split(ETB);
        if (body.endsWith(ETB))
            parts.removeLast();
        frame.fields = parts;
    }
    keepFrame(frame);
    logFrame(frame.valid ? "received" : "received (bad checksum)", raw);
    emit frameReceived(frame);

    // The address test comes before the checksum answer, so a bad frame for another address gets
    // no "CK" either.
    if (raw.at(1) != AddressByte) {
        qCDebug(lcDevsim) << "frame for another address, not answered";
        return;
    }
    if (silent) {
        qCDebug(lcDevsim) << "silent: not answered";
        return;
    }
    // A frame for this address with a bad checksum is answered "CK" and not acted on.
    if (!frame.valid) {
        reply("CK");
        return;
    }
    dispatch(frame);
}

// The history holds at most MaxKeptFrames entries; the oldest goes first.
void DeviceSimulator::keepFrame(const Frame &frame)
{
    frames.append(frame);
    if (frames.size() > MaxKeptFrames)
        frames.removeFirst();
}

// Chunks carry no address and don't pass through the lost or ignored request lists. Their letters
// are the three tag bytes and the payload follows the CRC byte.
void DeviceSimulator::handleChunk(const QByteArray &raw)
{
    Frame frame;
    frame.raw = raw;
    frame.letters = raw.left(3);
    frame.payload = raw.mid(5);
    // The CRC byte at index 4 is compared with crc8() of the payload alone; the tag and length
    // bytes are not covered.
    frame.valid = crc8(frame.payload) == quint8(raw.at(4));
    keepFrame(frame);
    logFrame(frame.valid ? "received chunk" : "received chunk (bad CRC)", raw);
    emit frameReceived(frame);
    if (silent) {
        qCDebug(lcDevsim) << "silent: not answered";
        return;
    }

    // Refusals report the current image size, so the host can resend from there.
    const QByteArray offset = QByteArray::number(image.size());
    if (!imageOpen) {
        qCDebug(lcDevsim) << "chunk without an image transfer";
        reply("BF", {QByteArray(1, ChunkRefused), offset});
        return;
    }
    if (!frame.valid) {
        reply("BF", {QByteArray(1, ChunkRefused), offset});
        return;
    }
    // Example: 100 bytes announced and 64 stored. A 40-byte chunk would make 104, so it is refused
    // with offset 64. A 36-byte chunk is stored, the answer gives 100 and the image is complete.
    if (image.size() + frame.payload.size() > imageAnnounced) {
        qCDebug(lcDevsim) << "chunk beyond the announced size" << imageAnnounced;
        reply("BF", {QByteArray(1, ChunkRefused), offset});
        return;
    }
    image.append(frame.payload);
    if (image.size() == imageAnnounced)
        qCDebug(lcDevsim).noquote() << "image" << imageFile << "complete," << image.size() << "bytes";
    reply("BF", {QByteArray(1, ChunkStored), QByteArray::number(image.size())});
}

// --- Requests ----------------------------------------------------------------

void DeviceSimulator::dispatch(const Frame &frame)
{
    // Acts on one valid request for this address and sends its answer. Some requests get no answer
    // on purpose: an RR with nothing stored, lost confirmations and erase answers, quiet clock
    // settings, OP and RE. Missing fields read as empty.
    const QByteArray &c = frame.letters;
    auto field = [&frame](int i) { return i < frame.fields.size() ? frame.fields.at(i) : QByteArray(); };
    if (ignoredLetters.contains(c)) {
        qCDebug(lcDevsim) << "request" << c << "ignored";
        return;
    }

    // In deaf update mode these polls are neither acted on nor answered, so a CR sent then does
    // not move the read pointer.
    if (inUpdateMode && updateModeDeaf && (c == "RS" || c == "RR" || c == "CR")) {
        qCDebug(lcDevsim) << "request" << c << "not answered in update mode";
        return;
    }
    // The answer's fields are passages waiting to be read, stored member records, then the
    // constants "0" and "OK".
    if (c == "RS") {
        reply("RS", {QByteArray::number(stored.size()), QByteArray::number(memberTable.size()),
                     "0", "OK"});
    } else if (c == "RR") {
        // RR only shows the oldest unread passage. It stays stored until a CR confirms it, so
        // repeated RR requests give the same passage.
        if (stored.isEmpty()) {
            qCDebug(lcDevsim) << "no stored passage to read";
            return;
        }
        reply("RR", {eventText(stored.first())});
    } else if (c == "CR") {
        // A lost confirmation leaves the passage unread, so the next RR gives it again.
        if (confirmationsToLose > 0) {
            --confirmationsToLose;
            qCDebug(lcDevsim) << "confirmation lost on the line";
            return;
        }
        // Confirmed passages are kept, capped at MaxConfirmedKept, so rewindReadPointer() can hand
        // them out again. A CR with nothing stored is still answered.
        if (!stored.isEmpty()) {
            confirmed.append(stored.takeFirst());
            while (confirmed.size() > MaxConfirmedKept)
                confirmed.removeFirst();
        }
        reply("CR");
    } else if (c == "US") {
        qlonglong id = 0;
        // Field order: badge, name, number, activity, message. An answer of "0" means not stored.
        if (!readNumber(field(2), &id) || id < 0 || id > 65535) {
            qCDebug(lcDevsim) << "member record without a valid number";
            reply("US", {"0"});
            return;
        }
        if (membersToRefuse > 0) {
            --membersToRefuse;
            qCDebug(lcDevsim) << "member record refused on request";
            reply("US", {"0"});
            return;
        }
        // A bad activity or message reads as 0, and only the low byte is kept: 300 is stored as
        // 44.
        qlonglong activity = 0, message = 0;
        readNumber(field(3), &activity);
        readNumber(field(4), &message);
        const QString badge = latin1(field(0));
        const QString name = latin1(field(1));
        auto it = memberTable.find(int(id));
        // An existing number with empty badge and name only changes activity and message. Any
        // other record replaces the whole entry, so a new badge with an empty name clears the
        // stored name.
        if (it != memberTable.end() && badge.isEmpty() && name.isEmpty()) {
            // Activity update: badge and name stay as stored.
            it->activity = int(activity & 0xFF);
            it->message = int(message & 0xFF);
        } else {
            Member m;
            m.id = QString::number(id);
            m.badge = badge;
            m.fullName = name;
            m.activity = int(activity & 0xFF);
            m.message = int(message & 0xFF);
            memberTable.insert(int(id), m);
        }
        reply("US", {"1"});
    } else if (c == "DT") {
        // A DT with every field empty is a read; any non-empty field makes it a setting.
        bool anySet = false;
        for (const QByteArray &f : frame.fields)
            anySet = anySet || !f.isEmpty();
        if (anySet && !setClockFromFields(frame.fields))
            qCDebug(lcDevsim) << "clock fields not valid, clock unchanged";
        // When a setting is not answered, it has already been acted on above. An invalid setting
        // is answered with the unchanged clock.
        if (anySet && silentSettings) {
            qCDebug(lcDevsim) << "clock setting not answered";
            return;
        }
        reply("DT", clockFields());
    } else if (c == "ID") {
        // An empty field reads the serial number without changing it.
        if (!field(0).isEmpty())
            serial = latin1(field(0));
        reply("ID", {serial.toLatin1()});
    } else if (c == "UM") {
        // A bad index reads as 0, so the text goes to message 0. An existing index is overwritten.
        qlonglong index = 0;
        readNumber(field(0), &index);
        messageTable.insert(int(index), latin1(field(1)));
        reply("UM");
    } else if (c == "CM") {
        companyText = latin1(field(0));
        reply("CM");
    } else if (c == "WS") {
        // Every field after the band index is kept as one time text, in order.
        qlonglong band = 0;
        readNumber(field(0), &band);
        QStringList times;
        for (int i = 1; i < frame.fields.size(); ++i)
            times << latin1(frame.fields.at(i));
        bandTable.insert(int(band), times);
        reply("WS");
    } else if (c == "UP") {
        // Only the text "1" enters update mode; any other value, or no field, leaves it.
        inUpdateMode = field(0) == "1";
        reply("UP");
    } else if (c == "RD") {
        // The members are erased before the answer is lost or delayed, so the table is empty even
        // when the host never hears back.
        memberTable.clear();
        if (eraseAnswersToLose > 0) {
            --eraseAnswersToLose;
            qCDebug(lcDevsim) << "answer to the erase lost";
            return;
        }
        // The delayed answer is tied to this object, so it is dropped if the simulator is
        // destroyed first. It still goes through reply() with whatever fault settings hold when it
        // fires.
        if (eraseAnswerMs > 0) {
            QTimer::singleShot(eraseAnswerMs, this, [this] { reply("RD"); });
            return;
        }
        reply("RD");
    } else if (c == "EE") {
        // Formatting the memory loses everything it held but the serial number.
        memberTable.clear();
        stored.clear();
        messageTable.clear();
        companyText.clear();
        bandTable.clear();
        image.clear();
        imageOpen = false;
        reply("EE");
    } else if (c == "WB") {
        // Field 0 is the image name and field 1 its size. A new request discards any image in
        // progress.
        qlonglong size = 0;
        if (!readNumber(field(1), &size) || size < 0) {
            qCDebug(lcDevsim) << "image request without a valid size";
            reply("IL");
            return;
        }
        imageFile = latin1(field(0));
        imageAnnounced = size;
        image.clear();
        imageOpen = true;
        reply("WB");
    } else if (c == "OP") {
        // The passage opens; the device records it like any other passage.
        queuePassage(QString::fromLatin1(CodeOpening), QString::fromLatin1(OutcomeOpening));
    } else if (c == "RE") {
        // A reset sends no answer. It leaves update mode and ends an image transfer, but keeps the
        // partial image bytes.
        ++resets;
        inUpdateMode = false;
        imageOpen = false;
        qCDebug(lcDevsim) << "reset";
    } else {
        // Letters not listed above are answered "IL". Ignored letters never get this far.
        reply("IL");
    }
}

// Builds the answer, then applies the active faults in a fixed order. That order is: checksum
// changes, RR corruption, late copies that are due, garbling or damage, scheduling of replays,
// repeats and holds, prepended late copies and noise, dropping, stalling, and finally splitting
// into pieces or a direct write.
void DeviceSimulator::reply(const QByteArray &letters, const QList<QByteArray> &fields)
{
    QByteArray frame = replyFrame(letters, fields);
    // The checksum is recomputed over the same span replyFrame() sums. Example: a sum of 0x30
    // becomes 0xD0 as a complement, and with skew 1 it becomes 0xD1, sent as "D1"; a negative skew
    // wraps, so -1 on 0x00 gives "FF".
    if (checksumSkew != 0 || complementSums) {
        quint8 sum = 0;
        for (int i = 1; i < frame.size() - 3; ++i)
            sum = quint8(sum + quint8(frame.at(i)));
        if (complementSums)
            sum = quint8(0x100 - sum);
        sum = quint8(sum + checksumSkew);
        static const char digits[] = "0123456789ABCDEF";
        frame[frame.size() - 3] = digits[sum >> 4];
        frame[frame.size() - 2] = digits[sum & 0x0F];
    }
    if (letters == "RR" && repliesToCorrupt > 0) {
        // One digit of the answer changes; the checksum stays that of the
        // true answer. Each corruption picks another digit.
        --repliesToCorrupt;
        // Digits are looked for from index 5, after the letters' ETB, up to the checksum.
        // corruptCount cycles through them: the first corruption changes the first digit, the next
        // the second, and '9' becomes '0'.
        QList<int> digits;
        for (int i = 5; i < frame.size() - 3; ++i)
            if (frame.at(i) >= '0' && frame.at(i) <= '9')
                digits << i;
        if (!digits.isEmpty()) {
            const int at = digits.at(corruptCount++ % digits.size());
            frame[at] = char('0' + (frame.at(at) - '0' + 1) % 10);
            logFrame("answer damaged", frame);
        }
    }
    // Late copies of earlier answers that are due now go out first.
    QByteArray late;
    // Every reply counts down every queued copy, whatever its letters. An entry queued with 1 goes
    // out in front of the next reply, and one queued with 2 in front of the one after.
    for (int i = 0; i < replayQueue.size();) {
        if (--replayQueue[i].repliesLeft <= 0) {
            late.append(replayQueue.at(i).frame);
            replayQueue.removeAt(i);
        } else {
            ++i;
        }
    }
    // The garble count runs down only on RR answers; other replies leave it for a later RR.
    bool garbleThis = letters == "RR" && repliesToGarble > 0;
    if (repliesToGarble > 0 && garbleThis)
        --repliesToGarble;
    // Damage counts every reply. On an RR it turns into garbling; on any other reply it changes
    // the checksum digits.
    if (repliesToDamage > 0) {
        --repliesToDamage;
        if (letters == "RR") {
            garbleThis = true;
        } else if (frame.size() >= 3) {
            // The two checksum digits change places (or, alike, the first
            // goes one up): always the same damage.
            const char high = frame.at(frame.size() - 3);
            const char low = frame.at(frame.size() - 2);
            // Example: "3A" becomes "A3". Equal digits can't be swapped, so "55" becomes "65" and
            // "99" becomes "09".
            frame[frame.size() - 3] = high != low ? low : char(high == '9' ? '0' : high + 1);
            frame[frame.size() - 2] = high;
            logFrame("reply damaged", frame);
        }
    }
    if (garbleThis) {
        // Always the same byte, always the same way: the first digit of the
        // member number goes one up (a minus sign is passed over).
        const int code = frame.indexOf(ETB, 5) + 1;
        for (int i = code; code > 0 && i < frame.size() - 3 && frame.at(i) != ETB; ++i) {
            if (frame.at(i) >= '0' && frame.at(i) <= '9') {
                frame[i] = char('0' + (frame.at(i) - '0' + 1) % 10);
                logFrame("answer garbled", frame);
                break;
            }
        }
    }
    // The copies are taken after corruption, garbling or damage, so a replay repeats the damaged
    // answer, and it goes out before the replayAfter-th reply from now.
    if (letters == "RR" && replayAfter > 0) {
        QByteArray copies;
        for (int i = 0; i < replayCopies; ++i)
            copies.append(frame);
        replayQueue.append({copies, replayAfter});
    }
    // Queued with 1, the copy goes out in front of the next reply of any kind.
    if (letters == "US" && memberAnswersToRepeat > 0) {
        --memberAnswersToRepeat;
        replayQueue.append({frame, 1});
    }
    // The timed copy skips the stall, split, noise and late-copy steps. It is still recorded and
    // can be dropped, and it is not sent if the device has gone silent or the echo was turned off
    // meanwhile.
    if (letters == "US" && memberAnswerRepeatMs > 0) {
        const QByteArray copy = frame;
        QTimer::singleShot(memberAnswerRepeatMs, this, [this, copy] {
            if (silent || memberAnswerRepeatMs <= 0)
                return;
            replies.append(copy);
            if (repliesToDrop > 0) {
                --repliesToDrop;
                logFrame("repeated answer dropped", copy);
                return;
            }
            logFrame("answer repeated", copy);
            writeToLine(copy);
        });
    }
    // A held answer goes out in front of the second reply after this one. If no late copy is due
    // either, nothing is recorded or written now.
    if (letters == "US" && memberAnswersToHold > 0) {
        --memberAnswersToHold;
        replayQueue.append({frame, 2});
        logFrame("answer held", frame);
        // only the late copies due now leave
        frame.clear();
        if (late.isEmpty())
            return;
    }
    // Extra RR answers for the listed passages go out before this one, and the list is used up.
    if (letters == "RR") {
        for (const Passage &p : qAsConst(copiesBeforeAnswer))
            late.append(replyFrame("RR", {eventText(p)}));
        copiesBeforeAnswer.clear();
    }
    if (!late.isEmpty()) {
        logFrame("late copy", late);
        frame.prepend(late);
    }
    // A negative count means noise before every reply and never runs down. The last character
    // cycles through 0 to 9, so successive noise runs differ.
    if (junkReplies != 0) {
        if (junkReplies > 0)
            --junkReplies;
        // Noise as a line picks it up: a stray STX, a broken field, no ETX.
        QByteArray noise("\x7f\x02#%");
        noise.append(char(0x17));
        noise.append(QByteArray::number(junkCount++ % 10));
        frame.prepend(noise);
    }
    // Unlike the counted noise above, the burst is used once and then reset.
    if (junkBurst > 0) {
        // A long run of noise as from a line left open: stray frame starts
        // and field ends, never a frame end.
        const QByteArray pattern("\x7f\x02#%\x17\xff\x00RR\x02!");
        QByteArray noise;
        while (noise.size() < junkBurst)
            noise.append(pattern);
        noise.truncate(junkBurst);
        junkBurst = 0;
        frame.prepend(noise);
    }
    // Replies are recorded before dropping or stalling, so the history also holds answers the host
    // never got.
    replies.append(frame);
    if (replies.size() > MaxKeptFrames)
        replies.removeFirst();
    if (repliesToDrop > 0) {
        --repliesToDrop;
        logFrame("reply dropped", frame);
        return;
    }
    logFrame("reply", frame);
    // Stalled replies are joined into one block and go out together when the stall ends, without
    // splitting.
    if (stalled()) {
        stalledReplies.append(frame);
        return;
    }
    // Example: 11 bytes in 3 pieces gives 3, 3 and 5 bytes; the last piece takes the remainder.
    // While earlier pieces are still pending, a new reply joins the queue, whole if split is 1, so
    // replies never overtake each other.
    if (splitPieces > 1 || !pieces.isEmpty()) {
        const int count = qMin(splitPieces, frame.size());
        const int base = frame.size() / count;
        int at = 0;
        for (int i = 0; i < count; ++i) {
            const int len = i == count - 1 ? frame.size() - at : base;
            pieces.append(frame.mid(at, len));
            at += len;
        }
        if (!pieceTimer->isActive())
            writeNextPiece();
        return;
    }
    writeToLine(frame);
}

// The stall timer is made on first use. A positive time starts or restarts the stall; 0 ends it
// and sends what was held.
void DeviceSimulator::stallReplies(int ms)
{
    if (!stallTimer) {
        stallTimer = new QTimer(this);
        stallTimer->setSingleShot(true);
        connect(stallTimer, &QTimer::timeout, this, &DeviceSimulator::flushStalledReplies);
    }
    if (ms > 0) {
        stallTimer->start(ms);
    } else {
        stallTimer->stop();
        flushStalledReplies();
    }
}

// The held bytes are copied and cleared before writing, so a reply made while writing starts a
// fresh block.
void DeviceSimulator::flushStalledReplies()
{
    const QByteArray held = stalledReplies;
    stalledReplies.clear();
    if (held.isEmpty())
        return;
    logFrame("late replies", held);
    writeToLine(held);
}

bool DeviceSimulator::stalled() const
{
    return stallTimer && stallTimer->isActive();
}

// Writes one piece, then waits SplitPieceDelayMs before the next, so the host reads each piece
// separately.
void DeviceSimulator::writeNextPiece()
{
    if (pieces.isEmpty())
        return;
    writeToLine(pieces.takeFirst());
    if (!pieces.isEmpty())
        pieceTimer->start(SplitPieceDelayMs);
}

// --- Clock ---------------------------------------------------------------------

void DeviceSimulator::setClock(const QDateTime &when)
{
    // The clock is kept as a seconds offset from the computer's time. With keepsHour, the wanted
    // wall time is read as UTC and compared with UTC now, so no daylight-saving change can move
    // it. Example: setting 10:00 while UTC reads 08:00 gives an offset of 7200.
    if (keepsHour)
        clockOffset = QDateTime::currentDateTimeUtc().secsTo(QDateTime(when.date(), when.time(), Qt::UTC));
    else
        clockOffset = QDateTime::currentDateTime().secsTo(when);
}

// A stuck clock returns its time unchanged. In keepsHour mode the same wall time is relabelled as
// UTC, so both branches have the same time spec as the running clock.
QDateTime DeviceSimulator::clock() const
{
    if (stuckAt.isValid())
        return keepsHour ? QDateTime(stuckAt.date(), stuckAt.time(), Qt::UTC) : stuckAt;
    if (keepsHour)
        return QDateTime::currentDateTimeUtc().addSecs(clockOffset);
    return QDateTime::currentDateTime().addSecs(clockOffset);
}

// The shown time is read before the mode changes and set again after, so only the way it runs on
// changes.
void DeviceSimulator::setClockKeepsHour(bool on)
{
    if (on == keepsHour)
        return;
    // the clock shows the same time as before the change, and runs on
    const QDateTime now = clock();
    keepsHour = on;
    setClock(now);
}

// Moves the offset, so a stuck clock is not affected. The flag lets the next queued passage keep
// its own time, even when that is earlier than the last one.
void DeviceSimulator::jumpClock(qint64 seconds)
{
    clockOffset += seconds;
    clockJumped = true;
}

// The year is not padded; every other field is two digits. Day of week follows QDate, where Monday
// is 1 and Sunday is 7.
QList<QByteArray> DeviceSimulator::clockFields() const
{
    if (zeroClock)
        return {"0000", "00", "00", "00", "00", "00", "00"};
    const QDateTime now = clock();
    const QDate d = now.date();
    const QTime t = now.time();
    // Example: month 3 gives "03" and minute 45 stays "45".
    auto two = [](int v) { return QByteArray::number(v).rightJustified(2, '0'); };
    return {QByteArray::number(d.year()), two(d.month()), two(d.day()), two(d.dayOfWeek()),
            two(t.hour()), two(t.minute()), two(t.second())};
}

// Fields are year, month, day, day of week, hour, minute, second. The day-of-week field is not
// read, so it can hold anything.
bool DeviceSimulator::setClockFromFields(const QList<QByteArray> &fields)
{
    if (fields.size() < 7)
        return false;
    qlonglong v[7] = {};
    for (int i = 0; i < 7; ++i) {
        if (i == 3)
            continue;   // day of week follows from the date
        if (!readNumber(fields.at(i), &v[i]))
            return false;
    }
    // An impossible date, such as day 31 of month 4, fails here. The seconds are added after the
    // minute is built, so 23:59:60 becomes 00:00:00 of the next day.
    const QDate date{int(v[0]), int(v[1]), int(v[2])};
    if (!date.isValid() || v[4] < 0 || v[4] > 23 || v[5] < 0 || v[5] > 59 || v[6] < 0 || v[6] > 60)
        return false;
    // A second of 60 rolls over into the next minute, as a clock chip does.
    const QDateTime when = QDateTime(date, QTime(int(v[4]), int(v[5]), 0), keepsHour ? Qt::UTC : Qt::LocalTime)
                               .addSecs(int(v[6]));
    // A dead clock accepts the setting as valid but keeps reading zeros, so DT is answered without
    // the "not valid" trace.
    if (zeroClock) {
        qCDebug(lcDevsim) << "clock dead: the setting changes nothing";
        return true;
    }
    // a clock that stands still stands again at the time set
    if (stuckAt.isValid())
        stuckAt = when;
    else
        setClock(when);
    qCDebug(lcDevsim).noquote() << "clock set to" << when.toString(Qt::ISODate);
    return true;
}

// --- Driving -------------------------------------------------------------------

QList<DeviceSimulator::Frame> DeviceSimulator::receivedFrames(const QByteArray &letters) const
{
    // Chunks are recorded with "BPF" as their letters, so they can be asked for too.
    QList<Frame> found;
    for (const Frame &f : frames) {
        if (f.letters == letters)
            found.append(f);
    }
    return found;
}

// The first matching record in table order wins. The pointer points into the member table, so it
// is only good until the table next changes.
const DeviceSimulator::Member *DeviceSimulator::memberByBadge(const QString &badge) const
{
    for (auto it = memberTable.cbegin(); it != memberTable.cend(); ++it) {
        if (sameBadge(it->badge, badge))
            return &it.value();
    }
    return nullptr;
}

// Only bit 0 of the activity decides: 3 gives the entry outcome, 2 the refused one.
QString DeviceSimulator::outcomeFor(const Member &member) const
{
    return QString::fromLatin1((member.activity & 0x01) ? OutcomeEntry : OutcomeRefused);
}

// A badge that matches no member still makes a passage, stored with the unknown-member code.
DeviceSimulator::Passage DeviceSimulator::presentBadge(const QString &badge)
{
    if (const Member *m = memberByBadge(badge))
        return queuePassage(m->id, outcomeFor(*m));
    return queuePassage(QString::fromLatin1(CodeUnknown), QString::fromLatin1(OutcomeUnknown));
}

// Milliseconds are dropped, because the record shows whole seconds.
DeviceSimulator::Passage DeviceSimulator::queuePassage(const QString &code, const QString &outcome)
{
    if (zeroClock)
        return queuePassage(code, outcome, QDateTime());
    QDateTime when = clock();
    // Only the unread passages are compared, so once all are confirmed a passage may again share a
    // second with an earlier one.
    when.setTime(QTime(when.time().hour(), when.time().minute(), when.time().second()));
    // Two passages never share a second: the host takes a repeated
    // date-time and code for the same passage read twice. A clock that
    // stands still or has just jumped gives its own time all the same.
    if (!stored.isEmpty() && when <= stored.last().when && !stuckAt.isValid() && !clockJumped)
        when = stored.last().when.addSecs(1);
    clockJumped = false;
    return queuePassage(code, outcome, when);
}

DeviceSimulator::Passage DeviceSimulator::queuePassage(const QString &code, const QString &outcome,
                                                       const QDateTime &when)
{
    // Every passage goes through here, so the signal and the trace cover badge, demo, OP and
    // command passages alike.
    Passage p;
    p.when = when;
    p.code = code;
    p.outcome = outcome;
    stored.append(p);
    qCDebug(lcDevsim).noquote() << "passage queued:" << printable(eventText(p));
    emit passageQueued(p);
    return p;
}

// Confirmed passages go back in front of the unread ones, newest first, so their order is kept.
// Asking for more than are kept moves only those there are.
void DeviceSimulator::rewindReadPointer(int n)
{
    for (int i = 0; i < n && !confirmed.isEmpty(); ++i)
        stored.prepend(confirmed.takeLast());
    qCDebug(lcDevsim) << "read pointer back" << n << "passages," << stored.size() << "to read";
}

// Members take turns in the order the table gives. With an empty table each passage is an
// unknown-member one, and the turn counter does not move.
void DeviceSimulator::queuePassages(int n)
{
    for (int i = 0; i < n; ++i) {
        if (memberTable.isEmpty()) {
            queuePassage(QString::fromLatin1(CodeUnknown), QString::fromLatin1(OutcomeUnknown));
            continue;
        }
        // The index is taken modulo the current count, so a table that shrank between calls still
        // gives a valid member. Example: three members and nextDemoMember 2 give the third member,
        // then the turn goes back to 0.
        const QList<Member> list = memberTable.values();
        const Member &m = list.at(nextDemoMember % list.size());
        nextDemoMember = (nextDemoMember + 1) % list.size();
        queuePassage(m.id, outcomeFor(m));
    }
}

// The interval is the given seconds in milliseconds. Starting again while running only changes the
// interval.
void DeviceSimulator::startDemo(int seconds)
{
    if (seconds <= 0) {
        stopDemo();
        return;
    }
    demoTimer->start(seconds * 1000);
}

void DeviceSimulator::stopDemo()
{
    demoTimer->stop();
}

bool DeviceSimulator::demoRunning() const
{
    return demoTimer->isActive();
}

void DeviceSimulator::demoTick()
{
    queuePassages(1);
}

// The number is stored in plain form, so "007" is stored as "7". A record whose number is not a
// non-negative integer is ignored without notice.
void DeviceSimulator::storeMember(const Member &member)
{
    bool ok = false;
    const int id = member.id.toInt(&ok);
    if (!ok || id < 0)
        return;
    Member m = member;
    m.id = QString::number(id);
    memberTable.insert(id, m);
}

// --- Text commands -------------------------------------------------------------

QString DeviceSimulator::helpText()
{
    // The first word of each line is the command that execute() recognises.
    return QStringLiteral(
        "badge CODE                 present a badge at the reader\n"
        "passage NUMBER [OUTCOME]   queue a passage for a member number (default INGRESSO)\n"
        "passages N                 queue N passages of the stored members in turn\n"
        "demo SECONDS               one passage every SECONDS (0 stops)\n"
        "member ID BADGE ACTIVITY [NAME]  store a member record\n"
        "silent on|off              stop or resume answering\n"
        "drop N                     lose the next N replies\n"
        "refuse N                   answer the next N member records with 0, not stored\n"
        "repeat N                   answer the next N member records twice\n"
        "hold N                     hold the next N member answers past the next reply\n"
        "echo MS                    every member answer sent again MS ms later (0 stops)\n"
        "lose N [LETTERS...]        the next N requests (with these letters) lost on the line\n"
        "ignore [LETTERS...]        neither act on nor answer these requests (none: answer all)\n"
        "stall MS                   act on requests at once, hold every reply for MS ms\n"
        "updatedeaf on|off          in update mode, RS, RR and CR neither acted on nor answered\n"
        "erasedelay MS              the answer to RD leaves MS ms after the erase (0: at once)\n"
        "eraselost N                the answers to the next N erases (RD) are lost\n"
        "split N                    send every reply in N writes (1 = whole)\n"
        "vanish SECONDS             the line goes away; back after SECONDS (0 = until \"back\")\n"
        "back                       the line comes back at once\n"
        "junk N|on|off              noise before the next N replies (on: before every reply)\n"
        "replay N [COPIES]          every RR answer sent again (COPIES times) before the N-th reply after it\n"
        "corrupt N                  the next N RR answers with one digit changed, checksum of the true one\n"
        "garble N                   the next N RR answers with the same byte changed the same way\n"
        "damage N                   the next N replies of any kind damaged the same way\n"
        "rewind N                   the read pointer goes back N passages (they are given again)\n"
        "deaf N                     the next N confirmations (CR) are lost on the line\n"
        "skew N                     every reply's checksum off by N (0: as the protocol says)\n"
        "twos on|off                every reply's checksum the two's complement of the sum\n"
        "keephour on|off            the clock does not change hour with daylight saving\n"
        "burst BYTES                the next reply after BYTES bytes of noise\n"
        "jump SECONDS               the clock jumps by SECONDS (negative: back)\n"
        "stuck yyyy-MM-ddTHH:mm:ss|off  the clock stands still at that time (a setting moves it there)\n"
        "zeroclock on|off           a dead clock: it reads zeros and stamps passages with zeros\n"
        "quietset on|off            clock settings are acted on but not answered\n"
        "clock [yyyy-MM-ddTHH:mm:ss] show or set the device clock\n"
        "serial [TEXT]              show or set the serial number\n"
        "status                     stored passages, members and modes\n"
        "members                    list the stored members\n"
        "quit                       end the simulator");
}

// Runs one text command and returns the text to show. *ok turns false only on a usage error or an
// unknown command. Commands given with the wrong number of words fall through to the
// unknown-command answer.
QString DeviceSimulator::execute(const QString &commandLine, bool *ok)
{
    // simplified() merges runs of blanks, so arguments are single words. That is why a badge with
    // a space can't be presented.
    const QStringList words = commandLine.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (ok)
        *ok = true;
    auto fail = [ok](const QString &text) {
        if (ok)
            *ok = false;
        return text;
    };
    if (words.isEmpty())
        return QString();
    const QString cmd = words.first().toLower();
    const QString rest = words.mid(1).join(QLatin1Char(' '));
    // A missing word sets good to false and yields 0, so "drop" without a number gives the usage
    // text.
    auto number = [&words](int i, bool *good) {
        return i < words.size() ? words.at(i).toInt(good) : (*good = false, 0);
    };
    bool good = false;

    if (cmd == QLatin1String("help"))
        return helpText();
    if (cmd == QLatin1String("badge") && words.size() == 2) {
        const Passage p = presentBadge(words.at(1));
        return QStringLiteral("queued: %1").arg(printable(eventText(p)));
    }
    if (cmd == QLatin1String("passage") && words.size() >= 2) {
        const QString outcome = words.size() > 2 ? words.mid(2).join(QLatin1Char(' '))
                                                 : QString::fromLatin1(OutcomeEntry);
        const Passage p = queuePassage(words.at(1), outcome);
        return QStringLiteral("queued: %1").arg(printable(eventText(p)));
    }
    if (cmd == QLatin1String("passages")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: passages N"));
        queuePassages(n);
        return QStringLiteral("%1 passages stored").arg(stored.size());
    }
    if (cmd == QLatin1String("demo")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: demo SECONDS"));
        startDemo(n);
        return n > 0 ? QStringLiteral("one passage every %1 s").arg(n) : QStringLiteral("demo stopped");
    }
    // The name is every word after the activity and may be empty. The number check here matches
    // storeMember(), so no silently ignored record is reported as stored.
    if (cmd == QLatin1String("member") && words.size() >= 4) {
        Member m;
        m.id = words.at(1);
        m.badge = words.at(2);
        m.activity = words.at(3).toInt(&good);
        m.fullName = words.mid(4).join(QLatin1Char(' '));
        bool idOk = false;
        const int id = m.id.toInt(&idOk);
        if (!good || !idOk || id < 0)
            return fail(QStringLiteral("usage: member ID BADGE ACTIVITY [NAME]"));
        storeMember(m);
        return QStringLiteral("member %1 stored").arg(id);
    }
    if (cmd == QLatin1String("silent") && words.size() == 2) {
        const QString v = words.at(1).toLower();
        if (v != QLatin1String("on") && v != QLatin1String("off"))
            return fail(QStringLiteral("usage: silent on|off"));
        setSilent(v == QLatin1String("on"));
        return silent ? QStringLiteral("silent") : QStringLiteral("answering");
    }
    if (cmd == QLatin1String("drop")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: drop N"));
        dropReplies(n);
        return QStringLiteral("dropping the next %1 replies").arg(n);
    }
    if (cmd == QLatin1String("stall")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: stall MS"));
        stallReplies(n);
        return QStringLiteral("replies held for %1 ms").arg(n);
    }
    if (cmd == QLatin1String("updatedeaf") && words.size() == 2) {
        const QString v = words.at(1).toLower();
        if (v != QLatin1String("on") && v != QLatin1String("off"))
            return fail(QStringLiteral("usage: updatedeaf on|off"));
        setPollsUnansweredInUpdateMode(v == QLatin1String("on"));
        return updateModeDeaf ? QStringLiteral("polls unanswered in update mode")
                              : QStringLiteral("polls answered in update mode");
    }
    if (cmd == QLatin1String("erasedelay")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: erasedelay MS"));
        setEraseAnswerDelay(n);
        return QStringLiteral("erase answered after %1 ms").arg(n);
    }
    if (cmd == QLatin1String("eraselost")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: eraselost N"));
        loseEraseAnswers(n);
        return QStringLiteral("losing the answers to the next %1 erases").arg(n);
    }
    if (cmd == QLatin1String("refuse")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: refuse N"));
        refuseMembers(n);
        return QStringLiteral("refusing the next %1 member records").arg(n);
    }
    if (cmd == QLatin1String("repeat") || cmd == QLatin1String("hold")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: %1 N").arg(cmd));
        if (cmd == QLatin1String("repeat")) {
            repeatMemberAnswers(n);
            return QStringLiteral("repeating the next %1 member answers").arg(n);
        }
        holdMemberAnswers(n);
        return QStringLiteral("holding the next %1 member answers").arg(n);
    }
    if (cmd == QLatin1String("echo")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: echo MS"));
        repeatMemberAnswersAfter(n);
        return n > 0 ? QStringLiteral("every member answer repeated after %1 ms").arg(n)
                     : QStringLiteral("member answers given once");
    }
    if (cmd == QLatin1String("lose")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: lose N [LETTERS...]"));
        QList<QByteArray> letters;
        for (int i = 2; i < words.size(); ++i)
            letters << words.at(i).toUpper().toLatin1();
        loseRequests(n, letters);
        return QStringLiteral("losing the next %1 requests").arg(n);
    }
    if (cmd == QLatin1String("ignore")) {
        QList<QByteArray> letters;
        for (int i = 1; i < words.size(); ++i)
            letters << words.at(i).toUpper().toLatin1();
        ignoreRequests(letters);
        return letters.isEmpty() ? QStringLiteral("answering every request")
                                 : QStringLiteral("ignoring %1").arg(words.mid(1).join(QLatin1Char(' ')).toUpper());
    }
    if (cmd == QLatin1String("split")) {
        const int n = number(1, &good);
        if (!good || n < 1)
            return fail(QStringLiteral("usage: split N"));
        setSplitReplies(n);
        return QStringLiteral("replies in %1 writes").arg(splitPieces);
    }
    if (cmd == QLatin1String("vanish")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: vanish SECONDS"));
        if (!isOpen() && !lineVanished())
            return fail(QStringLiteral("the line is not open"));
        vanishLine(n);
        return n > 0 ? QStringLiteral("line gone for %1 s").arg(n) : QStringLiteral("line gone");
    }
    if (cmd == QLatin1String("back")) {
        restoreLine();
        return isOpen() ? QStringLiteral("line back") : fail(QStringLiteral("line not back: %1").arg(error));
    }
    if (cmd == QLatin1String("junk") && words.size() == 2) {
        const QString v = words.at(1).toLower();
        // "on" becomes -1, so noise goes before every reply until "off" sets 0.
        int n = v == QLatin1String("on") ? -1 : v == QLatin1String("off") ? 0 : number(1, &good);
        if (v != QLatin1String("on") && v != QLatin1String("off") && (!good || n < 0))
            return fail(QStringLiteral("usage: junk N|on|off"));
        setJunkBeforeReplies(n);
        return n < 0 ? QStringLiteral("noise before every reply")
                     : QStringLiteral("noise before the next %1 replies").arg(n);
    }
    // COPIES is read only when given. The default of one copy makes "replay 2" send each RR answer
    // once more, in front of the second reply after it.
    if (cmd == QLatin1String("replay")) {
        const int n = number(1, &good);
        int copies = 1;
        if (good && words.size() > 2)
            copies = number(2, &good);
        if (!good || n < 0 || copies < 1)
            return fail(QStringLiteral("usage: replay N [COPIES]"));
        setLateReplay(n, copies);
        return n > 0 ? QStringLiteral("RR answers replayed before the %1. reply after them").arg(n)
                     : QStringLiteral("no replay");
    }
    if (cmd == QLatin1String("corrupt")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: corrupt N"));
        corruptEventReplies(n);
        return QStringLiteral("the next %1 RR answers damaged").arg(n);
    }
    if (cmd == QLatin1String("garble")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: garble N"));
        garbleEventReplies(n);
        return QStringLiteral("the next %1 RR answers garbled alike").arg(n);
    }
    if (cmd == QLatin1String("damage")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: damage N"));
        damageReplies(n);
        return QStringLiteral("the next %1 replies damaged alike").arg(n);
    }
    if (cmd == QLatin1String("rewind")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: rewind N"));
        rewindReadPointer(n);
        return QStringLiteral("%1 passages to read").arg(stored.size());
    }
    if (cmd == QLatin1String("deaf")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: deaf N"));
        loseConfirmations(n);
        return QStringLiteral("the next %1 confirmations lost").arg(n);
    }
    if (cmd == QLatin1String("skew")) {
        const int n = number(1, &good);
        if (!good)
            return fail(QStringLiteral("usage: skew N"));
        setChecksumSkew(n);
        return QStringLiteral("checksums off by %1").arg(n);
    }
    if (cmd == QLatin1String("twos")) {
        const QString mode = words.size() == 2 ? words.at(1).toLower() : QString();
        if (mode != QLatin1String("on") && mode != QLatin1String("off"))
            return fail(QStringLiteral("usage: twos on|off"));
        setComplementSums(mode == QLatin1String("on"));
        return complementSums ? QStringLiteral("checksums are the two's complement of the sum")
                              : QStringLiteral("checksums as the protocol says");
    }
    if (cmd == QLatin1String("keephour")) {
        const QString mode = words.size() == 2 ? words.at(1).toLower() : QString();
        if (mode != QLatin1String("on") && mode != QLatin1String("off"))
            return fail(QStringLiteral("usage: keephour on|off"));
        setClockKeepsHour(mode == QLatin1String("on"));
        return keepsHour ? QStringLiteral("the clock does not change hour")
                         : QStringLiteral("the clock follows the computer's local time");
    }
    if (cmd == QLatin1String("burst")) {
        const int n = number(1, &good);
        if (!good || n < 0)
            return fail(QStringLiteral("usage: burst BYTES"));
        setJunkBurst(n);
        return QStringLiteral("%1 bytes of noise before the next reply").arg(n);
    }
    if (cmd == QLatin1String("jump")) {
        const int n = number(1, &good);
        if (!good)
            return fail(QStringLiteral("usage: jump SECONDS"));
        jumpClock(n);
        return clock().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    if (cmd == QLatin1String("stuck") && words.size() == 2) {
        if (words.at(1).toLower() == QLatin1String("off")) {
            setStuckClock(QDateTime());
            return QStringLiteral("clock running");
        }
        const QDateTime when = QDateTime::fromString(words.at(1), Qt::ISODate);
        if (!when.isValid())
            return fail(QStringLiteral("usage: stuck yyyy-MM-ddTHH:mm:ss|off"));
        setStuckClock(when);
        return QStringLiteral("clock stuck at %1").arg(when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    }
    // Both switches share one parser: the command runs only with exactly "on" or "off", and any
    // other form falls through to the unknown-command answer.
    if ((cmd == QLatin1String("zeroclock") || cmd == QLatin1String("quietset")) && words.size() == 2
        && (words.at(1).toLower() == QLatin1String("on") || words.at(1).toLower() == QLatin1String("off"))) {
        const bool on = words.at(1).toLower() == QLatin1String("on");
        if (cmd == QLatin1String("zeroclock")) {
            setZeroClock(on);
            return on ? QStringLiteral("clock dead (zeros)") : QStringLiteral("clock alive");
        }
        setSilentClockSettings(on);
        return on ? QStringLiteral("clock settings not answered") : QStringLiteral("clock settings answered");
    }
    // Without an argument the clock is only shown. The setting goes through setClock(), so a stuck
    // or dead clock shows no change.
    if (cmd == QLatin1String("clock")) {
        if (!rest.isEmpty()) {
            const QDateTime when = QDateTime::fromString(rest, Qt::ISODate);
            if (!when.isValid())
                return fail(QStringLiteral("usage: clock yyyy-MM-ddTHH:mm:ss"));
            setClock(when);
        }
        return clock().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    if (cmd == QLatin1String("serial")) {
        if (!rest.isEmpty())
            serial = rest;
        return serial;
    }
    // The optional parts are added only while their mode holds, in this fixed order.
    if (cmd == QLatin1String("status")) {
        return QStringLiteral("passages %1, members %2, clock %3, serial %4%5%6%7%8")
            .arg(stored.size())
            .arg(memberTable.size())
            .arg(clock().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), serial,
                 inUpdateMode ? QStringLiteral(", update mode") : QString(),
                 silent ? QStringLiteral(", silent") : QString(),
                 demoRunning() ? QStringLiteral(", demo") : QString(),
                 lineVanished() ? QStringLiteral(", line gone") : QString());
    }
    if (cmd == QLatin1String("members")) {
        QStringList lines;
        for (const Member &m : memberTable)
            lines << QStringLiteral("%1 badge %2 activity %3 message %4 %5")
                         .arg(m.id, m.badge)
                         .arg(m.activity)
                         .arg(m.message)
                         .arg(m.fullName);
        return lines.isEmpty() ? QStringLiteral("no members") : lines.join(QLatin1Char('\n'));
    }
    return fail(QStringLiteral("unknown command (try help): %1").arg(commandLine.simplified()));
}

// --- Wire helpers ----------------------------------------------------------------

QByteArray DeviceSimulator::checksumDigits(const QByteArray &bytes)
{
    // The sum is kept in one byte, so it wraps: 0xF0 + 0x20 gives 0x10, sent as "10". Digits are
    // always two upper-case hex characters.
    quint8 sum = 0;
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.append(digits[sum >> 4]);
    out.append(digits[sum & 0x0F]);
    return out;
}

quint8 DeviceSimulator::crc8(const QByteArray &data)
{
    // Bits are taken from the low end of each byte. Each step XORs the constant in when the
    // outgoing bit and the CRC's low bit differ. An empty payload gives 0.
    quint8 crc = 0;
    for (char c : data) {
        quint8 byte = quint8(c);
        for (int bit = 0; bit < 8; ++bit) {
            const bool feedback = ((byte ^ crc) & 0x01) != 0;
            // Shift as a signed byte: bit 7 keeps its value.
            crc = quint8((crc >> 1) | (crc & 0x80));
            if (feedback)
                crc ^= 0x8C;
            byte >>= 1;
        }
    }
    return crc;
}

// Every answer has an ETB after its letters and after each field, then the checksum over
// everything from the address on. Example: "CR" with no fields is STX, address, C, R, ETB, two
// digits, ETX.
QByteArray DeviceSimulator::replyFrame(const QByteArray &letters, const QList<QByteArray> &fields)
{
    QByteArray frame;
    frame.append(STX);
    frame.append(AddressByte);
    frame.append(letters);
    frame.append(ETB);
    for (const QByteArray &f : fields) {
        frame.append(f);
        frame.append(ETB);
    }
    frame.append(checksumDigits(frame.mid(1)));
    frame.append(ETX);
    return frame;
}

// No ETB follows the outcome, because replyFrame() adds one after each field. The record holds the
// date-time, code and outcome, each ended by an ETB.
QByteArray DeviceSimulator::eventText(const Passage &passage)
{
    // a dead clock stamps zeros
    QByteArray text = passage.when.isValid() ? passage.when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")).toLatin1()
                                             : QByteArray("00/00/0000 00:00:00");
    text.append(ETB);
    text.append(passage.code.toLatin1());
    text.append(ETB);
    text.append(passage.outcome.toLatin1());
    return text;
}

// The three framing bytes get names. Other control bytes and 0x7F are written as \x plus two hex
// digits, so 0x06 shows as "\x06". Bytes from 0x80 on show as Latin-1 characters.
QString DeviceSimulator::printable(const QByteArray &bytes)
{
    QString out;
    for (char c : bytes) {
        const quint8 b = quint8(c);
        switch (b) {
        case 0x02: out += QLatin1String("<STX>"); break;
        case 0x03: out += QLatin1String("<ETX>"); break;
        case 0x17: out += QLatin1String("<ETB>"); break;
        default:
            if (b >= 0x20 && b != 0x7F)
                out += QChar(b);   // Latin-1
            else
                out += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// Each log line shows the bytes in hex, space-separated, then the same bytes through printable().
void DeviceSimulator::logFrame(const char *what, const QByteArray &bytes) const
{
    qCDebug(lcDevsim).noquote() << what << bytes.toHex(' ') << "|" << printable(bytes);
}
