// Temporary: empty bodies for the main window's operations that are still
// being written, so that the program links meanwhile. Each module deletes its
// own entries here when it defines them; this file goes once it is empty.
#include "mainwindow.h"

#include <QByteArray>
#include <QString>

// device session
void MainWindow::on_BtnLogin_clicked() {}
void MainWindow::finished(QNetworkReply*) {}
void MainWindow::finishedForKRD(QNetworkReply*) {}
void MainWindow::slotTimeout() {}
void MainWindow::finishedFWVersion(QNetworkReply*) {}
void MainWindow::finishedFWVersionKRD(QNetworkReply*) {}
void MainWindow::SendKeepAlive() {}
void MainWindow::on_BtnLogout_clicked() {}

// share flow
void MainWindow::on_BtnShare_clicked() {}
void MainWindow::on_BtnStop_clicked() {}
void MainWindow::triggerBtnStop() {}
void MainWindow::establishConnect() {}

// capture
void MainWindow::SendFirtSharedImg() {}
void MainWindow::SendSharedImg() {}
void MainWindow::on_BtnSelectApp_clicked() {}
void MainWindow::probeAppWindow() {}
int MainWindow::captureAndSendFrame() { return 0; }
void MainWindow::sendFrameRtp(const QByteArray&, const QByteArray&, int, int) {}

// profiles
void MainWindow::loadProfiles() {}
void MainWindow::insertProfile(const QString&, const QString&, const QString&) {}
void MainWindow::updateProfile(const QString&, const QString&, const QString&, const QString&) {}
void MainWindow::editProfile(const QString&) {}
void MainWindow::deleteProfile(const QString&) {}
void MainWindow::on_BtnAdd_clicked() {}
void MainWindow::on_BtnEdit_clicked() {}
void MainWindow::on_BtnDel_clicked() {}
