#pragma once

// Test fixtures for the client's device session: the simulated device as its
// own process, a profile file written the way older clients left it (clear
// access codes), and a watcher that reads and closes the client's modal boxes.
// The simulator's path comes from the build (DESKSHARE_DEVICESIM).

#include "progress.h"
#include "tcpconnections.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

// One simulated device, listening on port 80 of `address`.
class DeviceSim
{
public:
    ~DeviceSim() { stop(); }

    // Starts the device and waits until it listens; false (with the reason
    // logged) when it does not come up.
    bool start(const QString& address, const QString& family, const QStringList& options = {})
    {
        recordPath = dir.filePath(QStringLiteral("record.jsonl"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(DESKSHARE_DEVICESIM),
                      QStringList{"--address", address, "--family", family, "--record", recordPath} +
                          options);
        if (!process.waitForReadyRead(progressTimeoutMs) ||
            !process.readAllStandardOutput().startsWith("ready")) {
            qWarning("the simulated device did not start on %s", qPrintable(address));
            return false;
        }
        return true;
    }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }

    // From now on the device answers no keep-alive.
    void silenceKeepAlives() { ::kill(pid_t(process.processId()), SIGUSR1); }
    // The device asks the client to stop sharing at once.
    void askToStop() { ::kill(pid_t(process.processId()), SIGUSR2); }

    // Every request the device has received so far, oldest first.
    QList<QJsonObject> records() const
    {
        QFile file(recordPath);
        QList<QJsonObject> entries;
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (!line.isEmpty())
                entries << QJsonDocument::fromJson(line).object();
        }
        return entries;
    }

    // The requests of one command ("login", "firmware", "keepalive", "logout"),
    // in one dialect ("xml", "json") or in both when `dialect` is empty.
    QList<QJsonObject> requests(const QString& command, const QString& dialect = {}) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& entry : records()) {
            if (entry.value("command").toString() == command &&
                (dialect.isEmpty() || entry.value("dialect").toString() == dialect))
                found << entry;
        }
        return found;
    }

    // The hostile replies of one command ("login", "firmware", "keepalive")
    // whose connection the client closed before the device had ended them.
    QList<QJsonObject> streamsClosedByClient(const QString& command) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& entry : records()) {
            if (entry.value("stream").toString() == command)
                found << entry;
        }
        return found;
    }

    // The commands received in the device's own dialect, in order.
    QStringList commands(const QString& dialect) const
    {
        QStringList names;
        for (const QJsonObject& entry : records()) {
            if (entry.value("dialect").toString() == dialect)
                names << entry.value("command").toString();
        }
        return names;
    }

private:
    QTemporaryDir dir;
    QString recordPath;
    QProcess process;
};

// Writes the profile file in the home folder with one Room row per profile,
// access codes in clear as files of older clients hold them.
struct TestProfile
{
    QString title;
    QString ip;
    QString pw;
};

inline void writeProfileFile(const QList<TestProfile>& profiles)
{
    const QString path = QDir::homePath() + QStringLiteral("/database_ZR.dat");
    QFile::remove(path);
    {
        QSqlDatabase database =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        database.setDatabaseName(path);
        QVERIFY(database.open());
        QSqlQuery query(database);
        QVERIFY(query.exec(QStringLiteral(
            "CREATE TABLE Room(p_id INTEGER PRIMARY KEY, title varchar(20), ip TEXT ,pw TEXT )")));
        for (const TestProfile& profile : profiles) {
            query.prepare(QStringLiteral("INSERT INTO Room (title, ip, pw) VALUES (?, ?, ?)"));
            query.addBindValue(profile.title);
            query.addBindValue(profile.ip);
            query.addBindValue(profile.pw);
            QVERIFY(query.exec());
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

// Watches for the application's modal message boxes, records each one's text
// and presses its OK button once `closeWhen` holds (at once by default). The
// client's boxes run nested event loops, so the watcher's timer keeps ticking
// while one is open.
class BoxWatcher
{
public:
    BoxWatcher()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { look(); });
        timer.start(10);
    }

    std::function<bool()> closeWhen = [] { return true; };
    // Called once as each box is first seen, before it is closed.
    std::function<void()> onOpen = [] {};
    QStringList texts;

    bool boxOpen() const { return !current.isNull(); }

private:
    void look()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box != current) {
            current = box;
            texts << box->text();
            onOpen();
        }
        if (current && closeWhen()) {
            if (QAbstractButton* ok = current->button(QMessageBox::Ok))
                ok->click();
            current = nullptr;
        }
    }

    QTimer timer;
    QPointer<QMessageBox> current;
};
