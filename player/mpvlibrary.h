#pragma once

// libmpv is opened at run time, when the first player surface is made, and
// not linked into the program: with it its whole media stack would load
// before main() at every start, and a missing or broken libmpv would keep the
// program from starting at all instead of only from playing.
//
// The libmpv functions keep their names: this library defines a forwarder for
// each (see mpvfunctions.h), so callers include <mpv/client.h> and call
// libmpv as usual. The forwarders are local to the program's own image, so
// libmpv itself can never bind to them.

#include <QString>

class MpvLibrary
{
public:
    // Opens libmpv and resolves every function the program uses. True once
    // that has succeeded; a failure is logged with its reason and tried again
    // at the next call.
    static bool load();
    // Starts load() on a worker thread and returns at once; the next load()
    // waits for it and takes its result. For a caller with other work to do
    // until it needs libmpv (the first load takes ~50-100 ms).
    static void loadAhead();
    static bool isLoaded();
    // Why the last load() failed; empty when it did not.
    static QString errorString();

    // Told the name of each libmpv function as the program calls it, on the
    // calling thread (tests check which thread calls what); nullptr for none.
    using CallObserver = void (*)(const char *function);
    static void setCallObserver(CallObserver observer);
};
