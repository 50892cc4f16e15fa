/*
 * Registers each record under the name that queued signals use. The list of playlist items is a
 * meta-type of its own, so it is registered separately.
 */
#include "records.h"

void registerRecordTypes()
{
    qRegisterMetaType<MagnetVideo>("MagnetVideo");
    qRegisterMetaType<SimpleVideo>("SimpleVideo");
    qRegisterMetaType<DownloadInfo>("DownloadInfo");
    qRegisterMetaType<PlaylistItem>("PlaylistItem");
    qRegisterMetaType<QList<PlaylistItem>>("QList<PlaylistItem>");
    qRegisterMetaType<VideoReportInfo>("VideoReportInfo");
    qRegisterMetaType<VideoPlay_Struct>("VideoPlay_Struct");
    qRegisterMetaType<PopupsType>("PopupsType");
}
