// The main window's login: both dialects' requests, the replies that decide
// the login, the firmware check, the keep-alive and the logout.
#include "debuglog.h"

#include "clientstate.h"
#include "deviceprotocol.h"
#include "devicerequests.h"
#include "flowhold.h"
#include "mainwindow.h"
#include "messages.h"
#include "profilestore.h"
#include "timings.h"
#include "ui_mainwindow.h"

#include <PelmRtp.h>

#include <QDebug>
#include <QHostInfo>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

QMutex loginMutex;

void clearFinishFlag()
{
    QMutexLocker lock(&loginMutex);
    b_finish_ret = false;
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
    managerMqs = newRequestManager(this);
    managerKrd = newRequestManager(this);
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

bool MainWindow::takenAsKeepAliveAnswer(const QNetworkReply* reply, LoginReplyAction action)
{
    if (action != LoginReplyAction::CountAsKeepAliveAnswer)
        return false;
    if (answersKeepAlive(reply))
        keepAliveMisses = 0;
    return true;
}

void MainWindow::finishedForKRD(QNetworkReply* reply)
{
    reply->deleteLater();
    if (isEarlierClicksReply(reply, managerKrd))
        return;
    const int status = httpStatus(reply);
    const LoginReplyAction action = loginReplyAction(status, mqsAnswer, loginStage());
    if (takenAsKeepAliveAnswer(reply, action))
        return;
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
    if (!takeLoginReply(krdAnswer, action))
        return;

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
    if (takenAsKeepAliveAnswer(reply, action))
        return;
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
    if (!takeLoginReply(mqsAnswer, action))
        return;

    qCDebug(lcDeskshare) << "MQS 200 OK";
    isKrdFamily = false;
    showLoginIdle();
    const XmlLoginReply answer = readXmlLoginReply(replyBody(reply));
    strSessionID = answer.sessionId;
    loginResultCode = answer.resultCode;
    concludeLogin(xmlLoginOutcome(loginResultCode, strSessionID), Dialect::Xml);
}

bool MainWindow::takeLoginReply(LoginAnswer& answer, LoginReplyAction action)
{
    if (action == LoginReplyAction::ReadAndDecide) {
        answer = LoginAnswer::Decided;
        return true;
    }
    answer = LoginAnswer::Failed;
    if (action == LoginReplyAction::ShowNotAccessible) {
        showLoginIdle();
        showNotAccessible();
    }
    return false;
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
        manager = newRequestManager(this);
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
