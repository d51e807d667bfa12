#pragma once

// The form in which one connection profile is entered or edited: a title, an
// IPv4 address in four fields and an access code. It keeps nothing itself;
// its opener reads the values back when the user confirms.

#include <QDialog>

namespace Ui {
class Dialog;
}

class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget* parent = nullptr);
    ~Dialog() override;

    QString getTitle() const;
    // The four address fields joined with ".", each exactly as typed.
    QString getIP() const;
    QString getPW() const;
    // Whether the user changed the access code field since setProfile().
    bool accessCodeEdited() const;
    // Splits `ip` at "."; fields without a part of their own are left empty
    // and parts after the fourth are ignored.
    void setProfile(const QString& title, const QString& ip, const QString& pw);

private slots:
    void on_BtnOk_clicked();

private:
    Ui::Dialog* ui;
};
