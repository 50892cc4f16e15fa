/*
 * The list is an X-macro: each includer passes its own F, so this one table gives mpvlibrary.cpp
 * its struct of function pointers, the code that resolves them from the opened library, and the
 * exported forwarders. A function added here joins all three. The four libmpv headers supply the
 * types that the parameter lists name, such as mpv_render_param and mpv_stream_cb_open_ro_fn.
 */
#pragma once

// Every libmpv function the program calls, as
//   F(return type, name, (parameters), (arguments), value when libmpv is missing)
// MpvLibrary resolves each of them when it opens libmpv and defines a
// forwarder of the same name, so callers use libmpv's API as declared.

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>
#include <mpv/stream_cb.h>

// The parameters must match libmpv's own declaration, or each extern "C" forwarder conflicts with
// it. The arguments must name those parameters in order. For void functions the fallback stays
// empty, which leaves "return ;". For example, mpv_command expands to int mpv_command(mpv_handle
// *ctx, const char **args). That forwarder returns table->mpv_command(ctx, args), or
// MPV_ERROR_UNINITIALIZED without libmpv. Every entry is required: resolveAll stops at the first
// one the library lacks and names it as the load error. Listing a function that an older libmpv
// does not export therefore makes the whole load fail.
#define QUENLORA_MPV_FUNCTIONS(F)                                                                   \
    F(unsigned long, mpv_client_api_version, (void), (), 0)                                          \
    F(const char *, mpv_error_string, (int error), (error), "libmpv is not loaded")                  \
    F(void, mpv_free, (void *data), (data), )                                                        \
    F(void, mpv_free_node_contents, (mpv_node * node), (node), )                                     \
    F(const char *, mpv_event_name, (mpv_event_id event), (event), nullptr)                          \
    F(mpv_handle *, mpv_create, (void), (), nullptr)                                                 \
    F(int, mpv_initialize, (mpv_handle * ctx), (ctx), MPV_ERROR_UNINITIALIZED)                       \
    F(void, mpv_terminate_destroy, (mpv_handle * ctx), (ctx), )                                      \
    F(int, mpv_set_option, (mpv_handle * ctx, const char *name, mpv_format format, void *data),      \
      (ctx, name, format, data), MPV_ERROR_UNINITIALIZED)                                            \
    F(int, mpv_set_option_string, (mpv_handle * ctx, const char *name, const char *data),            \
      (ctx, name, data), MPV_ERROR_UNINITIALIZED)                                                    \
    F(int, mpv_command, (mpv_handle * ctx, const char **args), (ctx, args), MPV_ERROR_UNINITIALIZED) \
    F(int, mpv_command_node, (mpv_handle * ctx, mpv_node * args, mpv_node * result),                 \
      (ctx, args, result), MPV_ERROR_UNINITIALIZED)                                                  \
    F(int, mpv_command_string, (mpv_handle * ctx, const char *args), (ctx, args),                    \
      MPV_ERROR_UNINITIALIZED)                                                                       \
    F(int, mpv_set_property, (mpv_handle * ctx, const char *name, mpv_format format, void *data),    \
      (ctx, name, format, data), MPV_ERROR_UNINITIALIZED)                                            \
    F(int, mpv_set_property_string, (mpv_handle * ctx, const char *name, const char *data),          \
      (ctx, name, data), MPV_ERROR_UNINITIALIZED)                                                    \
    F(int, mpv_get_property, (mpv_handle * ctx, const char *name, mpv_format format, void *data),    \
      (ctx, name, format, data), MPV_ERROR_UNINITIALIZED)                                            \
    F(char *, mpv_get_property_string, (mpv_handle * ctx, const char *name), (ctx, name), nullptr)   \
    F(int, mpv_observe_property,                                                                     \
      (mpv_handle * mpv, uint64_t reply_userdata, const char *name, mpv_format format),              \
      (mpv, reply_userdata, name, format), MPV_ERROR_UNINITIALIZED)                                  \
    F(int, mpv_request_log_messages, (mpv_handle * ctx, const char *min_level), (ctx, min_level),    \
      MPV_ERROR_UNINITIALIZED)                                                                       \
    F(mpv_event *, mpv_wait_event, (mpv_handle * ctx, double timeout), (ctx, timeout), nullptr)      \
    F(void, mpv_set_wakeup_callback, (mpv_handle * ctx, void (*cb)(void *d), void *d), (ctx, cb, d), ) \
    F(int, mpv_stream_cb_add_ro,                                                                     \
      (mpv_handle * ctx, const char *protocol, void *user_data, mpv_stream_cb_open_ro_fn open_fn),   \
      (ctx, protocol, user_data, open_fn), MPV_ERROR_UNINITIALIZED)                                  \
    F(int, mpv_render_context_create,                                                                \
      (mpv_render_context * *res, mpv_handle * mpv, mpv_render_param * params), (res, mpv, params),  \
      MPV_ERROR_UNINITIALIZED)                                                                       \
    F(void, mpv_render_context_set_update_callback,                                                  \
      (mpv_render_context * ctx, mpv_render_update_fn callback, void *callback_ctx),                 \
      (ctx, callback, callback_ctx), )                                                               \
    F(int, mpv_render_context_render, (mpv_render_context * ctx, mpv_render_param * params),         \
      (ctx, params), MPV_ERROR_UNINITIALIZED)                                                        \
    F(int, mpv_render_context_get_info, (mpv_render_context * ctx, mpv_render_param param), (ctx, param), \
      MPV_ERROR_UNINITIALIZED)                                                                       \
    F(int64_t, mpv_get_time_us, (mpv_handle * ctx), (ctx), 0)                                        \
    F(void, mpv_render_context_free, (mpv_render_context * ctx), (ctx), )
