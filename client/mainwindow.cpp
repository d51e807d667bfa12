#include "mainwindow.h"

#include "clientstate.h"
#include "dlgtasklist.h"
#include "skin.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QTimer>

namespace {

void applyMainWindowSkins(Ui::MainWindow* ui)
{
    const auto buttonImages = [](const QString& stem, bool withInactive) {
        QStringList files{stem + ".png", stem + "_down.png", stem + "_over.png"};
        if (withInactive)
            files << stem + "_inactive.png";
        return files;
    };
    applySkin(ui->centralWidget, centralWidgetSheet, {"main_bg.png"});
    applySkin(ui->listViewProfile, listViewSheet, {"profile_bg.png"});
    applySkin(ui->BtnLogin, buttonSheet4, buttonImages("btn_login", true));
    applySkin(ui->BtnAdd, buttonSheet4, buttonImages("btn_add", true));
    applySkin(ui->BtnDel, buttonSheet4, buttonImages("btn_delete", true));
    applySkin(ui->BtnEdit, buttonSheet4, buttonImages("btn_edit", true));
    applySkin(ui->BtnSelectApp, buttonSheet4, buttonImages("btn_select_program", true));
    applySkin(ui->BtnStop, buttonSheet4b, buttonImages("btn_stop", true));
    applySkin(ui->BtnShare, buttonSheet4b, buttonImages("btn_share", true));
    applySkin(ui->BtnLogout, buttonSheet3, buttonImages("btn_logout", false));
    applySkin(ui->progressBar, progressBarSheet);
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    applyMainWindowSkins(ui);
    taskDialog = nullptr;
    setWindowTitle(tr("BelmoraShare v11.0.0.24"));
    hideSharePanel();
    showProfilePanel();
    loadProfiles();

    ui->BtnSelectApp->setEnabled(false);
    ui->BtnStop->setEnabled(false);
    ui->lineEditApp->setEnabled(false);
    ui->listViewForID->hide();

    queryFirmware = true;
    shareRejected = false;
    shareAccepted = false;
    firmwareCheckPending = false;
    loggedInUi = false;
    enableStopPending = false;
    enableSharePending = false;
    isKrdFamily = false;

    ui->progressBar->hide();
    ui->progressBar->setRange(0, 100);
    ui->labelLoginStatus->hide();
    ui->labelLoginStatus->setText("<font color='#F2F2F2'>Log in ...</font>");
    ui->labelShareStatus->hide();
    ui->labelShareStatus->setText("<font color='#F2F2F2'>Sharing</font>");

    const auto makeTimer = [this](void (MainWindow::*slot)(), int repeatMs) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, slot);
        if (repeatMs > 0)
            timer->start(repeatMs);
        return timer;
    };
    timerLogin = makeTimer(&MainWindow::slotTimeout, 0);
    timerFirstImg = makeTimer(&MainWindow::SendFirtSharedImg, 0);
    timerSharedImg = makeTimer(&MainWindow::SendSharedImg, 0);
    timerProgress = makeTimer(&MainWindow::slotProgressBar, 20);
    timerEnableStop = makeTimer(&MainWindow::enableBtnStop, 10);
    timerEnableShare = makeTimer(&MainWindow::enableBtnShare, 10);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::showProfilePanel()
{
    ui->labelConnection->show();
    ui->listViewProfile->show();
    ui->BtnLogin->show();
    ui->BtnAdd->show();
    ui->BtnDel->show();
    ui->BtnEdit->show();
    loggedInUi = false;
}

void MainWindow::hideProfilePanel()
{
    ui->labelConnection->hide();
    ui->listViewProfile->hide();
    ui->BtnLogin->hide();
    ui->BtnAdd->hide();
    ui->BtnDel->hide();
    ui->BtnEdit->hide();
}

// The single-window controls stay hidden: the desktop is always the source.
void MainWindow::showSharePanel()
{
    ui->labelShare->show();
    ui->QRadioBtnDesktop->show();
    ui->BtnStop->show();
    ui->BtnShare->show();
    ui->BtnLogout->show();
    ui->QRadioBtnApp->hide();
    ui->lineEditApp->hide();
    ui->BtnSelectApp->hide();
    loggedInUi = true;
}

void MainWindow::hideSharePanel()
{
    ui->labelShare->hide();
    ui->QRadioBtnApp->hide();
    ui->QRadioBtnDesktop->hide();
    ui->lineEditApp->hide();
    ui->BtnSelectApp->hide();
    ui->BtnStop->hide();
    ui->BtnShare->hide();
    ui->BtnLogout->hide();
}

void MainWindow::showLoginBusy()
{
    ui->progressBar->show();
    ui->labelLoginStatus->show();
    for (QWidget* widget : {static_cast<QWidget*>(ui->listViewProfile), static_cast<QWidget*>(ui->BtnLogin),
                            static_cast<QWidget*>(ui->BtnAdd), static_cast<QWidget*>(ui->BtnDel),
                            static_cast<QWidget*>(ui->BtnEdit)})
        widget->setEnabled(false);
    loginBusy = true;
}

void MainWindow::showLoginIdle()
{
    ui->progressBar->hide();
    ui->labelLoginStatus->hide();
    for (QWidget* widget : {static_cast<QWidget*>(ui->listViewProfile), static_cast<QWidget*>(ui->BtnLogin),
                            static_cast<QWidget*>(ui->BtnAdd), static_cast<QWidget*>(ui->BtnDel),
                            static_cast<QWidget*>(ui->BtnEdit)})
        widget->setEnabled(true);
    loginBusy = false;
    timerLogin->stop();
}

// The receive thread may not touch widgets, so it raises flags that these
// ticks turn into button states.
void MainWindow::enableBtnShare()
{
    if (enableSharePending.exchange(false))
        ui->BtnShare->setEnabled(true);
}

void MainWindow::enableBtnStop()
{
    if (enableStopPending.exchange(false))
        ui->BtnStop->setEnabled(true);
}

void MainWindow::slotProgressBar()
{
    if (!loginBusy) {
        progressValue = 0;
        return;
    }
    ui->progressBar->setValue(progressValue);
    if (++progressValue > 100)
        progressValue = 0;
}

void MainWindow::on_QRadioBtnDesktop_clicked()
{
    ui->BtnShare->setEnabled(true);
    ui->BtnSelectApp->setEnabled(false);
}

void MainWindow::on_QRadioBtnApp_clicked()
{
    ui->BtnShare->setEnabled(true);
    ui->BtnSelectApp->setEnabled(true);
    if (ui->lineEditApp->text().isEmpty())
        ui->BtnShare->setEnabled(false);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (taskDialog)
        taskDialog->close();
    if (!loggedInUi)
        return;
    QMessageBox::information(this, tr("Warning"), tr("Please log out first"), QMessageBox::Ok, QMessageBox::Ok);
    event->ignore();
}
