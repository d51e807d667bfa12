#include "devicerequests.h"

#include "timings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// Device replies are a few hundred bytes, and come within a second. A device,
// or anything answering on its address, could stream without end: a reply
// past this size, or not finished within clientTimings.replyTimeoutMs, is
// given up and read as a failed reply of its step.
constexpr qint64 maxReplyBytes = 1024 * 1024;

const char givenUpProperty[] = "deskshareGivenUp";

bool givenUp(const QNetworkReply* reply)
{
    return reply->property(givenUpProperty).toBool();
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

// What a reply has brought so far. The bytes are taken out of the reply as
// they come: a reply whose read buffer is full stops reading its socket, and
// then no byte past the bound is ever seen, whatever the framing (a length,
// chunks, or until the connection closes).
class ArrivedBody : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    QByteArray bytes;
};

ArrivedBody* arrivedBody(const QNetworkReply* reply)
{
    return reply->findChild<ArrivedBody*>(QString(), Qt::FindDirectChildrenOnly);
}

qint64 announcedLength(const QNetworkReply* reply)
{
    return reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
}

void takeArrivedBytes(QNetworkReply* reply, ArrivedBody* body)
{
    if (givenUp(reply))
        return;
    body->bytes += reply->readAll();
    if (body->bytes.size() > maxReplyBytes || announcedLength(reply) > maxReplyBytes)
        giveUp(reply);
}

void boundReply(QNetworkReply* reply)
{
    // Between two takes, and once given up, the reply keeps no more than a
    // byte past the bound.
    reply->setReadBufferSize(maxReplyBytes + 1);
    auto* body = new ArrivedBody(reply);
    QObject::connect(reply, &QNetworkReply::readyRead, body,
                     [reply, body] { takeArrivedBytes(reply, body); });
    // A timer of the reply's own goes with it; a single-shot timer would
    // outlive a handled reply for the whole time-out.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { giveUp(reply); });
    deadline->start(clientTimings.replyTimeoutMs);
}

// Each request manager runs a thread and an event descriptor of its own, and
// keeps its connections open. One that will send nothing more is retired:
// it goes once every reply it sent has been handled.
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

int httpStatus(QNetworkReply* reply)
{
    if (givenUp(reply))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray replyBody(QNetworkReply* reply)
{
    if (givenUp(reply))
        return QByteArray();
    // Whatever came after the last readyRead.
    ArrivedBody* body = arrivedBody(reply);
    body->bytes += reply->readAll();
    return body->bytes;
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

#include "devicerequests.moc"
