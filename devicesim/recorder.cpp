/*
 * Appends each entry as one compact JSON line stamped with its side and elapsed milliseconds, and
 * flushes it at once. When the path is empty or the file failed to open, record does nothing.
 */
#include "recorder.h"

#include <QJsonDocument>

Recorder::Recorder(const QString& path) : file(path)
{
    clock.start();
    if (!path.isEmpty() && !file.open(QIODevice::WriteOnly | QIODevice::Append))
        qWarning("devicesim: cannot write the record %s", qPrintable(path));
}

void Recorder::record(const QString& side, QJsonObject entry)
{
    if (!file.isOpen())
        return;
    entry.insert(QStringLiteral("side"), side);
    entry.insert(QStringLiteral("ms"), double(clock.elapsed()));
    file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    file.flush();
}
