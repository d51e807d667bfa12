#include "devicesession.h"
#include "debuglog.h"

#include "clientstate.h"
#include "mainwindow.h"
#include "messages.h"
#include "profilestore.h"
#include "shareflow.h"
#include "timings.h"
#include "ui_mainwindow.h"

#include <PelmRtp.h>
#include <sharectl.h>

#include <QDebug>
#include <QDomDocument>
#include <QHostInfo>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <utility>

// ---------------------------------------------------------------------------
// Request texts

namespace {

const char xmlPath[] = "/cgi-bin/doxml.cgi?xmldoc=";
const char jsonPath[] = "/docmd?jdoc=";

QString dialectPath(Dialect dialect)
{
    return QString::fromLatin1(dialect == Dialect::Xml ? xmlPath : jsonPath);
}

// The "&" of the access code goes out as "&amp;" in both dialects; in the XML
// document that replacement is the attribute escape itself.
QString accessCodeAmpersandsReplaced(const QString& accessCode)
{
    return QString(accessCode).replace(QLatin1Char('&'), QLatin1String("&amp;"));
}

enum class Command
{
    FirmwareQuery,
    KeepAlive,
    Logout
};

QString commandTail(Dialect dialect, Command command)
{
    if (dialect == Dialect::Xml) {
        switch (command) {
        case Command::FirmwareQuery:
            return QStringLiteral("\"><get id=\"1\" object=\"System/FirmwareVersion\" /><nop/></VC>");
        case Command::KeepAlive:
            return QStringLiteral("\"><nop/></VC>");
        case Command::Logout:
            return QStringLiteral("\"><logout/></VC>");
        }
    }
    switch (command) {
    case Command::FirmwareQuery:
        return QStringLiteral(
            "\"}, {\"cmd\":\"get\", \"id\":\"1\", \"object\":\"System/FirmwareVersion\"} ]");
    case Command::KeepAlive:
        return QStringLiteral("\"}, {\"cmd\":\"nop\"} ]");
    case Command::Logout:
        return QStringLiteral("\"}, {\"cmd\":\"logout\"} ]");
    }
    return {};
}

// QUrl's tolerant parsing takes "#" as the start of a fragment, which is never
// sent, and "%" before two hex digits as an escape the device would decode;
// "&" and "+" it sends raw, and a device that decodes its query as form data
// cuts the value at "&" and reads "+" as a blank. Written as escapes, all four
// reach the device as they were ("%" first, so that no escape is doubled).
QString withUrlDelimitersEscaped(QString document)
{
    return document.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('#'), QLatin1String("%23"))
        .replace(QLatin1Char('&'), QLatin1String("%26"))
        .replace(QLatin1Char('+'), QLatin1String("%2B"));
}

// Session commands open with a login element or command that carries the
// session id in place of the access code.
QString commandUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                       const QString& sessionId, Command command)
{
    QString document;
    if (dialect == Dialect::Xml) {
        document =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"   standalone=\"yes\"?> <VC device=\"") +
            xmlAttributeEscaped(hostName) + QStringLiteral("\" version=\"1.0\" session=\"") +
            xmlAttributeEscaped(sessionId);
    } else {
        document = QStringLiteral("[ {\"cmd\":\"login\", \"device\":\"") + jsonStringEscaped(hostName) +
                   QStringLiteral("\", \"version\":\"2.0\", \"session\":\"") + jsonStringEscaped(sessionId);
    }
    return QStringLiteral("http://") + deviceIp + dialectPath(dialect) +
           withUrlDelimitersEscaped(document + commandTail(dialect, command));
}

// Keep-alive and logout carry the session id's UTF-8 bytes one character per
// byte, as the devices have always received them.
QString sessionBytesAsText(const QString& sessionId)
{
    return QString::fromLatin1(sessionId.toUtf8());
}

} // namespace

QString xmlAttributeEscaped(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString jsonStringEscaped(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
            escaped += c;
        } else if (c.unicode() < 0x20) {
            escaped += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

QString xmlLoginDocument(const QString& hostName, const QString& accessCode)
{
    return QStringLiteral("<?xml version=\"1\" encoding=\"utf-8\" standalone=\"yes\"?> <VC device=\"") +
           xmlAttributeEscaped(hostName) + QStringLiteral("\" version=\"1.0\" acccode=\"") +
           xmlAttributeEscaped(accessCode) + QStringLiteral("\" />");
}

QString jsonLoginDocument(const QString& hostName, const QString& accessCode)
{
    return QStringLiteral("[ {\"cmd\":\"login\", \"device\":\"") + jsonStringEscaped(hostName) +
           QStringLiteral("\", \"version\":\"2.0\", \"acccode\":\"") +
           jsonStringEscaped(accessCodeAmpersandsReplaced(accessCode)) +
           QStringLiteral("\"}, {\"cmd\":\"nop\"} ]");
}

QByteArray loginUrl(Dialect dialect, const QString& deviceIp, const QString& document)
{
    // toPercentEncoding keeps exactly RFC 3986's unreserved set and writes
    // upper-case hexadecimal digits.
    return QByteArrayLiteral("http://") + deviceIp.toUtf8() + dialectPath(dialect).toLatin1() +
           document.toUtf8().toPercentEncoding();
}

QString firmwareQueryUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                             const QString& sessionId)
{
    return commandUrlText(dialect, deviceIp, hostName, sessionId, Command::FirmwareQuery);
}

QString keepAliveUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                         const QString& sessionId)
{
    return commandUrlText(dialect, deviceIp, hostName, sessionBytesAsText(sessionId), Command::KeepAlive);
}

QString logoutUrlText(Dialect dialect, const QString& deviceIp, const QString& hostName,
                      const QString& sessionId)
{
    return commandUrlText(dialect, deviceIp, hostName, sessionBytesAsText(sessionId), Command::Logout);
}

// ---------------------------------------------------------------------------
// Replies

JsonLoginReply readJsonLoginReply(const QByteArray& body)
{
    // Fixed distances from the start of each key: `session":"` is 10
    // characters, `errno":` 7. The characters in between are not checked.
    const QString text = QString::fromLatin1(body);
    JsonLoginReply reply;
    reply.sessionIndex = text.indexOf(QLatin1String("session"));
    if (reply.sessionIndex >= 0)
        reply.sessionId = text.mid(reply.sessionIndex + 10, 4);
    reply.errnoIndex = text.indexOf(QLatin1String("errno"));
    if (reply.errnoIndex >= 0)
        reply.resultCode = text.mid(reply.errnoIndex + 7, 3);
    return reply;
}

namespace {

// Building a tree costs time quadratic in its depth, and destroying it
// recurses once per level: a document is measured by a streaming pass first,
// which stops at the first element past the bound.
bool nestingWithinBound(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement && ++depth > maxXmlReplyNesting)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true;
}

// The reply as a document; false when it does not parse or nests too deep.
bool parseXmlReply(const QByteArray& body, QDomDocument& document)
{
    return nestingWithinBound(body) && document.setContent(body, true);
}

} // namespace

XmlLoginReply readXmlLoginReply(const QByteArray& body)
{
    // A body that does not parse counts as an empty document; the parser
    // would otherwise keep what it read before the error.
    QDomDocument document;
    if (!parseXmlReply(body, document))
        return {};
    const QDomElement root = document.documentElement();
    return {root.attribute(QStringLiteral("session")), root.attribute(QStringLiteral("code"))};
}

LoginOutcome jsonLoginOutcome(const QString& resultCode)
{
    if (resultCode == QLatin1String("104"))
        return LoginOutcome::SystemNotAccessible;
    if (resultCode == QLatin1String("103"))
        return LoginOutcome::TooManyUsers;
    if (resultCode == QLatin1String("100"))
        return LoginOutcome::WrongAccessCode;
    return LoginOutcome::Success;
}

LoginOutcome xmlLoginOutcome(const QString& resultCode, const QString& sessionId)
{
    if (resultCode == QLatin1String("104"))
        return LoginOutcome::SystemNotAccessible;
    if (resultCode == QLatin1String("103"))
        return LoginOutcome::TooManyUsers;
    return sessionId.isEmpty() ? LoginOutcome::WrongAccessCode : LoginOutcome::Success;
}

QString loginFailureText(LoginOutcome outcome)
{
    switch (outcome) {
    case LoginOutcome::SystemNotAccessible:
        return QStringLiteral("System cannot be accessed");
    case LoginOutcome::TooManyUsers:
        return QStringLiteral("Too many users");
    case LoginOutcome::WrongAccessCode:
        return QStringLiteral("Connection password incorrect");
    case LoginOutcome::Success:
        break;
    }
    return {};
}

LoginReplyAction loginReplyAction(int status, LoginAnswer other, LoginStage stage)
{
    if (stage == LoginStage::LoggedIn)
        return LoginReplyAction::CountAsKeepAliveAnswer;
    if (status == 200)
        return LoginReplyAction::ReadAndDecide;
    // One dialect's error says nothing while the other may still log in; a
    // 200 of the other, or an earlier box, has already told the user.
    if (other == LoginAnswer::Failed && stage == LoginStage::Waiting)
        return LoginReplyAction::ShowNotAccessible;
    return LoginReplyAction::ShowNothing;
}

namespace {

FirmwareVersion firmwareVersion(const QString& versionText, int mainAt, int childAt)
{
    FirmwareVersion version;
    version.versionText = versionText;
    version.mainField = versionText.mid(mainAt, 2);
    version.childField = versionText.mid(childAt, 2);
    return version;
}

} // namespace

FirmwareVersion readJsonFirmwareReply(const QByteArray& body)
{
    const int end = body.indexOf('\0');
    const QString text = QString::fromLatin1(end < 0 ? body : body.left(end));
    const int dataAt = text.indexOf(QLatin1String("data"));
    if (dataAt < 0)
        return {};
    // `data":"` is 7 characters; a short reply gives short fields, read as 0.
    FirmwareVersion version = firmwareVersion(text.mid(dataAt + 7, 8), 3, 6);
    const int main = version.mainField.toInt(nullptr, 10);
    const int child = version.childField.toInt(nullptr, 10);
    version.verdict = main > 0 && child < 8 ? FirmwareVerdict::Unsupported : FirmwareVerdict::Supported;
    return version;
}

FirmwareVersion readXmlFirmwareReply(const QByteArray& body)
{
    QDomDocument document;
    if (!parseXmlReply(body, document))
        return {};
    const QDomNode data = document.documentElement().firstChild().firstChild();
    if (!data.isElement() || data.toElement().tagName() != QLatin1String("data"))
        return {};
    FirmwareVersion version = firmwareVersion(data.firstChild().toText().data(), 6, 9);
    const int main = version.mainField.toInt(nullptr, 10);
    const int child = version.childField.toInt(nullptr, 10);
    const bool unsupported = main == 2 ? child <= 98 : main <= 1;
    version.verdict = unsupported ? FirmwareVerdict::Unsupported : FirmwareVerdict::Supported;
    return version;
}

// ---------------------------------------------------------------------------
// Session state and the main window's session slots

QString loginResultCode;
bool b_finish_ret = false;
bool loginDone = false;

namespace {

QMutex loginMutex;

void clearFinishFlag()
{
    QMutexLocker lock(&loginMutex);
    b_finish_ret = false;
}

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

void boundReply(QNetworkReply* reply)
{
    // The reply stops taking data once it holds more than it may keep.
    reply->setReadBufferSize(maxReplyBytes + 1);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > maxReplyBytes || total > maxReplyBytes)
            giveUp(reply);
    });
    // A timer of the reply's own goes with it; a single-shot timer would
    // outlive a handled reply for the whole time-out.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { giveUp(reply); });
    deadline->start(clientTimings.replyTimeoutMs);
}

// The HTTP status of a reply that came whole; 0 for one without a status or
// given up.
int httpStatus(QNetworkReply* reply)
{
    if (givenUp(reply))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QByteArray replyBody(QNetworkReply* reply)
{
    return givenUp(reply) ? QByteArray() : reply->readAll();
}

// A reply given up is no answer to a keep-alive: the device never completed it.
bool answersKeepAlive(const QNetworkReply* reply)
{
    return !givenUp(reply);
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

void retire(QNetworkAccessManager* manager)
{
    if (!manager)
        return;
    manager->setProperty(retiredProperty, true);
    deleteIfDone(manager);
}

void countOpenReply(QNetworkAccessManager* manager, int change)
{
    manager->setProperty(openRepliesProperty, manager->property(openRepliesProperty).toInt() + change);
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

void releaseTimer(QTimer*& timer)
{
    if (!timer)
        return;
    timer->stop();
    // The forced logout runs inside the keep-alive timer's own timeout.
    timer->deleteLater();
    timer = nullptr;
}

} // namespace

void clearLoginResultCode()
{
    loginResultCode.clear();
}

void MainWindow::on_BtnLogin_clicked()
{
    const QStringList keys = selectedProfileKeys(ui->listViewProfile, ui->listViewForID);
    if (keys.isEmpty()) {
        showMessage(this, tr("Warning"), tr("Please select a profile to log in"));
        return;
    }
    const StoredProfile profile = readProfile(keys.last());
    if (!profile.opened)
        return;
    deviceIp = profile.ip;
    if (profile.title.isEmpty() || deviceIp.isEmpty()) {
        showMessage(this, tr("Warning"), tr("This profile does not exist"));
        loadProfiles();
        return;
    }
    if (profile.codeUnreadable) {
        warnUnreadableAccessCode(this); // an empty code in its place would fail as a wrong password
        return;
    }

    // An earlier click's managers stay while their replies can still arrive.
    retire(managerMqs);
    retire(managerKrd);
    managerMqs = new QNetworkAccessManager(this);
    managerKrd = new QNetworkAccessManager(this);
    connect(managerMqs, &QNetworkAccessManager::finished, this, &MainWindow::finished);
    connect(managerKrd, &QNetworkAccessManager::finished, this, &MainWindow::finishedForKRD);
    hostName = QHostInfo::localHostName();
    sendGet(managerMqs,
            QUrl::fromEncoded(loginUrl(Dialect::Xml, deviceIp, xmlLoginDocument(hostName, profile.pw))));
    sendGet(managerKrd,
            QUrl::fromEncoded(loginUrl(Dialect::Json, deviceIp, jsonLoginDocument(hostName, profile.pw))));

    loginDone = false;
    mqsAnswer = LoginAnswer::Outstanding;
    krdAnswer = LoginAnswer::Outstanding;
    attemptFailureShown = false;
    showLoginBusy();
    timerLogin->start(clientTimings.loginTimeoutMs);
    b_finish_ret = true;
}

namespace {

// Each Login click has managers of its own. A reply that comes late to an
// earlier click's request (its login, or the logout of an earlier login)
// belongs to another attempt, perhaps to another device: it must not log in
// or fail the attempt under way with that device's session.
bool isEarlierClicksReply(const QNetworkReply* reply, const QNetworkAccessManager* current)
{
    return reply->manager() != current;
}

} // namespace

LoginStage MainWindow::loginStage() const
{
    if (loginDone)
        return LoginStage::LoggedIn;
    return attemptFailureShown ? LoginStage::FailureShown : LoginStage::Waiting;
}

void MainWindow::finishedForKRD(QNetworkReply* reply)
{
    reply->deleteLater();
    if (isEarlierClicksReply(reply, managerKrd))
        return;
    const int status = httpStatus(reply);
    const LoginReplyAction action = loginReplyAction(status, mqsAnswer, loginStage());
    if (action == LoginReplyAction::CountAsKeepAliveAnswer) {
        if (answersKeepAlive(reply))
            keepAliveMisses = 0;
        return;
    }
    qCDebug(lcDeskshare) << "KRD statusCodeV.toInt() = " << status;
    if (status == 404) {
        if (b_finish_ret) {
            QMutexLocker lock(&loginMutex);
            qCDebug(lcDeskshare) << "KRD b_finish_ret = FALSE";
            b_finish_ret = false;
            qCDebug(lcDeskshare) << "KRD b_finish_ret setting FALSE";
            qCDebug(lcDeskshare) << "KRD 404 return";
        }
    } else {
        clearFinishFlag();
    }
    if (action != LoginReplyAction::ReadAndDecide) {
        krdAnswer = LoginAnswer::Failed;
        settleFailedLoginReply(action);
        return;
    }

    krdAnswer = LoginAnswer::Decided;
    qCDebug(lcDeskshare) << "KRD 200 OK";
    isKrdFamily = true;
    showLoginIdle();
    const JsonLoginReply answer = readJsonLoginReply(replyBody(reply));
    qCDebug(lcDeskshare) << "sessionIdx = " << answer.sessionIndex;
    if (answer.errnoIndex >= 0) {
        qCDebug(lcDeskshare) << "==============================";
        qCDebug(lcDeskshare) << "errnoIdx = " << answer.errnoIndex;
        qCDebug(lcDeskshare) << "errno = " << answer.resultCode;
        qCDebug(lcDeskshare) << "==============================";
    }
    if (answer.sessionIndex >= 0)
        strSessionID = answer.sessionId;
    if (answer.errnoIndex >= 0)
        loginResultCode = answer.resultCode;

    const LoginOutcome outcome = jsonLoginOutcome(loginResultCode);
    if (outcome == LoginOutcome::WrongAccessCode)
        strSessionID.clear();
    concludeLogin(outcome, Dialect::Json);
}

void MainWindow::finished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (isEarlierClicksReply(reply, managerMqs))
        return;
    const int status = httpStatus(reply);
    qCDebug(lcDeskshare) << "MQS statusCodeV.toInt() = " << status;
    const LoginReplyAction action = loginReplyAction(status, krdAnswer, loginStage());
    if (action == LoginReplyAction::CountAsKeepAliveAnswer) {
        if (answersKeepAlive(reply))
            keepAliveMisses = 0;
        return;
    }
    if (status == 404) {
        if (b_finish_ret) {
            clearFinishFlag();
            qCDebug(lcDeskshare) << "MQS 404 return";
        }
    } else {
        QMutexLocker lock(&loginMutex);
        qCDebug(lcDeskshare) << "MQS b_finish_ret setting FALSE";
        b_finish_ret = false;
    }
    if (action != LoginReplyAction::ReadAndDecide) {
        mqsAnswer = LoginAnswer::Failed;
        settleFailedLoginReply(action);
        return;
    }

    mqsAnswer = LoginAnswer::Decided;
    qCDebug(lcDeskshare) << "MQS 200 OK";
    isKrdFamily = false;
    showLoginIdle();
    const XmlLoginReply answer = readXmlLoginReply(replyBody(reply));
    strSessionID = answer.sessionId;
    loginResultCode = answer.resultCode;
    concludeLogin(xmlLoginOutcome(loginResultCode, strSessionID), Dialect::Xml);
}

void MainWindow::settleFailedLoginReply(LoginReplyAction action)
{
    if (action != LoginReplyAction::ShowNotAccessible)
        return;
    showLoginIdle();
    showNotAccessible();
}

void MainWindow::showNotAccessible()
{
    // Marked before the box opens: replies are handled while it is open.
    attemptFailureShown = true;
    showMessage(this, tr("Warning"), tr("Remote system cannot be accessed"), &notAccessibleBox);
}

void MainWindow::concludeLogin(LoginOutcome outcome, Dialect dialect)
{
    if (outcome != LoginOutcome::Success) {
        attemptFailureShown = true;
        showMessage(this, tr("Warning"), loginFailureText(outcome));
        clearLoginResultCode();
        return;
    }

    // A time-out's box still open would contradict the login under it.
    if (notAccessibleBox)
        notAccessibleBox->done(QMessageBox::Ok);
    if (queryFirmware) {
        const bool json = dialect == Dialect::Json;
        QPointer<QNetworkAccessManager>& manager = json ? managerKrdFw : managerMqsFw;
        manager = new QNetworkAccessManager(this);
        if (json)
            connect(manager, &QNetworkAccessManager::finished, this, &MainWindow::finishedFWVersionKRD);
        else
            connect(manager, &QNetworkAccessManager::finished, this, &MainWindow::finishedFWVersion);
        sendGet(manager, QUrl(firmwareQueryUrlText(dialect, deviceIp, hostName, strSessionID)));
        retire(manager);
    }
    hideProfilePanel();
    showSharePanel();

    keepAliveTimer = new QTimer(this);
    connect(keepAliveTimer, &QTimer::timeout, this, &MainWindow::SendKeepAlive);
    keepAliveTimer->start(clientTimings.keepAliveIntervalMs);
    loginDone = true;
    loginRunning = true;
    keepAliveMisses = 0;
    channelConnected = false;
    clearChannelAnswers();
    b_triggerBtnStop = false;
    timerTriggerStop = new QTimer(this);
    connect(timerTriggerStop, &QTimer::timeout, this, &MainWindow::triggerBtnStop);
    timerTriggerStop->start(5);
    firmwareCheckPending = true;
}

void MainWindow::slotTimeout()
{
    showLoginIdle();
    showNotAccessible();
}

void MainWindow::finishedFWVersionKRD(QNetworkReply* reply)
{
    reply->deleteLater();
    const FirmwareVersion version = readJsonFirmwareReply(replyBody(reply));
    if (version.verdict == FirmwareVerdict::None)
        return;
    qCDebug(lcDeskshare) << "1 Main " << version.versionText;
    qCDebug(lcDeskshare) << "1 Child " << version.versionText;
    qCDebug(lcDeskshare) << "2 Main " << version.mainField;
    qCDebug(lcDeskshare) << "2 Child " << version.childField;
    applyFirmwareVerdict(version.verdict, reply->manager());
}

void MainWindow::finishedFWVersion(QNetworkReply* reply)
{
    reply->deleteLater();
    applyFirmwareVerdict(readXmlFirmwareReply(replyBody(reply)).verdict, reply->manager());
}

void MainWindow::applyFirmwareVerdict(FirmwareVerdict verdict, QNetworkAccessManager* from)
{
    if (verdict != FirmwareVerdict::Unsupported)
        return;
    showMessage(this, tr("Warning"), tr("Not support content sharing"));
    queryFirmware = true;
    // The box runs the event loop: the login may have ended meanwhile, or
    // ended before the reply came, or a newer login may be running. Only the
    // running login's own verdict ends it; its timers and channel are gone
    // once it has ended.
    const bool ownLogin = from == (isKrdFamily ? managerKrdFw : managerMqsFw);
    if (firmwareCheckPending && loginRunning && ownLogin) {
        firmwareCheckPending = false;
        on_BtnLogout_clicked();
    }
}

void MainWindow::SendKeepAlive()
{
    // A tick during the logout's own pauses finds the login ended.
    if (!loginRunning)
        return;
    const Dialect dialect = isKrdFamily ? Dialect::Json : Dialect::Xml;
    sendGet(isKrdFamily ? managerKrd : managerMqs,
            QUrl(keepAliveUrlText(dialect, deviceIp, hostName, strSessionID)));
    qCDebug(lcDeskshare) << (isKrdFamily ? "KRD keepalive" : "MQS keepalive");
    if (++keepAliveMisses > 2) {
        qCDebug(lcDeskshare) << "Need Log Out!!!!!!";
        keepAliveMisses = 0;
        on_BtnLogout_clicked();
    }
}

void MainWindow::on_BtnLogout_clicked()
{
    // Every way out of a login comes here, some from inside a box or a pause
    // of another; the first ends the login, the others find none to end.
    if (!loginRunning)
        return;
    loginRunning = false;
    if (timerFirstImg->isActive()) {
        qCDebug(lcDeskshare) << "In BTNlogout triger stop";
        on_BtnStop_clicked();
        holdFlow(100);
    }
    closeControlChannel();
    enableSharePending = true;
    if (keepAliveTimer)
        keepAliveTimer->stop();
    keepAliveMisses = 0;

    disconnect(managerMqs, &QNetworkAccessManager::finished, this, &MainWindow::finished);
    disconnect(managerKrd, &QNetworkAccessManager::finished, this, &MainWindow::finishedForKRD);
    if (isKrdFamily) {
        qCDebug(lcDeskshare) << "KRD Logout";
        sendGet(managerKrd, QUrl(logoutUrlText(Dialect::Json, deviceIp, hostName, strSessionID)));
    } else {
        qCDebug(lcDeskshare) << "MQS Logout";
        sendGet(managerMqs, QUrl(logoutUrlText(Dialect::Xml, deviceIp, hostName, strSessionID)));
    }
    isKrdFamily = false;
    // The ended login's managers send nothing more; they go once the logout
    // and any reply still out have ended.
    retire(std::exchange(managerMqs, nullptr));
    retire(std::exchange(managerKrd, nullptr));

    if (rtpSession) {
        exitSession(rtpSession);
        exitRtp();
        rtpSession = nullptr;
    }
    hideSharePanel();
    showProfilePanel();
    ui->labelLoginStatus->hide();
    ui->labelShareStatus->hide();
    releaseTimer(timerTriggerStop);
    releaseTimer(keepAliveTimer);
}
