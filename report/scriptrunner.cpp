#include "scriptrunner.h"

#include "reportengine.h"

#include <QDebug>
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

const QList<AggregateValue> noValues;
const QList<int> noGroups;

} // namespace

// The script engine of one rendering, with the lists its Sum reads and the
// global objects its scopes stand on.
class ScriptRunner::Engine : public QScriptEngine
{
public:
    Engine(const QList<AggregateValue> &values, const QList<int> &groups)
        : values(values)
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
    if (!m_thread)
        return;
    {
        QMutexLocker lock(&m_mutex);
        m_quit = true;
        m_wake.wakeAll();
    }
    m_thread->wait();
}

void ScriptRunner::beginRendering()
{
    m_rendering = true;
    m_newEngine = true;
    m_budgetLeft = m_limitMs;
}

void ScriptRunner::endRendering()
{
    m_rendering = false;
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

ScriptRunner::Outcome ScriptRunner::run(const QString &script, const Bindings &bindings, Scope scope,
                                        int showInGroup)
{
    const qint64 allowed = m_rendering ? m_budgetLeft : m_limitMs;
    if (allowed <= 0) {
        // The rendering's scripts have had all their time.
        Outcome outcome;
        outcome.text = m_stoppedText;
        outcome.stopped = true;
        return outcome;
    }
    if (!m_thread) {
        m_thread.reset(QThread::create([this] { serve(); }));
        m_thread->start();
    }
    QMutexLocker lock(&m_mutex);
    m_job = Job{script, bindings, scope, showInGroup, allowed, m_newEngine};
    m_newEngine = false;
    m_hasJob = true;
    m_wake.wakeAll();
    // Nothing of this thread runs meanwhile: no event is served here.
    while (!m_hasDone)
        m_finished.wait(&m_mutex);
    m_hasDone = false;
    if (m_rendering)
        m_budgetLeft = qMax<qint64>(0, m_budgetLeft - m_done.elapsedMs);
    return m_done.outcome;
}

void ScriptRunner::serve()
{
    Engine *engine = nullptr;
    QElapsedTimer clock;
    QMutexLocker lock(&m_mutex);
    for (;;) {
        while (!m_hasJob && !m_quit)
            m_wake.wait(&m_mutex);
        if (m_quit)
            break;
        m_hasJob = false;
        const Job job = m_job;
        lock.unlock();
        const Done done = evaluate(engine, job, clock);
        lock.relock();
        m_done = done;
        m_hasDone = true;
        m_finished.wakeAll();
    }
    lock.unlock();
    delete engine;
}

ScriptRunner::Done ScriptRunner::evaluate(Engine *&engine, const Job &job, QElapsedTimer &clock)
{
    if (!engine || job.newEngine) {
        delete engine;
        engine = new Engine(m_values, m_groupRecNos);
    }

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

    // Served by the processEvents that the engine makes on this thread
    // every CheckIntervalMs of script time, and nowhere else: this thread
    // runs no event loop.
    bool stopped = false;
    QTimer limit;
    limit.setInterval(0);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        if (!stopped && clock.elapsed() >= job.allowedMs) {
            stopped = true;
            engine->abortEvaluation(QScriptValue(m_stoppedText));
        }
    });
    engine->setGlobalObject(scope);
    clock.start();
    limit.start();
    const QScriptValue result = engine->evaluate(found.value());
    limit.stop();
    Done done;
    done.elapsedMs = clock.elapsed();
    engine->setGlobalObject(engine->standard);

    done.outcome.stopped = stopped;
    done.outcome.text = stopped ? m_stoppedText : result.toString();
    done.outcome.integer = stopped ? 0 : result.toInt32();
    if (engine->hasUncaughtException())
        engine->clearExceptions();
    return done;
}
