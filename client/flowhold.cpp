#include "flowhold.h"

#include <QEventLoop>
#include <QTimer>

namespace {

int flowPausesRunning = 0;

} // namespace

void holdFlow(int milliseconds)
{
    ++flowPausesRunning;
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    --flowPausesRunning;
}

bool flowPaused()
{
    return flowPausesRunning > 0;
}
