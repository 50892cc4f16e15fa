#include "replylimit.h"

#include <QDebug>
#include <QNetworkReply>

namespace {

const char ExceededProperty[] = "quenlora_reply_too_large";
constexpr qint64 ReadBufferSpare = 1024 * 1024;

} // namespace

namespace replylimit {

void apply(QNetworkReply *reply, qint64 maxBytes)
{
    const auto giveUp = [reply, maxBytes] {
        qWarning().noquote() << "Reply larger than" << maxBytes << "bytes, aborted:" << reply->url().toString();
        reply->setProperty(ExceededProperty, true);
        reply->abort();
    };
    // The network thread reads on only while the reply holds less than this,
    // so a busy owner does not find gigabytes queued up when it next looks.
    // Above the bound, with room to spare: Qt stops a little short of the
    // size it is given, and a body past the bound must still reach the checks
    // below instead of stalling.
    reply->setReadBufferSize(maxBytes + ReadBufferSpare);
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
