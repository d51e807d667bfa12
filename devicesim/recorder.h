#pragma once

// The record of what the device received: one JSON object per line, written
// and flushed as each request arrives, so that a test can read it at any time.

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>

class Recorder
{
public:
    // An empty path records nothing.
    explicit Recorder(const QString& path);

    // Adds "side" and "ms" (milliseconds since the device started) to the entry.
    void record(const QString& side, QJsonObject entry);

private:
    QFile file;
    QElapsedTimer clock;
};
