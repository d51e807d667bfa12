#pragma once

// What the share tests have in common: the device's record of the control
// channel and of the frames it received, and shortened pauses.

#include "clientstate.h"
#include "clienttest.h"
#include "simfixture.h"
#include "timings.h"

#include <QJsonObject>
#include <QStringList>

// The pauses of the share start and stop, shortened; their order and count stay.
inline void useShortSharePauses()
{
    clientTimings.shareWaitPauseMs = 10;
    clientTimings.shareStartedPauseMs = 10;
    clientTimings.stopPauseMs = 50;
    clientTimings.peerStopSharePauseMs = 100;
    clientTimings.peerStopControlsPauseMs = 200;
}

// The device's loopback address for this test program: set by the test's
// registration, so that programs running at the same time never meet.
inline QString deviceAddress()
{
    const QByteArray address = qgetenv("DESKSHARE_SHARE_ADDRESS");
    return address.isEmpty() ? QStringLiteral("127.0.9.1") : QString::fromLatin1(address);
}

inline QList<QJsonObject> sideRecords(const DeviceSim& device, const QString& side)
{
    QList<QJsonObject> found;
    for (const QJsonObject& entry : device.records()) {
        if (entry.value("side").toString() == side)
            found << entry;
    }
    return found;
}

// The control messages the device received ("<" + type) and sent (">" + type).
inline QStringList controlTrace(const DeviceSim& device)
{
    QStringList trace;
    for (const QJsonObject& entry : sideRecords(device, "control")) {
        if (entry.contains("type"))
            trace << (entry.value("direction").toString() == "received" ? "<" : ">") +
                         entry.value("type").toString();
    }
    return trace;
}

inline QList<QJsonObject> controlMessages(const DeviceSim& device, const QString& direction,
                                          const QString& type)
{
    QList<QJsonObject> found;
    for (const QJsonObject& entry : sideRecords(device, "control")) {
        if (entry.value("direction").toString() == direction && entry.value("type").toString() == type)
            found << entry;
    }
    return found;
}

// The control channel's connection events ("connected", "dropped", "closed").
inline QStringList controlEvents(const DeviceSim& device)
{
    QStringList events;
    for (const QJsonObject& entry : sideRecords(device, "control")) {
        if (entry.contains("event"))
            events << entry.value("event").toString();
    }
    return events;
}

inline QList<QJsonObject> receivedFrames(const DeviceSim& device)
{
    QList<QJsonObject> frames;
    for (const QJsonObject& entry : sideRecords(device, "rtp")) {
        if (entry.value("event").toString() == "frame")
            frames << entry;
    }
    return frames;
}
