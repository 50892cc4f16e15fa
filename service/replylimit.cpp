#include "replylimit.h"

#include <QDebug>
#include <QNetworkReply>

namespace {

const char ExceededProperty[] = "quenlora_reply_too_large";

} // namespace

namespace replylimit {

void apply(QNetworkReply *reply, qint64 maxBytes)
{
    const auto giveUp = [reply, maxBytes] {
        qWarning().noquote() << "Reply larger than" << maxBytes << "bytes, aborted:" << reply->url().toString();
        reply->setProperty(ExceededProperty, true);
        reply->abort();
    };
    // Checked as the bytes arrive, not when the reply is read: by then the
    // whole body would already be in memory.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes, giveUp](qint64 received, qint64 total) {
        if ((received <= maxBytes && total <= maxBytes) || !reply->isRunning())
            return;
        giveUp();
    });
    // Progress signals are thinned out to a few a second; every arrival is
    // seen here, so a fast body is stopped sooner.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, giveUp] {
        if (reply->bytesAvailable() > maxBytes && reply->isRunning())
            giveUp();
    });
}

bool exceeded(const QNetworkReply *reply)
{
    return reply->property(ExceededProperty).toBool();
}

} // namespace replylimit
