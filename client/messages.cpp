/*
 * Builds every message box of the client through one factory and, for the modal ones, makes OK the
 * default and blocks in exec() until the box is closed. The public functions differ only in icon,
 * title, opener and whether the opener's skin is kept off the box. The non-modal notice instead
 * releases the box to Qt, which deletes it when it is closed because of WA_DeleteOnClose.
 */
#include "messages.h"

#include "skin.h"

#include <QMessageBox>

#include <memory>

namespace {

enum class OpenerSheet
{
    HandedDown,
    KeptOff
};

// Every box of the client is made here.
std::unique_ptr<QMessageBox> okBox(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                   const QString& text)
{
    return std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok, parent);
}

void runModalBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                 OpenerSheet sheet, QPointer<QMessageBox>* open = nullptr)
{
    const std::unique_ptr<QMessageBox> box = okBox(parent, icon, title, text);
    box->setDefaultButton(QMessageBox::Ok);
    if (sheet == OpenerSheet::KeptOff)
        keepOpenerSkinOff(box.get());
    // A QPointer clears itself when the box is destroyed as this function returns, so whoever
    // holds `open` finds null afterwards.
    if (open)
        *open = box.get();
    box->exec();
}

} // namespace

void showMessage(QWidget* parent, const QString& title, const QString& text, QPointer<QMessageBox>* open)
{
    runModalBox(parent, QMessageBox::Information, title, text, OpenerSheet::KeptOff, open);
}

void showWarning(const QString& text)
{
    showMessage(nullptr, QStringLiteral("Warning"), text);
}

void showInformation(QWidget* parent, const QString& title, const QString& text)
{
    runModalBox(parent, QMessageBox::Information, title, text, OpenerSheet::HandedDown);
}

void showDatabaseError(const QString& text)
{
    runModalBox(nullptr, QMessageBox::Warning, QStringLiteral("Database Error"), text,
                OpenerSheet::HandedDown);
}

void showNonModalNotice(const QString& text)
{
    QMessageBox* box = okBox(nullptr, QMessageBox::NoIcon, QString(), text).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
