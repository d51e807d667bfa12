/*
 * Implements the profile form: the constructor puts a digits-only 0–255 validator on each of the
 * four address fields and skins the buttons. setProfile spreads a stored address over the fields
 * and getIP joins them back with dots. OK accepts only with a title and four acceptable address
 * parts, and Cancel rejects.
 */
#include "dialog.h"

#include "messages.h"
#include "skin.h"
#include "ui_dialog.h"

#include <QIntValidator>

#include <algorithm>
#include <array>

namespace {

// An address part is digits only, 0-255. QIntValidator alone lets a sign
// through ("+" and "+1" pass for the range 0-255), and in Qt 6 a value above
// the top while it has no more digits than the top.
class AddressPartValidator : public QIntValidator
{
public:
    explicit AddressPartValidator(QObject* parent) : QIntValidator(0, 255, parent) {}

    State validate(QString& input, int& /*position*/) const override
    {
        const bool digitsOnly = std::all_of(input.cbegin(), input.cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (!digitsOnly) {
            return Invalid;
        }
        if (input.isEmpty()) {
            // An empty part is Intermediate, so a field can be cleared while typing but still
            // fails hasAcceptableInput on OK.
            return Intermediate;
        }
        bool isNumber = false;
        const int value = input.toInt(&isNumber);
        // Leading zeros pass: "007" converts to 7 and is Acceptable, while "256" is over top() and
        // Invalid.
        return isNumber && value <= top() ? Acceptable : Invalid;
    }
};

// The fields are in address order, which getIP, setProfile and on_BtnOk_clicked all rely on.
std::array<QLineEdit*, 4> addressFields(const Ui::Dialog* ui)
{
    return {ui->QLEditIP1, ui->QLEditIP2, ui->QLEditIP3, ui->QLEditIP4};
}

} // namespace

Dialog::Dialog(QWidget* parent) : QDialog(parent), ui(new Ui::Dialog)
{
    ui->setupUi(this);
    for (QLineEdit* field : addressFields(ui)) {
        // Parented to the dialog, so the validators are deleted with it.
        field->setValidator(new AddressPartValidator(this));
    }
    applySkin(
        ui->BtnOk, buttonSheet3,
        {QStringLiteral("btn_ok.png"), QStringLiteral("btn_ok_down.png"), QStringLiteral("btn_ok_over.png")});
    applySkin(ui->BtnCancel, buttonSheet3,
              {QStringLiteral("btn_cancel.png"), QStringLiteral("btn_cancel_down.png"),
               QStringLiteral("btn_cancel_over.png")});
    // OK has no connection here; setupUi's slot naming binds on_BtnOk_clicked, which runs the
    // checks before accepting.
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

bool Dialog::accessCodeEdited() const
{
    return ui->QLEditPW->isModified();
}

void Dialog::setProfile(const QString& title, const QString& ip, const QString& pw)
{
    ui->QLEditTitle->setText(title);
    ui->QLEditPW->setText(pw);
    const QStringList parts = ip.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    const std::array<QLineEdit*, 4> fields = addressFields(ui);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // parts.value() gives an empty string for an index past the end, so "10.0.1" leaves the
        // fourth field blank.
        fields[i]->setText(parts.value(static_cast<int>(i)));
    }
}

void Dialog::on_BtnOk_clicked()
{
    if (ui->QLEditTitle->text().isEmpty()) {
        showMessage(this, QStringLiteral("Warning"), QStringLiteral("Please fill in profile title"));
        return;
    }
    // A stored address reaches the fields without the validators: its parts
    // are checked here too.
    for (const QLineEdit* field : addressFields(ui)) {
        // This runs each field's validator, so an empty or over-range part stops the accept.
        if (!field->hasAcceptableInput()) {
            showMessage(this, QStringLiteral("Warning"), QStringLiteral("Please fill in full IP address"));
            return;
        }
    }
    accept();
}
