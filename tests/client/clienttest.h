#pragma once

// What the client's tests share: the back door to the main window's private
// operations, the lookup of a window's widgets by object name, the collector
// of the program's debug lines, and waits that hold on a loaded machine.

#include "capture.h"
#include "mainwindow.h"
#include "progress.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class MainWindowTestAccess
{
public:
    static void loginSucceeded(MainWindow& w)
    {
        w.hideProfilePanel();
        w.showSharePanel();
    }
    static void loggedOut(MainWindow& w)
    {
        w.hideSharePanel();
        w.showProfilePanel();
    }
    static void showLoginBusy(MainWindow& w) { w.showLoginBusy(); }
    static void showLoginIdle(MainWindow& w) { w.showLoginIdle(); }
    static void progressTick(MainWindow& w) { w.slotProgressBar(); }
    static QTimer* timerLogin(MainWindow& w) { return w.timerLogin; }

    static void probe(MainWindow& w)
    {
        w.probePixmap = new QPixmap;
        probeAppWindow(*w.probePixmap);
        delete w.probePixmap;
        w.probePixmap = nullptr;
    }
    static int capture(MainWindow& w) { return w.captureAndSendFrame(); }
    static bool channelConnected(MainWindow& w) { return w.channelConnected; }
    static bool frameTimersActive(MainWindow& w)
    {
        return w.timerFirstImg->isActive() || w.timerSharedImg->isActive();
    }
};

// The child of `parent` with that object name; the test stops when there is none.
template <typename T = QWidget> T* childWidget(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        qFatal("no widget %s", qPrintable(name));
    return found;
}

// Keeps every message while it lives, the client's debug lines (turned on)
// included, from any thread, each trimmed; other than debug lines they are
// passed on to the handler before.
class DebugLines
{
public:
    DebugLines()
    {
        {
            const QMutexLocker lock(&mutex);
            active = this;
        }
        previous = qInstallMessageHandler(&DebugLines::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("deskshare.debug=true"));
    }
    ~DebugLines()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous);
        const QMutexLocker lock(&mutex);
        active = nullptr;
    }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    QStringList all() const
    {
        const QMutexLocker lock(&mutex);
        return lines;
    }

    bool contains(const QString& line) const { return count(line) > 0; }

    int count(const QString& line) const
    {
        const QMutexLocker lock(&mutex);
        return int(lines.count(line));
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler passOn = nullptr;
        {
            const QMutexLocker lock(&mutex);
            if (!active)
                return;
            active->lines << message.trimmed();
            if (type != QtDebugMsg)
                passOn = active->previous;
        }
        if (passOn)
            passOn(type, context, message);
    }

    static inline QMutex mutex;
    static inline DebugLines* active = nullptr;
    QtMessageHandler previous = nullptr;
    QStringList lines;
};
