#ifndef SCRIPTRUNNER_H
#define SCRIPTRUNNER_H

#include "reportcommon.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class AggregateIndex;
class QScriptEngine;
class QThread;

// Runs the scripts of one report object under a time limit, and lets no
// event of the program be handled meanwhile.
//
// What it relies on of the script engine (QScriptEngine, as documented):
// - abortEvaluation, like every function of the class, is reentrant, not
//   thread-safe: a script is stopped from the thread that evaluates it,
//   never from a watchdog thread;
// - abortEvaluation stops an evaluate() under way, and nothing else: script
//   code that C++ runs outside evaluate() (a toString or valueOf called by
//   QScriptValue::toString, a setter run by QScriptValue::setProperty) cannot
//   be stopped;
// - with a processEventsInterval set, the engine calls
//   QCoreApplication::processEvents every interval of script time, inside
//   any script code, a loop that calls nothing ("while (true) {}", where no
//   engine agent is ever called) included: the one hook there is;
// - processEvents serves the events of the calling thread only.
// So the engine lives on a thread of its own, where nothing but its limit
// timer is ever there to serve: the timer, served by the engine's own
// processEvents, calls abortEvaluation once the time is up. Every piece of
// script code of a run, the script's own and whatever its value runs when it
// is read as a text or a number, runs inside evaluate() on that thread.
//
// The program's thread waits, handling nothing, until the script has ended
// or been stopped, and at most the time left plus a small margin: no queued
// call, timer, serial read, paint or click of the program runs inside a
// script, and the program's timers keep their schedule (one that fell due
// runs once, when the program is back in its event loop). The engine looks
// at its clock only between steps of script code: a native call (a regular
// expression that backtracks, a replace over megabytes) runs to its end
// first. A script still running when the program stops waiting is left to
// its thread, which ends it at its next step and then lets its engine go;
// that engine is never used again and no longer reads the report's values.
//
// A script's running time is charged to one budget per rendering or
// template load: the scripts of both passes of one rendering together run
// at most the limit, and so do those a load runs (a chart's graph values).
// Elsewhere every script has the whole limit of its own. A script that a
// script thread still held by an earlier script keeps from starting is
// refused, not run; it runs as usual once those threads have ended.
//
// What a script hands back is a text of bounded length: a short script can
// build tens of millions of characters in no time, which the report would
// then lay out for many seconds and gigabytes.
//
// One engine per rendering or load: each starts with a new engine. Each
// script runs with a global object of its own, whose prototype holds the
// standard objects (and, for an expression, the report functions), so that
// nothing one script declares or assigns reaches another. (A script that
// changes a standard object itself, Math.floor = ..., or the objects its
// global object stands on, __proto__.x = ..., changes them for the later
// scripts of the same engine: the same rendering's or load's.)
//
// The engine lets script code call back into itself through its own code
// 256 levels deep on the application's main thread and 32 levels on any
// other thread, whatever the thread's stack, while plain recursion of script
// functions, call and apply included, goes as deep on every thread. So each
// engine gets, as it is made, the functions that take a callback (forEach,
// map, filter, some, every, reduce, reduceRight, sort with a comparator,
// replace with a function) written in script code (scriptbuiltins.h): their
// callbacks nest as deep on the script thread as on the main thread, and
// deeper. What is still the engine's own code calling back (a getter or
// setter, a toString or valueOf run by a conversion, JSON's reviver and
// replacer) goes 32 levels deep on the script thread; deeper, the script
// fails with a "RangeError".
class ScriptRunner
{
public:
    // A data value bound in the script's scope under a name.
    struct Binding
    {
        QString name;
        QString value;
        bool number; // a plain decimal number, bound as a number
    };
    using Bindings = QList<Binding>;

    // An expression sees the report functions "Sum", "NumberToWords",
    // "Frac" and the band's "showInGroup"; a condition sees none of them.
    enum class Scope { Expression, Condition };
    // What the caller reads of the script's value: its text or its integer.
    // Only that conversion is made (it may run script code of its own).
    enum class Result { Text, Integer };

    struct Outcome
    {
        QString text;
        qint32 integer = 0;
        bool stopped = false; // stopped by the limit, or refused
        // Not run: no time left, or too many script threads still held by
        // earlier scripts. Such a script did nothing wrong.
        bool refused = false;
    };

    // values and groupRecNos are those of the report object whose scripts
    // this runs: what Sum reads. They are read only while a script runs,
    // while the report object's thread waits, and never by a script the
    // program no longer waits for. A script's text longer than maxTextLength
    // is handed back cut to that length.
    ScriptRunner(const QList<AggregateValue> &values, const QList<int> &groupRecNos, int limitMs,
                 const QString &stoppedText, int maxTextLength);
    ~ScriptRunner();

    // A rendering or a template load begins: a new engine for its scripts,
    // and the whole limit as the budget of all of them. endBudget goes back
    // to one limit per script and lets the script thread and its engine go:
    // a report object that has rendered holds neither (a window may keep one
    // for each print).
    void beginBudget();
    void endBudget();

    Outcome run(const QString &script, const Bindings &bindings, Scope scope, int showInGroup, Result result);

    // For a report function, on the script thread: calls read with the
    // aggregate values, group records and index of the report whose script
    // calls it, and with what tells it that its script's time is up (asked
    // now and then by a long read, which then gives up and returns false).
    // Returns true when read ran to its end. False, without calling it, for
    // an engine of no runner or a script the program no longer waits for;
    // false, with the script stopped, when read gave up.
    using ListsReader = std::function<bool(const QList<AggregateValue> &values, const QList<int> &groupRecNos,
                                           AggregateIndex &index, const std::function<bool()> &timeIsUp)>;
    static bool readLists(QScriptEngine *engine, const ListsReader &read);
    // For a report function, called on the script thread as it begins: stops
    // the script (true) when its time is up. The engine looks at its clock
    // only every so many turns of a loop, once it has timed a thousand of
    // them: a loop whose every turn makes a long call would otherwise run
    // for a thousand such calls past the limit.
    static bool stopIfTimeIsUp(QScriptEngine *engine);

private:
    struct Job
    {
        QString script;
        Bindings bindings;
        Scope scope = Scope::Expression;
        Result result = Result::Text;
        int showInGroup = 0;
        qint64 allowedNs = 0;
        bool newEngine = false;
    };
    struct Done
    {
        Outcome outcome;
        qint64 elapsedNs = 0;
    };
    class Channel;
    class Engine;

    void stopThread(); // ends the script thread, which deletes its engine
    // Hands the script thread, told that nobody waits for it any more, to the
    // threads left to end on their own.
    void abandonThread();
    Outcome stoppedOutcome() const;
    Outcome refusedOutcome() const;

    const QList<AggregateValue> &m_values;
    const QList<int> &m_groupRecNos;
    const int m_limitMs;
    const QString m_stoppedText;
    const int m_maxTextLength;

    bool m_shared = false; // one budget for the scripts under way
    bool m_newEngine = false;
    qint64 m_budgetLeftNs = 0;

    // The script thread and what it shares with this side; the thread keeps
    // the channel as long as it runs.
    std::unique_ptr<QThread> m_thread;
    std::shared_ptr<Channel> m_channel;
};

#endif // SCRIPTRUNNER_H
