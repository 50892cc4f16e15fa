// A stand-in for libmpv that loads but cannot play: every function is there
// and refuses, as a broken installation would. Built twice: in full, and with
// QUENLORA_MPVSTUB_PARTIAL as a library that lacks almost all of them.
// QUENLORA_MPVSTUB_API ("major.minor") sets the client API it claims.
#include "mpvfunctions.h"

#include <cstdlib>
#include <cstring>

extern "C" unsigned long mpv_client_api_version(void)
{
    const char *api = std::getenv("QUENLORA_MPVSTUB_API");
    if (!api || !*api)
        return MPV_CLIENT_API_VERSION;
    char *minor = nullptr;
    const unsigned long major = std::strtoul(api, &minor, 10);
    return MPV_MAKE_VERSION(major, minor && *minor == '.' ? std::strtoul(minor + 1, nullptr, 10) : 0);
}

#ifndef QUENLORA_MPVSTUB_PARTIAL
#define QUENLORA_MPVSTUB_REFUSE(ret, name, params, args, fallback) \
    extern "C" ret name params                                     \
    {                                                              \
        return fallback;                                           \
    }
// mpv_client_api_version is defined above: its entry in the list becomes
// an unused function of another name.
#define mpv_client_api_version mpvstub_unused_version
QUENLORA_MPV_FUNCTIONS(QUENLORA_MPVSTUB_REFUSE)
#undef mpv_client_api_version
#endif
