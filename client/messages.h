#pragma once

// The client's message boxes. Each has one OK button; the modal ones make it
// the default and run the event loop while they are open.

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// The modal information box of the "Warning" messages. It keeps the opener's
// window image off itself, so that it reads the same over any window.
// `open`, when given, points at the box while it is open, so that it can be
// closed from elsewhere.
void showMessage(QWidget* parent, const QString& title, const QString& text,
                 QPointer<QMessageBox>* open = nullptr);

// A "Warning" of the share flow, without an opener.
void showWarning(const QString& text);

// The modal information box under the opener's own sheet.
void showInformation(QWidget* parent, const QString& title, const QString& text);

// "Database Error" with the driver's (or the sealing's) text: a modal warning
// box without an opener.
void showDatabaseError(const QString& text);

// A box without title or icon that leaves the share running; it goes once closed.
void showNonModalNotice(const QString& text);
