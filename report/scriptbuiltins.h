#ifndef SCRIPTBUILTINS_H
#define SCRIPTBUILTINS_H

class QScriptEngine;

// Replaces, in engine, the standard functions that call back into script
// code (Array.prototype forEach, map, filter, some, every, reduce,
// reduceRight, sort with a comparator, String.prototype.replace with a
// function) with equivalents written in script code, as the standard
// describes them: holes skipped, thisArg, a TypeError for a callback that is
// no function or a reduce of nothing; sort stable, undefined values last,
// holes after them; replace calling the function with the match, its groups,
// its offset and the string, for each match of a global expression (an
// empty match moves one on) or the first one, the expression's lastIndex
// left as it was: each match is found just before the function is called
// for it, so that RegExp.$1 ... $9, lastMatch, leftContext, rightContext,
// lastParen and input hold that match while it runs. With no comparator, or
// a replacement that is no function, the engine's own sort and replace run
// as before.
//
// Also replaced: Object.defineProperty, Object.defineProperties,
// __defineGetter__ and __defineSetter__, which refuse, with a TypeError, to
// put a getter or setter on Array.prototype, Object.prototype or any object
// Array.prototype stands on. Once one has been put there (even one deleted
// since), the engine can no longer read an array it makes of a match (exec's,
// match's without the g flag, a regular expression's called as a function):
// it recurses until the stack is gone. What cannot be refused here is a
// script making those prototypes stand on another object (__proto__ is the
// engine's own); once they do, exec, match without the g flag and replace
// with a function refuse with an error, and exec and match hand back their
// match array already read; and PrototypeChainGuard, which the script runner
// sets on an engine whose scripts could do so, puts the chain back with an
// error before a regular expression called as a function runs.
//
// Why: the engine lets its own functions call back into script code 256
// levels deep on the application's main thread, and 32 on any other thread,
// whatever the thread's stack, while script code calling script code goes
// as deep on every thread. Report scripts run on a thread of their own;
// written in script code, a callback nests as deep there as on the main
// thread.
//
// The replacements keep the attributes of the standard ones (writable,
// configurable, not enumerable: a for-in over an array lists its elements
// only). They reach the standard functions they stand on through values
// taken when they were installed, never through properties a script can
// change: a script that replaces Function.prototype.call or
// String.prototype.slice changes nothing of map or replace.
//
// Call once on a new engine, before any script: the standard objects it
// changes are the engine's global object's at that time. Returns false,
// with a warning, if the engine refused them (its own functions stay).
bool installScriptBuiltins(QScriptEngine *engine);

#endif // SCRIPTBUILTINS_H
