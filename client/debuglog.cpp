/*
 * Defines the deskshare category, with info and above on by default.
 */
#include "debuglog.h"

Q_LOGGING_CATEGORY(lcDeskshare, "deskshare", QtInfoMsg)
