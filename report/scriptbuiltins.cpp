/*
 * Installs into a QScriptEngine replacements, written in script code, for the array iteration
 * functions, for sort with a comparator, for replace with a function and for the
 * property-definition functions. The Builtins text evaluates to one function of two native
 * helpers. That function captures the standard objects and functions in its closure and redefines
 * prototype properties through descriptors built on null-prototype objects. invoke lets a
 * replacement call a callback once a script has changed call or apply, and isRegExp tells a
 * regular expression apart by the engine's own type test. installScriptBuiltins evaluates the
 * text, calls the result with both helpers, and reports whether the engine threw at either step.
 */
#include "scriptbuiltins.h"

#include "reportlogging.h"

#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>

namespace {

// Script code, evaluated once per engine: a function of two native helpers
// that installs the replacements. It names no global: what it uses is taken
// while it runs, before any script, and kept in its closure, where no script
// reaches it. Its own descriptors stand on nothing (no get or set put on
// Object.prototype is read into them). The standard functions it still
// calls by name (exec, slice, indexOf) are own, fixed properties of objects
// it made itself: a private copy of the regular expression, a String object
// of the text; the engine's sort, replace, exec, match and define functions
// it calls through apply, an own, fixed property it gave them. A callback is
// called plainly, or, with a thisArg, through its own call, which the engine
// does not count as its own code calling back (called through anything
// else, call is counted); where a script has changed call or apply, through
// the native invoke, which nests only as deep as the engine's own functions.
const char *const Builtins = R"js((function (invoke, isRegExp) {
    var arrayProto = Array.prototype;
    var stringProto = String.prototype;
    var ArrayType = Array;
    var StringType = String;
    var TypeErrorType = TypeError;
    var defineProperty = Object.defineProperty;
    var nativeDefineProperty = defineProperty;
    var nativeDefineProperties = Object.defineProperties;
    var call = Function.prototype.call;
    var apply = Function.prototype.apply;
    var nativeSort = arrayProto.sort;
    var nativeReplace = stringProto.replace;
    var slice = stringProto.slice;
    var textOf = stringProto.toString;
    var create = Object.create;

    // A property descriptor standing on nothing: no get or set a script puts
    // on Object.prototype is read into it.
    function slot(value, changeable) {
        var d = create(null);
        d.value = value;
        d.writable = changeable;
        d.enumerable = false;
        d.configurable = changeable;
        return d;
    }
    var sliceSlot = slot(slice, false), textOfSlot = slot(textOf, false);
    function own(proto, name, f) {
        defineProperty(proto, name, slot(f, true));
    }
    // the engine's own error for a callback that is no function
    function notCallable() {
        return new TypeErrorType('Type error');
    }

    // The engine's own sort and replace, which no script reaches once they
    // are replaced, called through an apply of their own.
    defineProperty(nativeSort, 'apply', slot(apply, false));
    defineProperty(nativeReplace, 'apply', slot(apply, false));
    defineProperty(nativeDefineProperty, 'apply', slot(apply, false));
    defineProperty(nativeDefineProperties, 'apply', slot(apply, false));

    // The text replace works on: a string, boxed as the this of a script
    // function, is taken back as the engine's replace takes it, even where a
    // script has changed String.prototype.toString.
    function textOfThis(o) {
        if (stringProto.toString === textOf)
            return StringType(o);
        try {
            return invoke(textOf, o, []);
        } catch (e) {
            return StringType(o);
        }
    }

    // f called with this t and three arguments (a callback with a thisArg)
    function call3(f, t, a, b, c) {
        return f.call === call ? f.call(t, a, b, c) : invoke(f, t, [a, b, c]);
    }

    own(arrayProto, 'forEach', function forEach(callbackfn) {
        var o = this, len = o.length >>> 0, t = arguments[1];
        if (typeof callbackfn !== 'function')
            throw notCallable();
        for (var k = 0; k < len; k++) {
            if (k in o) {
                if (t === void 0)
                    callbackfn(o[k], k, o);
                else
                    call3(callbackfn, t, o[k], k, o);
            }
        }
    });

    own(arrayProto, 'map', function map(callbackfn) {
        var o = this, len = o.length >>> 0, t = arguments[1];
        if (typeof callbackfn !== 'function')
            throw notCallable();
        var a = new ArrayType(len);
        for (var k = 0; k < len; k++) {
            if (k in o)
                a[k] = t === void 0 ? callbackfn(o[k], k, o) : call3(callbackfn, t, o[k], k, o);
        }
        return a;
    });

    own(arrayProto, 'filter', function filter(callbackfn) {
        var o = this, len = o.length >>> 0, t = arguments[1];
        if (typeof callbackfn !== 'function')
            throw notCallable();
        var a = [], n = 0;
        for (var k = 0; k < len; k++) {
            if (k in o) {
                var v = o[k];
                if (t === void 0 ? callbackfn(v, k, o) : call3(callbackfn, t, v, k, o))
                    a[n++] = v;
            }
        }
        return a;
    });

    own(arrayProto, 'some', function some(callbackfn) {
        var o = this, len = o.length >>> 0, t = arguments[1];
        if (typeof callbackfn !== 'function')
            throw notCallable();
        for (var k = 0; k < len; k++) {
            if (k in o && (t === void 0 ? callbackfn(o[k], k, o) : call3(callbackfn, t, o[k], k, o)))
                return true;
        }
        return false;
    });

    own(arrayProto, 'every', function every(callbackfn) {
        var o = this, len = o.length >>> 0, t = arguments[1];
        if (typeof callbackfn !== 'function')
            throw notCallable();
        for (var k = 0; k < len; k++) {
            if (k in o && !(t === void 0 ? callbackfn(o[k], k, o) : call3(callbackfn, t, o[k], k, o)))
                return false;
        }
        return true;
    });

    own(arrayProto, 'reduce', function reduce(callbackfn) {
        var o = this, len = o.length >>> 0, k = 0, acc;
        if (typeof callbackfn !== 'function')
            throw notCallable();
        if (arguments.length > 1) {
            acc = arguments[1];
        } else {
            while (k < len && !(k in o))
                k++;
            if (k >= len)
                throw notCallable();
            acc = o[k++];
        }
        for (; k < len; k++) {
            if (k in o)
                acc = callbackfn(acc, o[k], k, o);
        }
        return acc;
    });

    own(arrayProto, 'reduceRight', function reduceRight(callbackfn) {
        var o = this, len = o.length >>> 0, k = len - 1, acc;
        if (typeof callbackfn !== 'function')
            throw notCallable();
        if (arguments.length > 1) {
            acc = arguments[1];
        } else {
            while (k >= 0 && !(k in o))
                k--;
            if (k < 0)
                throw notCallable();
            acc = o[k--];
        }
        for (; k >= 0; k--) {
            if (k in o)
                acc = callbackfn(acc, o[k], k, o);
        }
        return acc;
    });

    own(arrayProto, 'sort', function sort(comparefn) {
        if (typeof comparefn !== 'function')
            return nativeSort.apply(this, arguments);
        var o = this, len = o.length >>> 0, values = [], n = 0, undefs = 0, i, v;
        for (i = 0; i < len; i++) {
            if (i in o) {
                v = o[i];
                if (v === void 0)
                    undefs++;
                else
                    values[n++] = v;
            }
        }
        // Bottom-up merge sort: stable, n log n calls of the comparator,
        // which gets no undefined value; then the undefined values, then
        // the holes.
        var from = values, to = new ArrayType(n);
        for (var width = 1; width < n; width *= 2) {
            for (var lo = 0; lo < n; lo += 2 * width) {
                var mid = lo + width < n ? lo + width : n;
                var hi = lo + 2 * width < n ? lo + 2 * width : n;
                var l = lo, r = mid, out = lo;
                while (l < mid && r < hi) {
                    if (+comparefn(from[l], from[r]) > 0)
                        to[out++] = from[r++];
                    else
                        to[out++] = from[l++];
                }
                while (l < mid)
                    to[out++] = from[l++];
                while (r < hi)
                    to[out++] = from[r++];
            }
            var swap = from;
            from = to;
            to = swap;
        }
        for (i = 0; i < n; i++)
            o[i] = from[i];
        for (; i < n + undefs; i++)
            o[i] = void 0;
        for (; i < len; i++) {
            if (i in o)
                delete o[i];
        }
        return o;
    });

    // The engine can no longer read an array it made of a match (exec's,
    // match's without the g flag, a regular expression's called as a
    // function) once a getter or setter has ever been put on an object such
    // an array stands on: filling it in, which it does when the array is
    // first read, recurses until the stack is gone and the program ends.
    // So no getter or setter is put there: Object.defineProperty,
    // Object.defineProperties, __defineGetter__ and __defineSetter__ refuse
    // to, with an error, on Array.prototype and every object it stands on.
    // What a script cannot be kept from is making Array.prototype or
    // Object.prototype stand on another object (__proto__ is the engine's
    // own); once they do, exec, match without the g flag and replace with a
    // function refuse to make a match array, with an error.
    var ObjectType = Object;
    var objectProto = Object.prototype;
    var ErrorType = Error;
    var RegExpType = RegExp;
    var getPrototypeOf = Object.getPrototypeOf;
    var keysOf = Object.keys;
    var nativeExec = RegExp.prototype.exec;
    var nativeMatch = stringProto.match;
    var nativeDefineGetter = objectProto.__defineGetter__;
    var nativeDefineSetter = objectProto.__defineSetter__;
    var indexOf = stringProto.indexOf;
    var indexOfSlot = slot(indexOf, false), execSlot = slot(nativeExec, false);
    defineProperty(nativeDefineGetter, 'apply', slot(apply, false));
    defineProperty(nativeDefineSetter, 'apply', slot(apply, false));
    defineProperty(nativeExec, 'apply', slot(apply, false));
    defineProperty(nativeMatch, 'apply', slot(apply, false));

    function chainAsMade() {
        return getPrototypeOf(arrayProto) === objectProto && getPrototypeOf(objectProto) === null;
    }
    // the name of o when a match array stands on it, else the empty text
    function holderName(o) {
        if (o === arrayProto)
            return 'Array.prototype';
        if (o === objectProto)
            return 'Object.prototype';
        // the engine refuses a cycle of prototypes: this chain ends
        for (var p = getPrototypeOf(arrayProto); p !== null; p = getPrototypeOf(p)) {
            if (p === o)
                return 'an object Array.prototype stands on';
        }
        return '';
    }
    function accessorRefused(name) {
        return new TypeErrorType(name + ' takes no getter or setter in a report');
    }
    function matchRefused(name) {
        return new ErrorType(name + ' is not available once Array.prototype or Object.prototype stands on'
                             + ' another object');
    }
    // A descriptor for a holder of match arrays, read once, in the order
    // the engine reads one: the engine is handed this copy, which holds no
    // getter or setter, whatever the script's object does while it is read.
    function plainDescriptor(name, attributes) {
        if (attributes === null || (typeof attributes !== 'object' && typeof attributes !== 'function'))
            return attributes;
        var d = create(null);
        if ('enumerable' in attributes)
            d.enumerable = attributes.enumerable;
        if ('configurable' in attributes)
            d.configurable = attributes.configurable;
        if ('value' in attributes)
            d.value = attributes.value;
        if ('writable' in attributes)
            d.writable = attributes.writable;
        if ('get' in attributes || 'set' in attributes)
            throw accessorRefused(name);
        return d;
    }
    own(ObjectType, 'defineProperty', function defineProperty(o, name, attributes) {
        var holder = holderName(o);
        if (!holder)
            return nativeDefineProperty.apply(ObjectType, arguments);
        var key = StringType(name);
        return nativeDefineProperty(o, key, plainDescriptor(holder, attributes));
    });
    own(ObjectType, 'defineProperties', function defineProperties(o, properties) {
        var holder = holderName(o);
        if (!holder)
            return nativeDefineProperties.apply(ObjectType, arguments);
        // every descriptor read and checked before any is defined
        var names = keysOf(properties), plain = [], i;
        for (i = 0; i < names.length; i++)
            plain[i] = plainDescriptor(holder, properties[names[i]]);
        for (i = 0; i < names.length; i++)
            nativeDefineProperty(o, names[i], plain[i]);
        return o;
    });
    own(objectProto, '__defineGetter__', function __defineGetter__(name, getter) {
        var holder = holderName(this);
        if (holder)
            throw accessorRefused(holder);
        return nativeDefineGetter.apply(this, arguments);
    });
    own(objectProto, '__defineSetter__', function __defineSetter__(name, setter) {
        var holder = holderName(this);
        if (holder)
            throw accessorRefused(holder);
        return nativeDefineSetter.apply(this, arguments);
    });
    // exec and match fill their array in before handing it back: one made
    // before Array.prototype is moved stays readable after.
    own(RegExp.prototype, 'exec', function exec(string) {
        if (!chainAsMade())
            throw matchRefused('RegExp.prototype.exec');
        var m = nativeExec.apply(this, arguments);
        if (m !== null)
            void m.length;
        return m;
    });
    own(stringProto, 'match', function match(regexp) {
        // with the g flag the engine makes a plain array
        if (!chainAsMade() && !(isRegExp(regexp) && regexp.global))
            throw matchRefused('String.prototype.match');
        var m = nativeMatch.apply(this, arguments);
        if (m !== null)
            void m.length;
        return m;
    });

    own(stringProto, 'replace', function replace(searchValue, replaceValue) {
        var s = textOfThis(this);
        if (typeof replaceValue !== 'function')
            return nativeReplace.apply(s, arguments);
        var text = new StringType(s);
        defineProperty(text, 'slice', sliceSlot);
        defineProperty(text, 'indexOf', indexOfSlot);
        defineProperty(text, 'toString', textOfSlot);
        defineProperty(text, 'valueOf', textOfSlot);
        if (!isRegExp(searchValue)) {
            var search = StringType(searchValue);
            var found = text.indexOf(search);
            if (found < 0)
                return s;
            return text.slice(0, found) + StringType(replaceValue(search, found, s))
                   + text.slice(found + search.length);
        }
        // A copy of the expression finds one match at a time, just before
        // the function is called for it, which so sees RegExp.$1, lastMatch
        // and the like of its own match; the script's expression keeps its
        // lastIndex, as with the engine's replace, and no exec of the
        // script's is called. An empty match moves on by one.
        var global = searchValue.global;
        var rx = new RegExpType(searchValue.source, (global ? 'g' : '') + (searchValue.ignoreCase ? 'i' : '')
                                + (searchValue.multiline ? 'm' : ''));
        defineProperty(rx, 'exec', execSlot);
        // what each match reads, as local names: quicker than the closure's
        var protoOf = getPrototypeOf, arrays = arrayProto, objects = objectProto, toText = StringType;
        var result = '', done = 0, m, at, matched, value, groups, args, g;
        for (;;) {
            // the function may have moved Array.prototype meanwhile
            if (protoOf(arrays) !== objects || protoOf(objects) !== null)
                throw matchRefused('String.prototype.replace');
            m = rx.exec(s);
            if (m === null)
                break;
            matched = m[0];
            at = m.index;
            groups = m.length - 1;
            if (groups === 0) {
                value = replaceValue(matched, at, s);
            } else if (groups === 1) {
                value = replaceValue(matched, m[1], at, s);
            } else if (groups === 2) {
                value = replaceValue(matched, m[1], m[2], at, s);
            } else if (groups === 3) {
                value = replaceValue(matched, m[1], m[2], m[3], at, s);
            } else {
                args = [matched];
                for (g = 1; g <= groups; g++)
                    args[g] = m[g];
                args[g] = at;
                args[g + 1] = s;
                value = replaceValue.apply === apply ? replaceValue.apply(void 0, args)
                                                     : invoke(replaceValue, void 0, args);
            }
            result += text.slice(done, at) + toText(value);
            done = at + matched.length;
            if (!global)
                break;
            if (!matched.length)
                rx.lastIndex = at + 1;
        }
        return result + text.slice(done);
    });
})
)js";

// isRegExp(value): whether value is a regular expression object.
QScriptValue isRegExp(QScriptContext *context, QScriptEngine *)
{
    // The answer comes from the value's own type, not from any property a script can set. So a
    // plain object with source or global properties is no regular expression here, and replace
    // takes its string path. For example, replace('a.b', fn) searches for the literal text a.b.
    // With no argument, argument(0) is undefined and the answer is false.
    return QScriptValue(context->argument(0).isRegExp());
}

// invoke(f, thisValue, args): f called with thisValue and the array args;
// what it throws goes on to the caller.
QScriptValue invoke(QScriptContext *context, QScriptEngine *engine)
{
    // The three arguments are the callee, its this, and an array whose elements become the
    // callee's arguments. For example, call3(f, t, 1, 0, arr) with a changed f.call arrives here
    // as invoke(f, t, [1, 0, arr]), and f runs with this t and the three arguments 1, 0 and arr.
    // Each caller in Builtins passes an array literal it built itself, and a callee it has already
    // checked with typeof or taken from the standard functions.
    const QScriptValue result = context->argument(0).call(context->argument(1), context->argument(2));
    // When the callee throws, call hands back the thrown value as result and the engine holds an
    // uncaught exception. Rethrowing result through the context is what makes it an exception in
    // the calling script code, for instance the try in textOfThis, rather than an ordinary return
    // value.
    if (engine->hasUncaughtException())
        return context->throwValue(result);
    // On a normal return the callee's value goes back to the script caller unchanged: call3
    // returns it to forEach, map, filter, some or every, and replace turns it into text with
    // String.
    return result;
}

} // namespace

// Returns true only when both the evaluation of Builtins and the installing call ended without an
// uncaught exception. The caller shown, ScriptRunner::Engine's constructor, ignores the result and
// goes on to build its scopes either way.
bool installScriptBuiltins(QScriptEngine *engine)
{
    // The text is a parenthesised function expression, so evaluating it yields the function value
    // without running its body. It is evaluated in the engine's global scope, so the closure later
    // captures the Array, String, Object and RegExp of the global object in place now. Latin-1 is
    // enough because the text holds no other characters.
    QScriptValue install = engine->evaluate(QString::fromLatin1(Builtins));
    // When evaluation threw, install holds no function and the call is skipped; the exception is
    // reported below. The helpers are passed in the order the script function declares its
    // parameters, invoke first and isRegExp second. Swapped, every callback call through invoke
    // and every regular-expression test would go to the wrong native function. The invalid
    // QScriptValue is passed as the call's this, which the script body never reads.
    if (!engine->hasUncaughtException())
        install.call(QScriptValue(), QScriptValueList{engine->newFunction(invoke), engine->newFunction(isRegExp)});
    // One check covers both steps, since an exception thrown by evaluate or by the installing call
    // leaves the engine in the same state of holding an uncaught exception.
    if (engine->hasUncaughtException()) {
        // The warning carries the exception's own text, read with toString, so that the log shows
        // what the engine refused.
        qCWarning(lcReport) << "Report scripts keep the engine's own callback functions:"
                            << engine->uncaughtException().toString();
        // Clearing the exception here means the next evaluate on this engine does not start with
        // one still pending. The Engine constructor goes straight on to read the global object and
        // set up its scopes and programs on the same engine.
        engine->clearExceptions();
        // False tells the caller that the engine's scripts run with the engine's own callback
        // functions.
        return false;
    }
    // Reached only when both evaluation and installation completed without an exception.
    return true;
}
