#pragma once
// Program-wide values: the version, the site addresses, the install channel,
// the clipboard keyword, the tier badges, the device id and the shared words.
// Every reader and writer runs on the GUI thread, so nothing guards them.

#include <QString>

extern QString global_app_version;
extern QString global_build_tag;
extern QString global_official_url;
extern QString Quenlora_url;
extern QString global_url_usercenter;
extern QString global_url_usercenter_svip;
extern QString global_url_feedback;
extern QString global_url_browser;
extern QString global_url_trans;
extern QString global_url_index;
extern QString global_url_browser_search;
extern QString Quenlora_website;
extern QString global_url_clip;
extern QString global_url_alert178;
extern QString global_phone;
extern QString global_channel;
extern QString global_clip_sign;
extern QString global_playlist_free;
extern QString global_playlist_vip;
extern QString global_playlist_eternal;
extern QString global_playlist_svip;
extern QString global_device_id;
extern const int Version_Code;
extern QString log_file_name;

// The service's hosts. Each has a build default and is replaced by its
// QUENLORA_* environment variable when that is set and not empty. Tests that
// start their own stand-in service assign them directly.
extern QString global_api_url;       // QUENLORA_API_URL, ends in "/web_api/"
extern QString global_stats_url;   // QUENLORA_STATS_URL, ends in "/access_data/"
extern QString global_image_host;  // QUENLORA_IMAGE_URL, no trailing "/"
extern const quint16 global_ws_port;
// The official site as built (or from QUENLORA_OFFICIAL_URL); the start value of
// global_official_url, which the site configuration may replace later.
extern const QString global_builtin_official_url;     // QUENLORA_WS_PORT (0: any free port)

// Settings store names (the registry on Windows, an INI file on Linux).
inline constexpr char Settings_Organization[] = "morvast";
inline constexpr char Settings_Application[] = "quenlora_pc";

// Rebuilds every route and link from Quenlora_url and global_official_url.
// The main window calls it right after it sets the site base.
void rebuildUrlTable();

// Shared vocabulary: statistics event names and download state words.
// The state words are stored in the task table, so their texts are data.
const QString Event_play_click_analyze = QStringLiteral("play_click_analyze");
const QString Event_play_enter_player = QStringLiteral("play_enter_player");
const QString Event_play_success = QStringLiteral("play_success");
const QString Event_play_error = QStringLiteral("play_error");
const QString Event_play_time_out_30 = QStringLiteral("play_time_out_30");
const QString Event_play_time_out_finish = QStringLiteral("play_time_out_finish");
const QString Event_crush_error = QStringLiteral("crush_error");
const QString Event_crush_success = QStringLiteral("crush_success");

const QString State_Downloading = QStringLiteral("下载中");
const QString State_Failed = QStringLiteral("失败");
const QString State_Finished = QStringLiteral("已完成");
const QString State_Start = QStringLiteral("开始下载");
const QString State_Paused = QStringLiteral("已暂停");
const QString State_Waiting = QStringLiteral("待下载");
