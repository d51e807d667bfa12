#pragma once

// The content codings a device reply may come in (those Qt's HTTP stack
// decodes: gzip, deflate, br, zstd), each decoded within a bound.

#include <QByteArray>

enum class Decoded
{
    Whole,
    Failed,     // not a valid coded body, or cut short
    BoundPassed // more than the body bound once decoded
};

// Decodes a body as its Content-Encoding says. A coding Qt's stack does not
// know leaves the body as it came, as Qt's stack does.
// `limit` bounds the decoded size; `body` is empty unless the result is Whole.
Decoded decodeBody(const QByteArray& coding, const QByteArray& coded, qint64 limit, QByteArray& body);
