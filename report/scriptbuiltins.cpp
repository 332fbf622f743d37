#include "scriptbuiltins.h"

#include "reportlogging.h"

#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QScriptValueIterator>

namespace {

// Script code, evaluated once per engine: a function of a native helper
// that installs the replacements. It names no global: what it uses is taken
// while it runs, before any script, and kept in its closure, where no script
// reaches it. Its own descriptors stand on nothing (no get or set put on
// Object.prototype is read into them). The standard function it still
// calls by name (slice) is an own, fixed property of an object it made
// itself, a String object of the text; the engine's sort and replace it
// calls through apply, an own, fixed property it gave them. A callback is called plainly, or, with a thisArg,
// through its own call, which the engine does not count as its own code
// calling back (called through anything else, call is counted); where a
// script has changed call or apply, through the native invoke, which nests
// only as deep as the engine's own functions.
const char *const Builtins = R"js((function (invoke, isRegExp, hasAccessor) {
    var arrayProto = Array.prototype;
    var stringProto = String.prototype;
    var ArrayType = Array;
    var StringType = String;
    var TypeErrorType = TypeError;
    var defineProperty = Object.defineProperty;
    var nativeDefineProperty = defineProperty;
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

    own(stringProto, 'replace', function replace(searchValue, replaceValue) {
        var s = textOfThis(this);
        if (typeof replaceValue !== 'function')
            return nativeReplace.apply(s, arguments);
        // The engine's own replace finds the matches (a global expression's
        // every one, an empty match moving on by one, the expression's
        // lastIndex left as it was) and only has them noted; the script's
        // function is then called from here, for each in turn. No match
        // array of exec is ever made: once a getter or setter stands on
        // Object.prototype or Array.prototype, reading one recurses in the
        // engine until the stack is gone, while its replace works as ever.
        var found = create(null), n = 0;
        nativeReplace.apply(s, [searchValue, function () {
            found[n++] = arguments;
            return '';
        }]);
        if (n === 0)
            return s;
        var text = new StringType(s);
        defineProperty(text, 'slice', sliceSlot);
        defineProperty(text, 'toString', textOfSlot);
        defineProperty(text, 'valueOf', textOfSlot);
        var result = '', done = 0, i, a, groups, matched, at, value, args, g;
        for (i = 0; i < n; i++) {
            a = found[i];
            groups = a.length - 3;
            matched = a[0];
            at = a[groups + 1];
            if (groups === 0) {
                value = replaceValue(matched, at, s);
            } else if (groups === 1) {
                value = replaceValue(matched, a[1], at, s);
            } else {
                args = [matched];
                for (g = 1; g <= groups; g++)
                    args[g] = a[g];
                args[g] = at;
                args[g + 1] = s;
                value = replaceValue.apply === apply ? replaceValue.apply(void 0, args)
                                                     : invoke(replaceValue, void 0, args);
            }
            result += text.slice(done, at) + StringType(value);
            done = at + matched.length;
        }
        return result + text.slice(done);
    });

    // A match array of exec (or of match without the g flag) is filled in
    // by the engine when first read. Once a getter or setter has been put on
    // Object.prototype or Array.prototype (even one deleted since), filling
    // one recurses in the engine until the stack is gone, and the program
    // ends. So exec and match fill theirs before they return it, and refuse,
    // with an error, to make one once such a getter or setter has been put
    // there, or once those prototypes stand on anything else.
    var ObjectType = Object;
    var objectProto = Object.prototype;
    var ErrorType = Error;
    var getPrototypeOf = Object.getPrototypeOf;
    var nativeExec = RegExp.prototype.exec;
    var nativeMatch = stringProto.match;
    var nativeDefineProperties = Object.defineProperties;
    var nativeDefineGetter = objectProto.__defineGetter__;
    var nativeDefineSetter = objectProto.__defineSetter__;
    defineProperty(defineProperty, 'apply', slot(apply, false));
    defineProperty(nativeDefineProperties, 'apply', slot(apply, false));
    defineProperty(nativeDefineGetter, 'apply', slot(apply, false));
    defineProperty(nativeDefineSetter, 'apply', slot(apply, false));
    defineProperty(nativeExec, 'apply', slot(apply, false));
    defineProperty(nativeMatch, 'apply', slot(apply, false));
    var accessorsPut = false;
    function noteAccessors(o) {
        if (!accessorsPut && (o === objectProto || o === arrayProto) && hasAccessor(o))
            accessorsPut = true;
    }
    function matchesSafe() {
        return !accessorsPut && getPrototypeOf(arrayProto) === objectProto && getPrototypeOf(objectProto) === null;
    }
    function refused(name) {
        return new ErrorType(name + ' is not available after a getter or setter was put on Object.prototype'
                             + ' or Array.prototype');
    }

    // native called on holder with args, then target looked at: what a
    // watched function defined stays defined even where it threw half way
    function watching(native, holder, args, target) {
        try {
            return native.apply(holder, args);
        } finally {
            noteAccessors(target);
        }
    }
    own(ObjectType, 'defineProperty', function defineProperty(o, name, attributes) {
        return watching(nativeDefineProperty, ObjectType, arguments, o);
    });
    own(ObjectType, 'defineProperties', function defineProperties(o, properties) {
        return watching(nativeDefineProperties, ObjectType, arguments, o);
    });
    own(objectProto, '__defineGetter__', function __defineGetter__(name, getter) {
        return watching(nativeDefineGetter, this, arguments, this);
    });
    own(objectProto, '__defineSetter__', function __defineSetter__(name, setter) {
        return watching(nativeDefineSetter, this, arguments, this);
    });
    own(RegExp.prototype, 'exec', function exec(string) {
        if (!matchesSafe())
            throw refused('RegExp.prototype.exec');
        var m = nativeExec.apply(this, arguments);
        if (m !== null)
            void m.length;
        return m;
    });
    own(stringProto, 'match', function match(regexp) {
        // with the g flag the engine makes a plain array
        if (!matchesSafe() && !(isRegExp(regexp) && regexp.global))
            throw refused('String.prototype.match');
        var m = nativeMatch.apply(this, arguments);
        if (m !== null)
            void m.length;
        return m;
    });
})
)js";

// isRegExp(value): whether value is a regular expression object.
QScriptValue isRegExp(QScriptContext *context, QScriptEngine *)
{
    return QScriptValue(context->argument(0).isRegExp());
}

// hasAccessor(object): whether any own property of object, enumerable or
// not, has a getter or a setter.
QScriptValue hasAccessor(QScriptContext *context, QScriptEngine *)
{
    QScriptValueIterator it(context->argument(0));
    while (it.hasNext()) {
        it.next();
        if (it.flags() & (QScriptValue::PropertyGetter | QScriptValue::PropertySetter))
            return QScriptValue(true);
    }
    return QScriptValue(false);
}

// invoke(f, thisValue, args): f called with thisValue and the array args;
// what it throws goes on to the caller.
QScriptValue invoke(QScriptContext *context, QScriptEngine *engine)
{
    const QScriptValue result = context->argument(0).call(context->argument(1), context->argument(2));
    if (engine->hasUncaughtException())
        return context->throwValue(result);
    return result;
}

} // namespace

bool installScriptBuiltins(QScriptEngine *engine)
{
    QScriptValue install = engine->evaluate(QString::fromLatin1(Builtins));
    if (!engine->hasUncaughtException())
        install.call(QScriptValue(), QScriptValueList{engine->newFunction(invoke), engine->newFunction(isRegExp),
                                                     engine->newFunction(hasAccessor)});
    if (engine->hasUncaughtException()) {
        qCWarning(lcReport) << "Report scripts keep the engine's own callback functions:"
                            << engine->uncaughtException().toString();
        engine->clearExceptions();
        return false;
    }
    return true;
}
