#include "dialog.h"

#include "devicesession.h"
#include "skin.h"
#include "ui_dialog.h"

#include <QIntValidator>

#include <array>

namespace {

// Qt 6 lets a value above the top through while it has no more digits than
// the top (it could still be edited down); an address part is refused as
// soon as it leaves 0-255, as the field's range promises.
class AddressPartValidator : public QIntValidator
{
public:
    explicit AddressPartValidator(QObject* parent) : QIntValidator(0, 255, parent) {}

    State validate(QString& input, int& position) const override
    {
        const State state = QIntValidator::validate(input, position);
        bool isNumber = false;
        const int value = locale().toInt(input, &isNumber);
        return state == Intermediate && isNumber && value > top() ? Invalid : state;
    }
};

std::array<QLineEdit*, 4> addressFields(const Ui::Dialog* ui)
{
    return {ui->QLEditIP1, ui->QLEditIP2, ui->QLEditIP3, ui->QLEditIP4};
}

} // namespace

Dialog::Dialog(QWidget* parent) : QDialog(parent), ui(new Ui::Dialog)
{
    ui->setupUi(this);
    for (QLineEdit* field : addressFields(ui)) {
        field->setValidator(new AddressPartValidator(this));
    }
    applySkin(
        ui->BtnOk, buttonSheet3,
        {QStringLiteral("btn_ok.png"), QStringLiteral("btn_ok_down.png"), QStringLiteral("btn_ok_over.png")});
    applySkin(ui->BtnCancel, buttonSheet3,
              {QStringLiteral("btn_cancel.png"), QStringLiteral("btn_cancel_down.png"),
               QStringLiteral("btn_cancel_over.png")});
    connect(ui->BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

Dialog::~Dialog()
{
    delete ui;
}

QString Dialog::getTitle() const
{
    return ui->QLEditTitle->text();
}

QString Dialog::getIP() const
{
    QStringList parts;
    for (const QLineEdit* field : addressFields(ui)) {
        parts << field->text();
    }
    return parts.join(QLatin1Char('.'));
}

QString Dialog::getPW() const
{
    return ui->QLEditPW->text();
}

void Dialog::setProfile(const QString& title, const QString& ip, const QString& pw)
{
    ui->QLEditTitle->setText(title);
    ui->QLEditPW->setText(pw);
    const QStringList parts = ip.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    const std::array<QLineEdit*, 4> fields = addressFields(ui);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        fields[i]->setText(parts.value(static_cast<int>(i)));
    }
}

void Dialog::on_BtnOk_clicked()
{
    if (ui->QLEditTitle->text().isEmpty()) {
        showMessage(this, QStringLiteral("Warning"), QStringLiteral("Please fill in profile title"));
        return;
    }
    for (const QLineEdit* field : addressFields(ui)) {
        if (field->text().isEmpty()) {
            showMessage(this, QStringLiteral("Warning"), QStringLiteral("Please fill in full IP address"));
            return;
        }
    }
    accept();
}
