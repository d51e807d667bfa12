#pragma once

#include <QMainWindow>
#include <QPointer>

class QCloseEvent;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QPixmap;
class QTimer;
class dlgTasklist;
enum class Dialect;
enum class FirmwareVerdict;
enum class LoginAnswer;
enum class LoginOutcome;
enum class LoginReplyAction;
enum class LoginStage;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    // mainwindow.cpp
    void enableBtnStop();
    void enableBtnShare();
    void slotProgressBar();
    void on_QRadioBtnApp_clicked();
    void on_QRadioBtnDesktop_clicked();
    // mainwindow_profiles.cpp
    void on_BtnAdd_clicked();
    void on_BtnEdit_clicked();
    void on_BtnDel_clicked();
    // mainwindow_login.cpp
    void on_BtnLogin_clicked();
    void finished(QNetworkReply* reply);
    void finishedForKRD(QNetworkReply* reply);
    void slotTimeout();
    void finishedFWVersion(QNetworkReply* reply);
    void finishedFWVersionKRD(QNetworkReply* reply);
    void SendKeepAlive();
    void on_BtnLogout_clicked();
    // mainwindow_share.cpp
    void on_BtnSelectApp_clicked();
    void on_BtnShare_clicked();
    // mainwindow_stop.cpp
    void on_BtnStop_clicked();
    void triggerBtnStop();
    // mainwindow_frames.cpp
    void SendFirtSharedImg();
    void SendSharedImg();

private:
    // Tests reach the private operations through an accessor of their own.
    friend class MainWindowTestAccess;

    // Panels and the controls the ticks enable (mainwindow.cpp)
    void showProfilePanel();
    void hideProfilePanel();
    void showSharePanel();
    void hideSharePanel();
    // After a share has stopped: Stop off, the share source selectable again.
    void restoreSourceControls();
    void showLoginBusy();
    void showLoginIdle();

    // Profiles (mainwindow_profiles.cpp)
    void loadProfiles();
    void insertProfile(const QString& title, const QString& ip, const QString& pw);
    void updateProfile(const QString& key, const QString& title, const QString& ip, const QString& pw);
    void updateProfileKeepingCode(const QString& key, const QString& title, const QString& ip);
    void editProfile(const QString& key);
    void deleteProfile(const QString& key);
    // The chosen profiles' keys; with none chosen, the warning is shown.
    QStringList selectedProfilesOrWarn(const QString& warning);

    // Login, firmware check, keep-alive and logout (mainwindow_login.cpp)
    LoginStage loginStage() const;
    // True once logged in, when every login reply is a keep-alive's; one the
    // device completed resets the miss count.
    bool takenAsKeepAliveAnswer(const QNetworkReply* reply, LoginReplyAction action);
    // Records what a dialect's reply came to; true when its body decides the login.
    bool takeLoginReply(LoginAnswer& answer, LoginReplyAction action);
    void showNotAccessible();
    void concludeLogin(LoginOutcome outcome, Dialect dialect);
    void applyFirmwareVerdict(FirmwareVerdict verdict, QNetworkAccessManager* from);

    // Share start (mainwindow_share.cpp) and end (mainwindow_stop.cpp)
    void establishConnect();
    void closeControlChannel();

    // Frames sent over RTP (mainwindow_frames.cpp)
    int captureAndSendFrame();
    void sendFrameRtp(const QByteArray& localAddress, const QByteArray& remoteAddress, int localPort,
                      int remotePort);

    Ui::MainWindow* ui;
    QTimer* timerFirstImg;
    QTimer* timerSharedImg;
    QTimer* timerTriggerStop = nullptr;
    QTimer* timerProgress;
    QTimer* timerLogin;
    QTimer* timerEnableStop;
    QTimer* timerEnableShare;
    QPixmap* probePixmap = nullptr;
    dlgTasklist* taskDialog = nullptr;
    bool channelConnected = false;
    // From login success to the start of its logout.
    bool loginRunning = false;
    bool queryFirmware = true;
    bool firmwareCheckPending = false;
    QNetworkAccessManager* managerMqs = nullptr;
    // Each carries one query and goes once its reply is handled.
    QPointer<QNetworkAccessManager> managerMqsFw;
    QPointer<QNetworkAccessManager> managerKrdFw;
    QNetworkAccessManager* managerKrd = nullptr;
    // The login attempt under way: what each dialect's request has come to,
    // whether a failure was shown, and the box of "Remote system cannot be
    // accessed" while it is open.
    LoginAnswer mqsAnswer{};
    LoginAnswer krdAnswer{};
    bool attemptFailureShown = false;
    QPointer<QMessageBox> notAccessibleBox;
};
