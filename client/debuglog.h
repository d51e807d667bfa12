#pragma once

// The program's debug lines, off unless asked for: QT_LOGGING_RULES="deskshare.debug=true".
// A share writes several per frame, too many for a user's terminal.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDeskshare)
