#include "devicerequests.h"

#include "boundedhttp.h"
#include "timings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Device replies are a few hundred bytes, and come within a second. A device,
// or anything answering on its address, could stream without end: the
// transport (boundedhttp.h) closes a reply's connection as soon as it passes
// a bound of 1 MiB, and a reply not finished within
// clientTimings.replyTimeoutMs is given up here. Either is read as a failed
// reply of its step.
constexpr qint64 maxReplyBytes = ReplyBounds::body;

const char givenUpProperty[] = "deskshareGivenUp";

bool givenUp(const QNetworkReply* reply)
{
    return reply->property(givenUpProperty).toBool() || reply->attribute(ReplyBoundPassedAttribute).toBool();
}

void giveUp(QNetworkReply* reply)
{
    if (reply->isFinished() || givenUp(reply))
        return;
    reply->setProperty(givenUpProperty, true);
    // Not from inside the reply's own signals: abort() finishes the reply at
    // once, and the reply slots open boxes.
    QTimer::singleShot(0, reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
}

// The transfer failed: the reply did not come whole (the connection closed
// too soon, a body that does not decode, the device not reached), as opposed
// to a whole reply whose HTTP status is an error.
bool transferFailed(const QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return reply->error() != QNetworkReply::NoError && reply->error() != httpStatusError(status);
}

void boundReply(QNetworkReply* reply)
{
    // A timer of the reply's own goes with it; a single-shot timer would
    // outlive a handled reply for the whole time-out.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { giveUp(reply); });
    deadline->start(clientTimings.replyTimeoutMs);
}

// A request manager that will send nothing more is retired: it goes once
// every reply it sent has been handled.
const char openRepliesProperty[] = "deskshareOpenReplies";
const char retiredProperty[] = "deskshareRetired";

void deleteIfDone(QNetworkAccessManager* manager)
{
    if (manager->property(retiredProperty).toBool() && manager->property(openRepliesProperty).toInt() == 0)
        manager->deleteLater();
}

void countOpenReply(QNetworkAccessManager* manager, int change)
{
    manager->setProperty(openRepliesProperty, manager->property(openRepliesProperty).toInt() + change);
}

} // namespace

QNetworkAccessManager* newRequestManager(QObject* parent)
{
    return new BoundedHttpManager(parent);
}

int httpStatus(QNetworkReply* reply)
{
    if (givenUp(reply) || transferFailed(reply))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray replyBody(QNetworkReply* reply)
{
    if (givenUp(reply) || transferFailed(reply))
        return QByteArray();
    // The transport holds no more than the bound; the read is bounded all the same.
    const QByteArray body = reply->read(maxReplyBytes + 1);
    return body.size() > maxReplyBytes ? QByteArray() : body;
}

bool answersKeepAlive(const QNetworkReply* reply)
{
    return !givenUp(reply);
}

void retire(QNetworkAccessManager* manager)
{
    if (!manager)
        return;
    manager->setProperty(retiredProperty, true);
    deleteIfDone(manager);
}

void sendGet(QNetworkAccessManager* manager, const QUrl& url)
{
    QNetworkReply* reply = manager->get(QNetworkRequest(url));
    boundReply(reply);
    countOpenReply(manager, +1);
    // Connected after the manager's own finished signal, so this runs once
    // the reply slot has returned. Replies no slot reads (the logout's) go too.
    QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply] {
        reply->deleteLater();
        countOpenReply(manager, -1);
        deleteIfDone(manager);
    });
}
