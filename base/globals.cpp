/*
 * Defines the values that globals.h declares, computed once during static initialisation: each
 * host takes its environment variable or the build default, and the routes hang off the site base
 * that rebuildUrlTable later fills in.
 */
#include "globals.h"

namespace {

QString hostOverride(const char *variable, const char *fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // An unset variable and one set to an empty string both give the fallback.
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

quint16 portOverride(const char *variable, quint16 fallback)
{
    // 0 is allowed: tests let the system pick a free port.
    bool ok = false;
    const uint port = qEnvironmentVariable(variable).toUInt(&ok);
    // Text, a negative number or an unset variable fails to parse, and 70000 parses but exceeds
    // 0xffff; each of these yields the fallback.
    return ok && port <= 0xffff ? quint16(port) : fallback;
}

} // namespace

// The order of these definitions is the order of initialisation: a value
// built from another one comes after it. Quenlora_url is still empty when the
// routes are first built, so they start as bare paths until rebuildUrlTable().
QString global_image_host = hostOverride("QUENLORA_IMAGE_URL", "https://img.quenlora.com");
QString global_api_url = hostOverride("QUENLORA_API_URL", "https://api.quenlora.com/web_api/");
QString global_stats_url = hostOverride("QUENLORA_STATS_URL", "https://stat.quenlora.com/access_data/");
const quint16 global_ws_port = portOverride("QUENLORA_WS_PORT", 19988);
const QString global_builtin_official_url = hostOverride("QUENLORA_OFFICIAL_URL", "http://www.quenlora.com/");

QString global_app_version = QStringLiteral("1.9.2");
QString global_build_tag = QStringLiteral("20251024");
// Not const, so it can be reassigned at run time, which is why the alert link is rebuilt with the
// routes.
QString global_official_url = global_builtin_official_url;
QString Quenlora_url;
QString global_url_usercenter = Quenlora_url + "/#/usercneter";
QString global_url_usercenter_svip = Quenlora_url + "/#/usercneter/?switch=svip";
QString global_url_feedback = Quenlora_url + "/#/others/feedback";
QString global_url_browser = Quenlora_url + "/#/browser";
QString global_url_trans = Quenlora_url + "/#/trans";
QString global_url_index = Quenlora_url + "/#/index";
QString global_url_browser_search = Quenlora_url + "/#/browser/browser?str=";
QString Quenlora_website = Quenlora_url + "/?website=248&item=1705395688&client=pc&t=" + global_build_tag;
QString global_url_clip = Quenlora_url + "/?clip=248&item=1705395688&client=pc&t=" + global_build_tag;
// Built from global_official_url, already defined above, so this link is complete from the start,
// unlike the routes from Quenlora_url.
QString global_url_alert178 = global_official_url + "alert178";
QString global_phone;
QString global_channel;
QString global_clip_sign = QStringLiteral("quenlora");
// The badge addresses depend only on global_image_host, so rebuildUrlTable never touches them.
QString global_playlist_free = global_image_host + "/cloud/2025/121/free_img.png";
QString global_playlist_vip = global_image_host + "/cloud/2025/121/member_img.png";
QString global_playlist_eternal = global_image_host + "/cloud/2025/122/eternal_img.png";
QString global_playlist_svip = global_image_host + "/cloud/2025/122/supreme_img.png";
QString global_device_id = QStringLiteral("00000000-0000-0000-0000-000000000000");
const int Version_Code = 1092;
QString log_file_name = QStringLiteral("log.txt");

// Each route is reassigned whole from the current bases, so calling it again after another base
// change leaves no stale prefix.
void rebuildUrlTable()
{
    global_url_usercenter = Quenlora_url + "/#/usercneter";
    global_url_usercenter_svip = Quenlora_url + "/#/usercneter/?switch=svip";
    global_url_feedback = Quenlora_url + "/#/others/feedback";
    global_url_browser = Quenlora_url + "/#/browser";
    global_url_trans = Quenlora_url + "/#/trans";
    global_url_index = Quenlora_url + "/#/index";
    global_url_browser_search = Quenlora_url + "/#/browser/browser?str=";
    Quenlora_website = Quenlora_url + "/?website=248&item=1705395688&client=pc&t=" + global_build_tag;
    // The build tag is read at call time, so a changed global_build_tag shows up here only after
    // the next rebuild.
    global_url_clip = Quenlora_url + "/?clip=248&item=1705395688&client=pc&t=" + global_build_tag;
    global_url_alert178 = global_official_url + "alert178";
}
