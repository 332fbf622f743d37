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
// left as it was: the matches are the engine's own replace's, found before
// the function is first called. With no comparator, or a replacement that is
// no function, the engine's own sort and replace run as before.
//
// Also replaced: RegExp.prototype.exec and String.prototype.match, which
// hand back the engine's own match array already read, and refuse with an
// error to make one once a getter or setter has been put on
// Object.prototype or Array.prototype (through defineProperty,
// defineProperties, __defineGetter__ or __defineSetter__, which are watched
// for it) or those prototypes stand on anything else; the engine cannot read
// such an array then and recurses until the stack is gone. The replace with
// a function makes no match array at all.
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
