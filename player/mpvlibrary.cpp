#include "mpvlibrary.h"

#include "mpvfunctions.h"

#include <QDebug>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>

// The sanitizers' runtimes (address, thread, memory) intercept the C
// library's functions; a library loaded with RTLD_DEEPBIND binds to the real
// ones instead, and the runtime refuses to load it at all.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUENLORA_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUENLORA_UNDER_SANITIZER 1
#endif
#endif

namespace {

struct MpvApi
{
#define QUENLORA_MPV_POINTER(ret, name, params, args, fallback) decltype(&::name) name = nullptr;
    QUENLORA_MPV_FUNCTIONS(QUENLORA_MPV_POINTER)
#undef QUENLORA_MPV_POINTER
};

QMutex loadMutex;
MpvApi loadedApi;
// Set once every entry of loadedApi is filled; never cleared again.
std::atomic<const MpvApi *> published{nullptr};
QString lastError;
// A load started by loadAhead() that no load() has waited for yet: its
// outcome answers that load(), which does not try again.
bool aheadRunning = false;
bool aheadAnswered = true;
QWaitCondition aheadDone;
std::atomic<MpvLibrary::CallObserver> callObserver{nullptr};

// Fills api from lib; the name of the first missing function otherwise.
QString resolveAll(QLibrary &lib, MpvApi &api)
{
#define QUENLORA_MPV_RESOLVE(ret, name, params, args, fallback)                       \
    api.name = reinterpret_cast<decltype(&::name)>(lib.resolve(#name));              \
    if (!api.name)                                                                    \
        return QStringLiteral(#name);
    QUENLORA_MPV_FUNCTIONS(QUENLORA_MPV_RESOLVE)
#undef QUENLORA_MPV_RESOLVE
    return QString();
}

QString tryLoad()
{
    // Tests name another file here (a stand-in that is missing or broken) to
    // see the program cope without a usable libmpv. Not meant for users.
    const QString override = qEnvironmentVariable("QUENLORA_MPV_LIBRARY");
    QLibrary lib;
    if (override.isEmpty())
        lib.setFileNameAndVersion(QStringLiteral("mpv"), int(MPV_CLIENT_API_VERSION >> 16));
    else
        lib.setFileName(override);
    // libmpv runs threads of its own: once in use it must never be unloaded.
    QLibrary::LoadHints hints = QLibrary::PreventUnloadHint;
#if !defined(QUENLORA_UNDER_SANITIZER)
    // libmpv's ~140 libraries look their symbols up among themselves first,
    // not through every library the program has loaded before (a third of
    // the time the load takes).
    hints |= QLibrary::DeepBindHint;
#endif
    lib.setLoadHints(hints);
    if (!lib.load())
        return lib.errorString();

    MpvApi api;
    const QString missing = resolveAll(lib, api);
    if (!missing.isEmpty())
        return QStringLiteral("%1 has no function %2").arg(lib.fileName(), missing);

    const unsigned long version = api.mpv_client_api_version();
    if ((version >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
        return QStringLiteral("%1 offers client API %2.%3, this program needs %4.x")
            .arg(lib.fileName())
            .arg(version >> 16)
            .arg(version & 0xffff)
            .arg(MPV_CLIENT_API_VERSION >> 16);
    }
    loadedApi = api;
    return QString();
}

const MpvApi *api()
{
    const MpvApi *table = published.load(std::memory_order_acquire);
    if (table || !MpvLibrary::load())
        return table;
    return published.load(std::memory_order_acquire);
}

// Under loadMutex.
bool loadLocked()
{
    if (published.load(std::memory_order_acquire))
        return true;
    const QString error = tryLoad();
    if (!error.isEmpty()) {
        lastError = error;
        qWarning().noquote() << "MpvLibrary::load libmpv could not be loaded:" << error;
        return false;
    }
    lastError.clear();
    published.store(&loadedApi, std::memory_order_release);
    qDebug().noquote() << "MpvLibrary::load libmpv loaded, client API"
                       << QStringLiteral("%1.%2").arg(loadedApi.mpv_client_api_version() >> 16)
                                                 .arg(loadedApi.mpv_client_api_version() & 0xffff);
    return true;
}

} // namespace

bool MpvLibrary::load()
{
    QMutexLocker locker(&loadMutex);
    while (aheadRunning)
        aheadDone.wait(&loadMutex);
    if (!aheadAnswered) {
        // The load just made ahead failed and said why: this call is its
        // answer, not a second attempt.
        aheadAnswered = true;
        if (!published.load(std::memory_order_acquire))
            return false;
    }
    return loadLocked();
}

void MpvLibrary::loadAhead()
{
    QMutexLocker locker(&loadMutex);
    if (aheadRunning || published.load(std::memory_order_acquire))
        return;
    aheadRunning = true;
    aheadAnswered = false;
    // A pool of its own: the global one may be busy with other work. Its
    // end at exit waits for a load still running.
    static QThreadPool pool;
    pool.start([] {
        QMutexLocker locker(&loadMutex);
        loadLocked();
        aheadRunning = false;
        aheadDone.wakeAll();
    });
}

bool MpvLibrary::isLoaded()
{
    return published.load(std::memory_order_acquire) != nullptr;
}

QString MpvLibrary::errorString()
{
    QMutexLocker locker(&loadMutex);
    return lastError;
}

void MpvLibrary::setCallObserver(CallObserver observer)
{
    callObserver.store(observer);
}

// The forwarders. Each is hidden: it never enters the program's dynamic
// symbol table, so the real libmpv, once open, cannot resolve its own calls to
// them. Without libmpv they answer what a refusing libmpv would.
#define QUENLORA_MPV_FORWARD(ret, name, params, args, fallback) \
    extern "C" ret name params                                  \
    {                                                           \
        if (const auto observer = callObserver.load())          \
            observer(#name);                                    \
        const MpvApi *table = api();                            \
        if (!table)                                             \
            return fallback;                                    \
        return table->name args;                                \
    }                                                           \
    __asm__(".hidden " #name);
QUENLORA_MPV_FUNCTIONS(QUENLORA_MPV_FORWARD)
#undef QUENLORA_MPV_FORWARD
