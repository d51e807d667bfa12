#pragma once

// The device's HTTP side: takes the login, firmware, keep-alive and logout
// requests of both dialects on the device's address and answers them as the
// scenario says.

#include "devicedocuments.h"
#include "scenario.h"

#include <QObject>
#include <QTcpServer>

class QTcpSocket;
class Recorder;

class HttpSide : public QObject
{
    Q_OBJECT

public:
    HttpSide(const Scenario& scenario, Recorder& recorder);

    // Gives false with the reason when the port cannot be taken.
    bool listen(QString& error);

    // From now on no keep-alive is answered. Async-signal-safe.
    static void silenceKeepAlives();

private:
    struct Answer
    {
        int status = 0; // 0: never answered
        int delayMs = 0;
        QByteArray body;
        QByteArray contentType;
    };

    void readRequests(QTcpSocket* socket);
    void handleRequest(QTcpSocket* socket, const QByteArray& target, const QByteArray& head);
    void sendAnswer(QTcpSocket* socket, const DeviceRequest& request, Answer answer);
    void streamAnswer(QTcpSocket* socket, const DeviceRequest& request, const Answer& answer,
                      HostileReply kind);
    Answer answerFor(const DeviceRequest& request);
    Answer answerInOwnDialect(const DeviceRequest& request);
    Answer loginAnswer(const DeviceRequest& request) const;
    bool answersNextKeepAlive();
    bool speaksDialect(RequestDialect dialect) const;
    QByteArray reply(const QByteArray& xml, const QByteArray& json) const;
    QByteArray contentType() const;

    const Scenario& scenario;
    Recorder& recorder;
    QTcpServer server;
    int keepAlivesReceived = 0;
};
