#pragma once

// What the simulated device does, chosen by the test on the command line.
// Each side of the device (HTTP here; the control channel and the RTP
// receiver beside it) reads its own part.

#include "controlserver.h"

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

enum class DeviceFamily
{
    Mqs, // speaks the XML dialect
    Krd  // speaks the JSON dialect
};

// Replies no real device sends, for the client's bounds on what it reads.
enum class HostileReply
{
    None,
    Deep,    // the reply with 100,000 more levels of nesting (still under 1 MiB)
    Huge,    // the reply followed by blanks to 100 MB, its length announced
    Endless, // the reply followed by blanks without end, no length announced
    Chunked, // like Endless, in chunked transfer coding
    Trickle, // like Endless, one byte every 100 ms
    // One giant chunk: the reply, then blanks, as the first chunk of a chunked
    // body, its size announced as 1 GiB (or 8 GiB) in the chunk header.
    GiantChunk,
    GiantChunk8,
    TinyChunks,       // like Chunked, each chunk one byte
    EndlessHead,      // a head whose last field's line never ends
    EndlessChunkSize, // a chunked body whose first chunk-size line never ends
    // Transfers that fail: the reply as a whole reply would carry it, but
    Short,   // its length announced, the connection closed after half of it
    BadGzip, // announced as gzip-coded, with a body that is no gzip
    Gzip,    // gzip-coded (a whole reply, read as the plain one)
    GzipBomb // gzip-coded, the reply followed by 64 MiB of blanks (a few dozen KiB coded)
};

struct HttpScenario
{
    quint16 port = 80;
    QString accessCode = QStringLiteral("1234");
    QString resultCode;                             // forced result code of a right login; empty: "0"
    QString sessionId = QStringLiteral("5A3C");     // handed out by a successful login
    QString firmwareVersion;                        // empty: a supported version of the family
    int firmwareDelayMs = 0;                        // -1: never answer
    int loginStatus = 200;                          // status of a login in the device's own dialect
    int loginDelayMs = 0;                           // -1: never answer
    int otherStatus = 404;                          // status of every request in the other dialect
    int otherDelayMs = 0;                           // -1: never answer
    QString keepAliveAnswers = QStringLiteral("y"); // y/n per keep-alive, the last letter repeats
    bool formQuery = false;                         // read the query as form data
    QHash<QString, HostileReply> hostileReplies;    // by command: "login", "firmware", "keepalive"
};

struct Scenario
{
    QHostAddress address;
    DeviceFamily family = DeviceFamily::Mqs;
    QString recordPath; // JSON lines, one per request; empty: no record
    HttpScenario http;
    ControlScenario control;
};

// Reads the scenario from the program's arguments. On a wrong argument gives
// false with the reason in `error`.
bool parseScenario(const QStringList& arguments, Scenario& scenario, QString& error);
