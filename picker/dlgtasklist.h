#pragma once

// The application picker: lists the titles of the visible top-level
// application windows, as they are when it is built, and gives back the one
// the user selects.

#include <platform/windowsystem.h>

#include <QDialog>
#include <QString>

#include <cstdint>

namespace Ui {
class dlgTasklist;
}

class dlgTasklist : public QDialog
{
    Q_OBJECT

public:
    explicit dlgTasklist(QWidget* parent = nullptr);
    ~dlgTasklist() override;

    // The title of the last selected row; empty when none is selected.
    QString getSelectedApp();

private:
    Ui::dlgTasklist* ui;
};

// Called for every top-level window while a picker is built: adds the title
// of each window the picker lists. Always true, so the enumeration goes on.
bool enumWindowsProc(const platform::WindowFacts& window, std::intptr_t context);
