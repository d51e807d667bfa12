// Temporary: empty bodies for the main window's operations that are still
// being written, so that the program links meanwhile. Each module deletes its
// own entries here when it defines them; this file goes once it is empty.
#include "mainwindow.h"

#include <QByteArray>
#include <QString>

