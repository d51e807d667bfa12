#include "flowhold.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <optional>

namespace {

int flowPausesRunning = 0;

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

// As the window manager's request would have been: refused while a modal box
// blocks the window.
void closeUnlessBlocked(QWindow* window)
{
    if (!QGuiApplication::modalWindow())
        window->close();
}

// Lives as long as the outermost pause. Input held for later would act on
// whatever the flow has put under the pointer by then, so it reaches no
// window at all. A request to close a window that is not a modal box waits
// for the end: its answer may be a box, which would stretch the pause.
class PauseInputFilter : public QObject
{
public:
    PauseInputFilter() { qApp->installEventFilter(this); }

    ~PauseInputFilter() override
    {
        qApp->removeEventFilter(this);
        for (const QPointer<QWindow>& window : std::as_const(closeRequests)) {
            if (window)
                QTimer::singleShot(0, window, [target = window.data()] { closeUnlessBlocked(target); });
        }
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!event->spontaneous())
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Taken by the window itself, so that no shortcut fires either.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::Close) {
            auto* window = qobject_cast<QWindow*>(receiver);
            if (!window || window->isModal())
                return false;
            if (!closeRequests.contains(window))
                closeRequests << window;
            event->ignore();
            return true;
        }
        return isUserInput(event->type());
    }

private:
    QList<QPointer<QWindow>> closeRequests;
};

} // namespace

void holdFlow(int milliseconds)
{
    std::optional<PauseInputFilter> inputDropped;
    if (flowPausesRunning == 0)
        inputDropped.emplace();
    ++flowPausesRunning;
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    --flowPausesRunning;
}

bool flowPaused()
{
    return flowPausesRunning > 0;
}
