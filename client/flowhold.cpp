#include "flowhold.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QList>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

int flowPausesRunning = 0;

// Pauses shorter than this pass without the busy pointer, so that it does not flicker.
constexpr int busyPointerDelayMs = 300;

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
    case QEvent::ShortcutOverride:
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

QWindow* windowOf(QObject* receiver)
{
    if (auto* widget = qobject_cast<QWidget*>(receiver))
        return widget->window()->windowHandle();
    return qobject_cast<QWindow*>(receiver);
}

// The flow may be waiting for the box's answer. Qt keeps its input from the
// windows that the box blocks.
bool isForModalBox(QObject* receiver)
{
    QWindow* modal = QGuiApplication::modalWindow();
    QWindow* window = windowOf(receiver);
    return modal && window && (window == modal || modal->isAncestorOf(window, QWindow::IncludeTransients));
}

// As the window manager's request would have been: refused while a modal box
// blocks the window.
void closeUnlessBlocked(QWindow* window)
{
    if (!QGuiApplication::modalWindow())
        window->close();
}

bool awayReleaseRunning = false;

// A button pressed before the pause must not stay down, nor click inside it:
// its release goes to the pressed widget from outside every widget.
void releaseAwayFromWidgets(QWindow* window, const QMouseEvent& release)
{
    const QPointF away(-1, -1);
    const QPointF awayOnScreen = window->mapToGlobal(away);
    QMetaObject::invokeMethod(
        window,
        [=, button = release.button(), buttons = release.buttons(), modifiers = release.modifiers(),
         device = QPointer<const QPointingDevice>(release.pointingDevice())] {
            QMouseEvent awayRelease(QEvent::MouseButtonRelease, away, awayOnScreen, button, buttons,
                                    modifiers,
                                    device ? device.data() : QPointingDevice::primaryPointingDevice());
            awayReleaseRunning = true;
            QCoreApplication::sendEvent(window, &awayRelease);
            awayReleaseRunning = false;
        },
        Qt::QueuedConnection);
}

// The busy pointer over the program's windows while the flow is held, once
// the hold has lasted a while. The pauses of one wait follow each other
// without the event loop running between them, and count as one hold. A
// modal box takes input meanwhile, and keeps the usual pointer.
bool holdRunning = false;
bool busyDue = false;
bool busyShown = false;
int holdNumber = 0; // tells the delay of an ended hold from the current one's

void showBusyPointerAsDue()
{
    const bool wanted = busyDue && !QGuiApplication::modalWindow();
    if (wanted == busyShown)
        return;
    if (wanted)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
    busyShown = wanted;
}

void holdBegins()
{
    if (holdRunning)
        return;
    holdRunning = true;
    QTimer::singleShot(busyPointerDelayMs, qApp, [hold = ++holdNumber] {
        if (hold != holdNumber)
            return;
        busyDue = true;
        showBusyPointerAsDue();
    });
}

// Once the event loop runs again outside a pause.
void holdMayEnd()
{
    QTimer::singleShot(0, qApp, [] {
        if (flowPausesRunning > 0 || !holdRunning)
            return;
        holdRunning = false;
        ++holdNumber;
        busyDue = false;
        showBusyPointerAsDue();
    });
}

// Lives as long as the outermost pause. Input held for later would act on
// whatever the flow has put under the pointer by then, so input reaches no
// window but a modal box. A request to close a window that is not a modal
// box waits for the end: its answer may be a box, which would stretch the pause.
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
        if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked)
            showBusyPointerAsDue();
        if (!event->spontaneous() || awayReleaseRunning)
            return false;
        if (event->type() == QEvent::Close)
            return holdCloseRequest(receiver, event);
        if (!isUserInput(event->type()) || isForModalBox(receiver))
            return false;
        // Taken by the window itself, so that no shortcut fires either.
        event->accept();
        auto* window = qobject_cast<QWindow*>(receiver);
        if (window && event->type() == QEvent::MouseButtonRelease)
            releaseAwayFromWidgets(window, *static_cast<QMouseEvent*>(event));
        return true;
    }

private:
    bool holdCloseRequest(QObject* receiver, QEvent* event)
    {
        auto* window = qobject_cast<QWindow*>(receiver);
        if (!window || window->isModal())
            return false;
        if (!closeRequests.contains(window))
            closeRequests << window;
        event->ignore();
        return true;
    }

    QList<QPointer<QWindow>> closeRequests;
};

} // namespace

void holdFlow(int milliseconds)
{
    std::optional<PauseInputFilter> inputDropped;
    if (flowPausesRunning == 0) {
        inputDropped.emplace();
        holdBegins();
    }
    ++flowPausesRunning;
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    --flowPausesRunning;
    if (flowPausesRunning == 0)
        holdMayEnd();
}

bool flowPaused()
{
    return flowPausesRunning > 0;
}
