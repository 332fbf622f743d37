#include "scriptrunner.h"

#include "aggregateindex.h"
#include "reportengine.h"
#include "reportlogging.h"
#include "prototypechainguard.h"
#include "scriptbuiltins.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QScriptEngine>
#include <QScriptProgram>
#include <QScriptValue>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

// How often, in script time, the engine looks at its clock: the limit is
// met within this (and a tenth of a 2 s limit is 200 ms).
const int CheckIntervalMs = 10;

// How long past the time it allowed a script the program's thread waits for
// it: the engine stops a script within CheckIntervalMs of its time, unless a
// native call is under way; the margin leaves room for a loaded machine.
const qint64 WaitMarginNs = 100 * 1000000LL;

// Compiled programs kept per engine; the texts are a template's own, so a
// bound only keeps a strange template small.
const int MaxPrograms = 4096;

// The stack of the program's own thread on Linux. The engine's depth of
// callbacks through its own functions does not depend on it (see the header).
const uint ScriptStackBytes = 8 * 1024 * 1024;

// Script threads left to finish a script the program stopped waiting for,
// still running, beyond which no script is started: each holds an engine
// and may keep a core busy until its native call ends.
const int MaxAbandonedThreads = 8;
// How long the program's end waits for them.
const int AbandonedThreadsExitWaitMs = 5000;

// The value of a script read inside the watched evaluation: the value's own
// toString or valueOf (an Error's included) runs as script code there, under
// the limit. "S" is the engine's own String function, "v" the value. A
// conversion that fails gives the text of what it threw.
const char *const TextConversion = "(function () { try { return S(v); } catch (e) {"
                                   " try { return S(e); } catch (f) { return ''; } } })()";
const char *const IntegerConversion = "(function () { try { return v | 0; } catch (e) { return 0; } })()";

// Waits for flag, or for stop, first a short while without sleeping (a
// report runs one short script after another), then on the condition, until
// the deadline at most. Returns whether flag was set.
bool awaitFlag(const std::atomic<bool> &flag, const std::atomic<bool> &stop, QMutex &mutex,
               QWaitCondition &condition, qint64 spinNs, QDeadlineTimer deadline)
{
    QElapsedTimer spin;
    spin.start();
    int rounds = 0;
    while (!flag.load(std::memory_order_acquire) && !stop.load(std::memory_order_acquire)) {
        if ((++rounds & 63) == 0 && spin.nsecsElapsed() > spinNs) {
            QMutexLocker lock(&mutex);
            while (!flag.load(std::memory_order_acquire) && !stop.load(std::memory_order_acquire)) {
                if (!condition.wait(&mutex, deadline))
                    break;
            }
            return flag.load(std::memory_order_acquire);
        }
    }
    return flag.load(std::memory_order_acquire);
}

// The script threads left to finish on their own. Each is deleted once it
// has ended; the list itself is never destroyed, since a thread may still
// run while the program exits.
class AbandonedThreads
{
public:
    static AbandonedThreads &instance()
    {
        static AbandonedThreads *threads = new AbandonedThreads;
        return *threads;
    }

    void add(QThread *thread)
    {
        QMutexLocker lock(&m_mutex);
        m_threads.push_back(thread);
        if (!m_exitHookSet) {
            m_exitHookSet = true;
            qAddPostRoutine(waitAtExit);
        }
    }

    // Deletes the threads that have ended; returns how many still run.
    int reap()
    {
        QMutexLocker lock(&m_mutex);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            if ((*it)->isFinished()) {
                (*it)->wait();
                delete *it;
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
        return int(m_threads.size());
    }

private:
    // The program ends: the threads have a while to end their scripts,
    // whose engines use the application object.
    static void waitAtExit()
    {
        AbandonedThreads &threads = instance();
        QDeadlineTimer deadline(AbandonedThreadsExitWaitMs);
        {
            QMutexLocker lock(&threads.m_mutex);
            for (QThread *thread : threads.m_threads)
                thread->wait(deadline);
        }
        threads.reap();
    }

    QMutex m_mutex;
    std::vector<QThread *> m_threads;
    bool m_exitHookSet = false;
};

} // namespace

// What the program's thread and the script thread share: the hand-over of
// a script and its outcome, the report's lists that Sum reads, and, of the
// script thread alone, its engine and what its limit timer reads. The script
// thread keeps it as long as it runs, after the runner has let it go too.
class ScriptRunner::Channel
{
public:
    Channel(const QList<AggregateValue> &values, const QList<int> &groups, const QString &stoppedText,
            int maxTextLength)
        : values(&values)
        , groups(&groups)
        , stoppedText(stoppedText)
        , maxTextLength(maxTextLength)
    {
    }

    void serve(); // the script thread's loop
    Done evaluate(const Job &job);
    // On the script thread: stops the script running there once its time is
    // up, or once the program no longer waits for it.
    bool stopIfTimeIsUp();
    // On the script thread: stops the script running there now.
    void stop();

    QMutex mutex;
    QWaitCondition wake;
    QWaitCondition finished;
    // Set, under mutex, by the side that hands over; cleared by the other
    // side once it has taken what was handed over.
    std::atomic<bool> hasJob{false};
    std::atomic<bool> hasDone{false};
    std::atomic<bool> quit{false};
    // The program no longer waits for the script under way: set under both
    // mutex and listsMutex, never cleared.
    std::atomic<bool> abandoned{false};
    // Set, before the program takes listsMutex to abandon the script, so
    // that a long read of the lists gives up and lets it go at once.
    std::atomic<bool> leaving{false};
    Job job;
    Done done;

    // Held while Sum reads the report's lists: once abandoned is set, no
    // script reads them again.
    QMutex listsMutex;
    const QList<AggregateValue> *const values;
    const QList<int> *const groups;
    const QString stoppedText;
    const int maxTextLength;
    // Of the script thread, under listsMutex: Sum's index of the values.
    AggregateIndex index;

    // Of the script thread only.
    Engine *engine = nullptr;
    QElapsedTimer clock;
    qint64 allowedNs = 0;
    bool stopped = false;
};

// The script engine of one rendering or load, with the channel its Sum reads
// through and the global objects its scopes stand on.
class ScriptRunner::Engine : public QScriptEngine
{
public:
    explicit Engine(Channel *channel)
        : channel(channel)
    {
        setProcessEventsInterval(CheckIntervalMs);
        // callbacks of map, sort, replace and the like nest as deep here as
        // on the program's thread (see scriptbuiltins.h)
        installScriptBuiltins(this);
        standard = globalObject();
        arrayPrototype = standard.property(QStringLiteral("Array")).property(QStringLiteral("prototype"));
        objectPrototype = standard.property(QStringLiteral("Object")).property(QStringLiteral("prototype"));
        string = standard.property(QStringLiteral("String"));
        functions = newObject();
        functions.setPrototype(standard);
        functions.setProperty(QStringLiteral("Sum"), newFunction(sumFunction));
        functions.setProperty(QStringLiteral("NumberToWords"), newFunction(funcText));
        functions.setProperty(QStringLiteral("Frac"), newFunction(fracFunction));
        textConversion = QScriptProgram(QString::fromLatin1(TextConversion));
        integerConversion = QScriptProgram(QString::fromLatin1(IntegerConversion));
    }

    // A new object with these own properties, standing on prototype: a
    // setter that an earlier script put on a prototype under one of their
    // names (Object.prototype.__defineSetter__) never runs outside
    // evaluate(). Where one is found, the properties are set before the
    // object stands on anything (which costs each later lookup a little).
    QScriptValue newScope(const QList<QPair<QString, QScriptValue>> &properties, const QScriptValue &prototype)
    {
        QScriptValue scope = newObject();
        if (prototype.isObject())
            scope.setPrototype(prototype);
        else
            scope.setPrototype(nullValue());
        const QScriptValue::PropertyFlags accessor = QScriptValue::PropertyGetter | QScriptValue::PropertySetter;
        bool plain = true;
        for (const auto &property : properties) {
            if (scope.propertyFlags(property.first) & accessor) {
                plain = false;
                break;
            }
        }
        if (!plain) {
            scope = newObject();
            scope.setPrototype(nullValue());
        }
        for (const auto &property : properties)
            scope.setProperty(property.first, property.second);
        if (!plain)
            scope.setPrototype(prototype);
        return scope;
    }

    // Sets the guard of the prototypes' chain once script of this engine
    // could change it (see PrototypeChainGuard).
    void guardChain()
    {
        if (chainGuarded)
            return;
        setAgent(new PrototypeChainGuard(this, arrayPrototype, objectPrototype));
        chainGuarded = true;
    }

    Channel *const channel;
    QScriptValue arrayPrototype;
    QScriptValue objectPrototype;
    bool chainGuarded = false;
    QScriptValue standard;
    QScriptValue string;
    QScriptValue functions;
    QHash<QString, QScriptProgram> programs;
    QScriptProgram textConversion;
    QScriptProgram integerConversion;
};

ScriptRunner::ScriptRunner(const QList<AggregateValue> &values, const QList<int> &groupRecNos, int limitMs,
                           const QString &stoppedText, int maxTextLength)
    : m_values(values)
    , m_groupRecNos(groupRecNos)
    , m_limitMs(limitMs)
    , m_stoppedText(stoppedText)
    , m_maxTextLength(maxTextLength)
{
}

ScriptRunner::~ScriptRunner()
{
    stopThread();
}

void ScriptRunner::stopThread()
{
    if (!m_thread)
        return;
    {
        QMutexLocker lock(&m_channel->mutex);
        m_channel->quit = true;
        m_channel->wake.wakeAll();
    }
    // idle: the program's thread hands a script over and waits for it
    m_thread->wait();
    m_thread.reset();
    m_channel.reset();
}

void ScriptRunner::abandonThread()
{
    qCWarning(lcReport) << "Report script left to its thread: still in one call after its time";
    // It may run on for a while (until the engine next looks at its clock):
    // only on time nobody else wants.
    m_thread->setPriority(QThread::IdlePriority);
    AbandonedThreads::instance().add(m_thread.release());
    m_channel.reset();
}

ScriptRunner::Outcome ScriptRunner::stoppedOutcome() const
{
    Outcome outcome;
    outcome.text = m_stoppedText;
    outcome.stopped = true;
    return outcome;
}

ScriptRunner::Outcome ScriptRunner::refusedOutcome() const
{
    Outcome outcome = stoppedOutcome();
    outcome.refused = true;
    return outcome;
}

void ScriptRunner::beginBudget()
{
    m_shared = true;
    m_newEngine = true;
    m_budgetLeftNs = qint64(m_limitMs) * 1000000;
}

void ScriptRunner::endBudget()
{
    m_shared = false;
    stopThread();
}

bool ScriptRunner::readLists(QScriptEngine *engine, const ListsReader &read)
{
    const auto *own = dynamic_cast<Engine *>(engine);
    if (!own)
        return false;
    Channel *channel = own->channel;
    bool whole = false;
    {
        QMutexLocker lock(&channel->listsMutex);
        if (channel->abandoned.load(std::memory_order_acquire))
            return false;
        const std::function<bool()> timeIsUp = [channel] {
            return channel->leaving.load(std::memory_order_acquire)
                   || channel->clock.nsecsElapsed() >= channel->allowedNs;
        };
        whole = read(*channel->values, *channel->groups, channel->index, timeIsUp);
    }
    // given up half way: what it read is no result
    if (!whole)
        channel->stop();
    return whole;
}

bool ScriptRunner::stopIfTimeIsUp(QScriptEngine *engine)
{
    auto *own = dynamic_cast<Engine *>(engine);
    return own && own->channel->stopIfTimeIsUp();
}

bool ScriptRunner::Channel::stopIfTimeIsUp()
{
    if (clock.nsecsElapsed() >= allowedNs || abandoned.load(std::memory_order_acquire))
        stop();
    return stopped;
}

void ScriptRunner::Channel::stop()
{
    if (!stopped && engine && engine->isEvaluating()) {
        stopped = true;
        engine->abortEvaluation(QScriptValue(stoppedText));
    }
}

ScriptRunner::Outcome ScriptRunner::run(const QString &script, const Bindings &bindings, Scope scope,
                                        int showInGroup, Result result)
{
    const qint64 allowed = m_shared ? m_budgetLeftNs : qint64(m_limitMs) * 1000000;
    // The scripts of the rendering or load under way have had all their time.
    if (allowed <= 0)
        return refusedOutcome();
    if (!m_thread) {
        if (AbandonedThreads::instance().reap() >= MaxAbandonedThreads) {
            qCWarning(lcReport) << "Report script not run: earlier scripts still hold" << MaxAbandonedThreads
                                << "script threads";
            return refusedOutcome();
        }
        m_channel = std::make_shared<Channel>(m_values, m_groupRecNos, m_stoppedText, m_maxTextLength);
        const std::shared_ptr<Channel> channel = m_channel;
        m_thread.reset(QThread::create([channel] { channel->serve(); }));
        m_thread->setStackSize(ScriptStackBytes);
        m_thread->start();
    }
    Channel &channel = *m_channel;
    {
        QMutexLocker lock(&channel.mutex);
        channel.job = Job{script, bindings, scope, result, showInGroup, allowed, m_newEngine};
        channel.hasJob.store(true, std::memory_order_release);
        channel.wake.wakeAll();
    }
    m_newEngine = false;
    // Nothing of this thread runs meanwhile: no event is served here.
    const QDeadlineTimer deadline(std::chrono::nanoseconds(allowed + WaitMarginNs));
    awaitFlag(channel.hasDone, channel.quit, channel.mutex, channel.finished, 200000, deadline);
    Done done;
    bool abandon = false;
    {
        QMutexLocker lock(&channel.mutex);
        if (channel.hasDone.load(std::memory_order_acquire)) {
            done = channel.done;
            channel.hasDone.store(false, std::memory_order_release);
        } else {
            // Still in a native call past its time: the program goes on,
            // and the script ends on its thread, which then ends too. A
            // read of the lists under way gives up first.
            channel.leaving.store(true, std::memory_order_release);
            QMutexLocker lists(&channel.listsMutex);
            channel.abandoned = true;
            channel.quit = true;
            channel.wake.wakeAll();
            abandon = true;
        }
    }
    if (abandon) {
        abandonThread();
        done.outcome = stoppedOutcome();
        done.elapsedNs = allowed;
        // one engine per rendering or load: what the left one held is gone
        m_newEngine = true;
    }
    // charged to the nanosecond: a great many short scripts add up too
    if (m_shared)
        m_budgetLeftNs = qMax<qint64>(0, m_budgetLeftNs - done.elapsedNs);
    return done.outcome;
}

void ScriptRunner::Channel::serve()
{
    // Served by the processEvents that the engine makes on this thread
    // every CheckIntervalMs of script time, and nowhere else: this thread
    // runs no event loop.
    QTimer limit;
    limit.setInterval(0);
    QObject::connect(&limit, &QTimer::timeout, [this] { stopIfTimeIsUp(); });
    limit.start();
    for (;;) {
        awaitFlag(hasJob, quit, mutex, wake, 500000, QDeadlineTimer(QDeadlineTimer::Forever));
        if (quit.load(std::memory_order_acquire))
            break;
        Job next;
        {
            QMutexLocker lock(&mutex);
            next = job;
            hasJob.store(false, std::memory_order_release);
        }
        const Done result = evaluate(next);
        QMutexLocker lock(&mutex);
        // Nobody waits for it any more: the engine goes with the thread.
        if (abandoned.load(std::memory_order_acquire))
            break;
        done = result;
        hasDone.store(true, std::memory_order_release);
        finished.wakeAll();
    }
    delete engine;
    engine = nullptr;
}

ScriptRunner::Done ScriptRunner::Channel::evaluate(const Job &job)
{
    if (!engine || job.newEngine) {
        delete engine;
        // The new engine runs script code of its own as it is made, where
        // the limit timer may fire: it finds no engine to stop.
        engine = nullptr;
        engine = new Engine(this);
    }
    Engine *own = engine;

    QList<QPair<QString, QScriptValue>> properties;
    if (job.scope == Scope::Expression)
        properties.append({QStringLiteral("showInGroup"), QScriptValue(job.showInGroup)});
    for (const Binding &binding : job.bindings) {
        bool ok = false;
        const double number = binding.number ? binding.value.toDouble(&ok) : 0;
        properties.append({binding.name, ok ? QScriptValue(number) : QScriptValue(binding.value)});
    }
    const QScriptValue scope =
        own->newScope(properties, job.scope == Scope::Expression ? own->functions : own->standard);

    auto found = own->programs.find(job.script);
    if (found == own->programs.end()) {
        if (own->programs.size() >= MaxPrograms)
            own->programs.clear();
        found = own->programs.insert(job.script, QScriptProgram(job.script, QString(), 1));
        if (PrototypeChainGuard::mayChangeChain(job.script))
            own->guardChain();
    }

    own->setGlobalObject(scope);
    stopped = false;
    allowedNs = job.allowedNs;
    clock.start();
    QScriptValue value = own->evaluate(found.value());
    // A value that is no primitive is read by script code of its own (its
    // toString or valueOf, an Error's as well): read under the same clock.
    if (!stopped && value.isObject()) {
        own->clearExceptions();
        own->setGlobalObject(own->newScope({{QStringLiteral("S"), own->string}, {QStringLiteral("v"), value}},
                                           QScriptValue()));
        value = own->evaluate(job.result == Result::Text ? own->textConversion : own->integerConversion);
    }
    Done result;
    result.elapsedNs = clock.nsecsElapsed();
    own->setGlobalObject(own->standard);
    // what the text did not show (it should have): the later scripts run guarded
    if (!own->chainGuarded && PrototypeChainGuard::putChainBack(own, own->arrayPrototype, own->objectPrototype))
        own->guardChain();

    result.outcome.stopped = stopped;
    if (stopped) {
        result.outcome.text = stoppedText;
    } else if (!value.isObject()) {
        // a primitive's text and number run no script code
        if (job.result == Result::Text)
            result.outcome.text = value.toString().left(maxTextLength);
        else
            result.outcome.integer = value.toInt32();
    }
    if (own->hasUncaughtException())
        own->clearExceptions();
    return result;
}
