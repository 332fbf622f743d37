#ifndef PROTOTYPECHAINGUARD_H
#define PROTOTYPECHAINGUARD_H

#include <QScriptEngineAgent>
#include <QScriptValue>

class QString;

// Keeps Array.prototype standing on Object.prototype, and Object.prototype
// on nothing, whenever a function of the engine's own that is called as
// such is about to run.
//
// Why: the engine can no longer read an array it makes of a match (exec's,
// match's, a regular expression's called as a function) once an object such
// an array stands on holds a getter or setter: filling the array in recurses
// until the stack is gone and the program ends. The report's own functions
// refuse to put one on those two prototypes, and its exec and match refuse
// to run on a changed chain, but a script can still make the prototypes
// stand on an object that holds one (__proto__ is the engine's own, and an
// object written with "get" in it holds a getter without any function being
// called), then call a regular expression, which no script function can
// stand in for. The engine tells an agent of such a call before it runs:
// the chain is put back there and the script gets an error.
//
// An agent slows script code (every call of a script function is reported
// to it): set one only on an engine whose scripts could change the chain,
// as mayChangeChain() tells from their text, or did (chainAsMade()).
class PrototypeChainGuard : public QScriptEngineAgent
{
public:
    // The engine owns the agent once set with setAgent(). The prototypes
    // are the engine's own, taken before any script ran (a script can
    // change what the global names Array and Object stand for).
    PrototypeChainGuard(QScriptEngine *engine, const QScriptValue &arrayPrototype,
                        const QScriptValue &objectPrototype);

    void functionEntry(qint64 scriptId) override;

    // Puts the two prototypes back where the engine made them; false if
    // they stood there.
    static bool putChainBack(QScriptEngine *engine, QScriptValue arrayPrototype, QScriptValue objectPrototype);

    // Whether script could change what a prototype stands on: by naming
    // __proto__, by a property name it computes (a subscript), by writing a
    // name through an escape, or by making code from a text, which is not
    // seen here (eval, Function, a function's constructor, a property read
    // through its descriptor). Scripts of reports seldom do any of these;
    // one that does merely runs with the guard.
    static bool mayChangeChain(const QString &script);

private:
    QScriptValue m_arrayPrototype;
    QScriptValue m_objectPrototype;
};

#endif // PROTOTYPECHAINGUARD_H
