#include "scriptrunner.h"

#include "reportengine.h"

#include <QHash>
#include <QScriptEngine>
#include <QScriptProgram>
#include <QScriptValue>
#include <QThread>
#include <QTimer>

namespace {

// How often, in script time, the engine looks at its clock: the limit is
// met within this (and a tenth of a 2 s limit is 200 ms).
const int CheckIntervalMs = 10;

// Compiled programs kept per engine; the texts are a template's own, so a
// bound only keeps a strange template small.
const int MaxPrograms = 4096;

const uint ScriptStackBytes = 8 * 1024 * 1024;

const QList<AggregateValue> noValues;
const QList<int> noGroups;

} // namespace

// The script engine of one rendering, with the lists its Sum reads and the
// global objects its scopes stand on.
class ScriptRunner::Engine : public QScriptEngine
{
public:
    Engine(ScriptRunner *runner, const QList<AggregateValue> &values, const QList<int> &groups)
        : runner(runner)
        , values(values)
        , groups(groups)
    {
        setProcessEventsInterval(CheckIntervalMs);
        standard = globalObject();
        functions = newObject();
        functions.setPrototype(standard);
        functions.setProperty(QStringLiteral("Sum"), newFunction(sumFunction));
        functions.setProperty(QStringLiteral("NumberToWords"), newFunction(funcText));
        functions.setProperty(QStringLiteral("Frac"), newFunction(fracFunction));
    }

    ScriptRunner *const runner;
    const QList<AggregateValue> &values;
    const QList<int> &groups;
    QScriptValue standard;
    QScriptValue functions;
    QHash<QString, QScriptProgram> programs;
};

ScriptRunner::ScriptRunner(const QList<AggregateValue> &values, const QList<int> &groupRecNos, int limitMs,
                           const QString &stoppedText)
    : m_values(values)
    , m_groupRecNos(groupRecNos)
    , m_limitMs(limitMs)
    , m_stoppedText(stoppedText)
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
        QMutexLocker lock(&m_mutex);
        m_quit = true;
        m_wake.wakeAll();
    }
    // idle: the program's thread hands a script over and waits for it
    m_thread->wait();
    m_thread.reset();
    m_quit = false;
}

void ScriptRunner::await(std::atomic<bool> &flag, QWaitCondition &condition, qint64 spinNs)
{
    QElapsedTimer spin;
    spin.start();
    int rounds = 0;
    while (!flag.load(std::memory_order_acquire) && !m_quit.load(std::memory_order_acquire)) {
        if ((++rounds & 63) == 0 && spin.nsecsElapsed() > spinNs) {
            QMutexLocker lock(&m_mutex);
            while (!flag.load(std::memory_order_acquire) && !m_quit.load(std::memory_order_acquire))
                condition.wait(&m_mutex);
            return;
        }
    }
}

void ScriptRunner::beginRendering()
{
    m_rendering = true;
    m_newEngine = true;
    m_budgetLeftNs = qint64(m_limitMs) * 1000000;
}

void ScriptRunner::endRendering()
{
    m_rendering = false;
    stopThread();
}

const QList<AggregateValue> &ScriptRunner::valuesOf(QScriptEngine *engine)
{
    const auto *own = dynamic_cast<Engine *>(engine);
    return own ? own->values : noValues;
}

const QList<int> &ScriptRunner::groupRecNosOf(QScriptEngine *engine)
{
    const auto *own = dynamic_cast<Engine *>(engine);
    return own ? own->groups : noGroups;
}

bool ScriptRunner::stopIfTimeIsUp(QScriptEngine *engine)
{
    auto *own = dynamic_cast<Engine *>(engine);
    return own && own->runner->stopIfTimeIsUp();
}

bool ScriptRunner::stopIfTimeIsUp()
{
    if (!m_stopped && m_engine && m_engine->isEvaluating() && m_clock.nsecsElapsed() >= m_allowedNs) {
        m_stopped = true;
        m_engine->abortEvaluation(QScriptValue(m_stoppedText));
    }
    return m_stopped;
}

ScriptRunner::Outcome ScriptRunner::run(const QString &script, const Bindings &bindings, Scope scope,
                                        int showInGroup)
{
    const qint64 allowed = m_rendering ? m_budgetLeftNs : qint64(m_limitMs) * 1000000;
    if (allowed <= 0) {
        // The rendering's scripts have had all their time.
        Outcome outcome;
        outcome.text = m_stoppedText;
        outcome.stopped = true;
        return outcome;
    }
    if (!m_thread) {
        m_thread.reset(QThread::create([this] { serve(); }));
        // as deep as the program's own thread on Linux, whatever the
        // platform's default for a new thread: a deeply recursive script
        // ends with the engine's error, not the process
        m_thread->setStackSize(ScriptStackBytes);
        m_thread->start();
    }
    {
        QMutexLocker lock(&m_mutex);
        m_job = Job{script, bindings, scope, showInGroup, allowed, m_newEngine};
        m_hasJob.store(true, std::memory_order_release);
        m_wake.wakeAll();
    }
    m_newEngine = false;
    // Nothing of this thread runs meanwhile: no event is served here.
    await(m_hasDone, m_finished, 200000);
    const Done done = m_done;
    m_hasDone.store(false, std::memory_order_release);
    // charged to the nanosecond: a great many short scripts add up too
    if (m_rendering)
        m_budgetLeftNs = qMax<qint64>(0, m_budgetLeftNs - done.elapsedNs);
    return done.outcome;
}

void ScriptRunner::serve()
{
    // Served by the processEvents that the engine makes on this thread
    // every CheckIntervalMs of script time, and nowhere else: this thread
    // runs no event loop.
    QTimer limit;
    limit.setInterval(0);
    QObject::connect(&limit, &QTimer::timeout, [this] { stopIfTimeIsUp(); });
    limit.start();
    for (;;) {
        await(m_hasJob, m_wake, 500000);
        if (m_quit.load(std::memory_order_acquire))
            break;
        Job job;
        {
            QMutexLocker lock(&m_mutex);
            job = m_job;
            m_hasJob.store(false, std::memory_order_release);
        }
        const Done done = evaluate(job);
        QMutexLocker lock(&m_mutex);
        m_done = done;
        m_hasDone.store(true, std::memory_order_release);
        m_finished.wakeAll();
    }
    delete m_engine;
    m_engine = nullptr;
}

ScriptRunner::Done ScriptRunner::evaluate(const Job &job)
{
    if (!m_engine || job.newEngine) {
        delete m_engine;
        m_engine = new Engine(this, m_values, m_groupRecNos);
    }
    Engine *engine = m_engine;

    QScriptValue scope = engine->newObject();
    if (job.scope == Scope::Expression) {
        scope.setPrototype(engine->functions);
        scope.setProperty(QStringLiteral("showInGroup"), QScriptValue(job.showInGroup));
    } else {
        scope.setPrototype(engine->standard);
    }
    for (const Binding &binding : job.bindings) {
        bool ok = false;
        const double number = binding.number ? binding.value.toDouble(&ok) : 0;
        scope.setProperty(binding.name, ok ? QScriptValue(number) : QScriptValue(binding.value));
    }

    auto found = engine->programs.find(job.script);
    if (found == engine->programs.end()) {
        if (engine->programs.size() >= MaxPrograms)
            engine->programs.clear();
        found = engine->programs.insert(job.script, QScriptProgram(job.script, QString(), 1));
    }

    engine->setGlobalObject(scope);
    m_stopped = false;
    m_allowedNs = job.allowedNs;
    m_clock.start();
    const QScriptValue result = engine->evaluate(found.value());
    Done done;
    done.elapsedNs = m_clock.nsecsElapsed();
    engine->setGlobalObject(engine->standard);

    done.outcome.stopped = m_stopped;
    done.outcome.text = m_stopped ? m_stoppedText : result.toString();
    done.outcome.integer = m_stopped ? 0 : result.toInt32();
    if (engine->hasUncaughtException())
        engine->clearExceptions();
    return done;
}
