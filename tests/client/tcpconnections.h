#pragma once

// What the kernel tells of this network namespace's TCP connections.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QtEndian>

// The TCP connections of this network namespace that are established towards
// port `port` of the IPv4 address `address`: those of the client, as the
// device's own end of a connection has the port as its local one.
inline int connectionsTo(const QString& address, quint16 port)
{
    QFile table(QStringLiteral("/proc/self/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QHostAddress host(address);
    // The table writes the address as the bytes in network order read as a
    // number in the machine's order (little-endian here).
    const QByteArray remote =
        QByteArray::number(qToBigEndian(host.toIPv4Address()), 16).rightJustified(8, '0').toUpper() + ':' +
        QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    int count = 0;
    table.readLine(); // the column names
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() > 3 && fields[2] == remote && fields[3] == "01")
            ++count;
    }
    return count;
}
