#pragma once

// The skins: style-sheet templates whose %1..%4 are image paths, and the
// rule that finds the images in the "ui" folder beside the executable.

#include <QString>
#include <QStringList>

class QWidget;

extern const QString centralWidgetSheet;
extern const QString listViewSheet;
extern const QString buttonSheet4;
extern const QString buttonSheet4b;
extern const QString buttonSheet3;
extern const QString progressBarSheet;
extern const QString dialogSheet;

// The executable's folder + "/ui/" + fileName, unquoted and unescaped.
QString skinPath(const QString& fileName);

// Fills the template's placeholders, lowest first, with the skin paths of the
// given image files, each quoted and escaped as a sheet string, and sets the
// result as the widget's style sheet.
void applySkin(QWidget* widget, const QString& sheetTemplate, const QStringList& imageFiles = {});

// Qt hands a window's sheet down to the windows opened from it: a message box
// of the profile dialog would show its dark text on the dialog's image. This
// keeps the opener's window image off such a box.
void keepOpenerSkinOff(QWidget* window);
