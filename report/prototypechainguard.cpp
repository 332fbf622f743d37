/*
 * Keeps Array.prototype standing on Object.prototype and Object.prototype standing on null. As an
 * engine agent it checks and repairs the chain whenever the engine is about to enter one of its
 * native functions, and then throws a TypeError into the running script. putChainBack does the
 * same check and repair on demand but throws nothing. Both paths share one check and one repair,
 * and the repair logs a warning. mayChangeChain screens script text so that the agent is installed
 * only where it is needed.
 */
#include "prototypechainguard.h"

#include "reportlogging.h"

#include <QRegularExpression>
#include <QScriptContext>
#include <QScriptEngine>

namespace {

bool standAsMade(const QScriptValue &array, const QScriptValue &object)
{
    // strictlyEquals compares object identity, so an object that merely looks like
    // Object.prototype fails the check.
    return array.prototype().strictlyEquals(object) && object.prototype().isNull();
}

void standAsMadeAgain(QScriptEngine *engine, QScriptValue array, QScriptValue object)
{
    array.setPrototype(object);
    object.setPrototype(engine->nullValue());
    qCWarning(lcReport) << "Report script made Array.prototype or Object.prototype stand on another object:"
                           " put back";
}

} // namespace

PrototypeChainGuard::PrototypeChainGuard(QScriptEngine *engine, const QScriptValue &arrayPrototype,
                                         const QScriptValue &objectPrototype)
    : QScriptEngineAgent(engine)
    , m_arrayPrototype(arrayPrototype)
    , m_objectPrototype(objectPrototype)
{
}

void PrototypeChainGuard::functionEntry(qint64 scriptId)
{
    // script functions make no match array of their own: only the engine's
    // (scriptId -1) need the chain as it was made
    if (scriptId != -1 || standAsMade(m_arrayPrototype, m_objectPrototype))
        return;
    // The chain is repaired before the native function runs, and the error then reaches the script
    // that called it.
    standAsMadeAgain(engine(), m_arrayPrototype, m_objectPrototype);
    engine()->currentContext()->throwError(
        QScriptContext::TypeError,
        QStringLiteral("Array.prototype and Object.prototype stand on nothing else in a report"));
}

bool PrototypeChainGuard::putChainBack(QScriptEngine *engine, QScriptValue arrayPrototype,
                                       QScriptValue objectPrototype)
{
    if (standAsMade(arrayPrototype, objectPrototype))
        return false;
    standAsMadeAgain(engine, arrayPrototype, objectPrototype);
    return true;
}

bool PrototypeChainGuard::mayChangeChain(const QString &script)
{
    static const QRegularExpression risky(QStringLiteral(
        R"(\[|__proto__|\\u|\beval\b|\bFunction\b|constructor|getOwnPropertyDescriptor|__lookup[GS]etter__)"));
    return risky.match(script).hasMatch();
}
