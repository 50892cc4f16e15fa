#pragma once
// Points the program's service hosts at a running stand-in, for tests that
// build the main window in their own process, and readies a returning user
// (the documents folder there, not a first run: the page opens on the site).

#include "globals.h"
#include "standinprocess.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

inline void useStandinHosts(const StandinProcess &standin)
{
    global_api_url = standin.url("/web_api/");
    global_stats_url = standin.url("/access_data/");
    global_official_url = standin.baseUrl();
    global_image_host = standin.baseUrl().chopped(1);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Quenlora");
    QSettings(Settings_Organization, Settings_Application).setValue("isfirstinstall", "false");
}
