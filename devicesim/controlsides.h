#pragma once

// The device's share sides beside its HTTP side: the control channel on TCP
// port 50000 and the RTP receiver on UDP port 50001. Both run threads of
// their own; what they see goes into the device's request record on the
// thread that owns the record.

#include "controlserver.h"
#include "rtpreceiver.h"

#include <QCommandLineOption>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QCommandLineParser;
class Recorder;

// The command-line options of the control channel's scenario.
QList<QCommandLineOption> controlOptions();
bool readControlScenario(const QCommandLineParser& parser, ControlScenario& scenario, QString& error);

class ShareSides : public QObject
{
public:
    ShareSides(const QHostAddress& address, const ControlScenario& scenario, Recorder& recorder);

    // Opens both ports. From then on SIGUSR2 makes the device ask the client
    // to stop sharing.
    bool start(QString& error);

private:
    void recordLater(const QString& side, const std::string& json);

    QHostAddress address;
    Recorder& recorder;
    ControlServer control;
    RtpReceiver rtp;
};
