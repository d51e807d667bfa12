// Qt Test's QTRY_ macros wait 5 s for their condition; here they wait progressTimeoutMs, so that every wait
// of a Qt test on the program's progress holds on a slow, loaded machine.
#pragma once

#include "progress.h"

#include <QTest>

#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, progressTimeoutMs)
#define QTRY_VERIFY2(expr, message) QTRY_VERIFY2_WITH_TIMEOUT(expr, message, progressTimeoutMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, progressTimeoutMs)
