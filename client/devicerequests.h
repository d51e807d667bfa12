#pragma once

// The device's HTTP requests: each reply is bounded in size and time, and
// each request manager goes once it is retired and its replies are handled.

#include <QByteArray>

class QNetworkAccessManager;
class QObject;
class QNetworkReply;
class QUrl;

// A new request manager for device requests, owned by `parent`: its GETs go
// out on the bounded transport of boundedhttp.h.
QNetworkAccessManager* newRequestManager(QObject* parent);

// Sends a GET on `manager` (one of newRequestManager). A reply past 1 MiB
// (whatever its framing: its connection is closed at once), or not finished
// within the reply time-out, is given up: it finishes as a failed reply of its
// step. The reply goes once the manager's own finished slots have returned.
void sendGet(QNetworkAccessManager* manager, const QUrl& url);

// The manager will send nothing more: it goes once every reply it sent has
// been handled. Nothing for a null manager.
void retire(QNetworkAccessManager* manager);

// The HTTP status of a reply that came whole; 0 for one without a status,
// given up, or whose transfer failed (a network or protocol error of the
// reply, such as a connection closed before the announced length or a body
// that does not decode, as opposed to an HTTP status error).
int httpStatus(QNetworkReply* reply);
// The body of a reply that came whole; empty for one given up or whose
// transfer failed.
QByteArray replyBody(QNetworkReply* reply);
// A reply given up is no answer to a keep-alive: the device never completed it.
bool answersKeepAlive(const QNetworkReply* reply);
