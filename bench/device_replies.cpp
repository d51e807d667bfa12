// The device requests of the real main window against the simulated device;
// run by device-replies.sh.
//
//   device_replies --devicesim PATH --requests
//     Logs in to an MQS and a KRD device in turn, waits for the firmware query
//     and one keep-alive, logs out, and prints every request head the devices
//     received (both logins, firmware query, keep-alive, logout), byte for
//     byte with CR and LF written out, in the order they came.
//
//   device_replies --devicesim PATH --hostile COMMAND:KIND [--family F]
//     Logs in to a device that answers COMMAND (login or keepalive) with the
//     hostile reply KIND (giant: one chunk announcing 1 GiB), and prints the
//     client's peak resident memory (VmHWM, reset just before the login) above
//     its resident memory before, the time from the request until the client
//     closed the connection (on the device's clock), the bytes the device had
//     handed to its socket by then, and whether a message box had opened
//     before. Exit status 1 when the connection was not closed within the wait.

#include "clientstate.h"
#include "eventloopwait.h"
#include "mainwindow.h"
#include "processstatus.h"
#include "timings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// From here on VmHWM tells the peak since this call.
void resetPeakMemory()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

bool boxSeen = false;

// Closes each message box as it opens, remembering that one did.
void closeBoxes()
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxSeen = true;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
    }
}

void writeProfile(const QString& address)
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        database.setDatabaseName(QDir::homePath() + QStringLiteral("/database_ZR.dat"));
        database.open();
        QSqlQuery query(database);
        query.exec(QStringLiteral("DROP TABLE IF EXISTS Room"));
        query.exec(QStringLiteral(
            "CREATE TABLE Room(p_id INTEGER PRIMARY KEY, title varchar(20), ip TEXT ,pw TEXT )"));
        query.prepare(QStringLiteral("INSERT INTO Room (title, ip, pw) VALUES (?, ?, '1234')"));
        query.addBindValue(address);
        query.addBindValue(address);
        query.exec();
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    QFile::setPermissions(QDir::homePath() + QStringLiteral("/database_ZR.dat"),
                          QFile::ReadOwner | QFile::WriteOwner);
}

class Device
{
public:
    bool start(const QString& devicesim, const QString& address, const QStringList& options)
    {
        recordPath = dir.filePath(QStringLiteral("record.jsonl"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(devicesim, QStringList{"--address", address, "--record", recordPath} + options);
        return process.waitForReadyRead(5000) && process.readAllStandardOutput().startsWith("ready");
    }

    ~Device()
    {
        process.terminate();
        process.waitForFinished(3000);
    }

    QList<QJsonObject> records() const
    {
        QList<QJsonObject> entries;
        QFile file(recordPath);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    entries << QJsonDocument::fromJson(line).object();
            }
        }
        return entries;
    }

    QJsonObject find(const QString& key, const QString& value) const
    {
        for (const QJsonObject& entry : records()) {
            if (entry.value(key).toString() == value)
                return entry;
        }
        return {};
    }

private:
    QTemporaryDir dir;
    QString recordPath;
    QProcess process;
};

class Window
{
public:
    Window()
        : profiles(window.findChild<QListView*>(QStringLiteral("listViewProfile"))),
          login(window.findChild<QPushButton*>(QStringLiteral("BtnLogin"))),
          logout(window.findChild<QPushButton*>(QStringLiteral("BtnLogout")))
    {
        window.show();
        profiles->setCurrentIndex(profiles->model()->index(0, 0));
    }

    MainWindow window;
    QListView* profiles;
    QPushButton* login;
    QPushButton* logout;
};

QByteArray shown(const QString& head)
{
    QByteArray text = head.toLatin1();
    text.replace("\r", "\\r").replace("\n", "\\n\n");
    return text;
}

int printRequests(const QString& devicesim)
{
    clientTimings.keepAliveIntervalMs = 300;
    const QList<std::pair<QString, QString>> devices{{"mqs", "127.0.0.2"}, {"krd", "127.0.0.3"}};
    for (const auto& [family, address] : devices) {
        writeProfile(address);
        Device device;
        // A session id that the URL type must encode in part.
        if (!device.start(devicesim, address, {"--family", family, "--session", "a <%"})) {
            std::fprintf(stderr, "device-replies: the simulated device did not start\n");
            return 2;
        }
        Window window;
        window.login->click();
        const bool done =
            waitFor([] { return loggedInUi; }, 10000) &&
            waitFor([&device] { return !device.find("command", "keepalive").isEmpty(); }, 10000);
        window.logout->click();
        if (!done || !waitFor([&device] { return !device.find("command", "logout").isEmpty(); }, 10000)) {
            std::fprintf(stderr, "device-replies: the %s session did not complete\n", qPrintable(family));
            return 2;
        }
        // In a fixed order, the first of each: the two logins go out at once.
        const QList<std::pair<QString, QString>> order{
            {"xml", "login"}, {"json", "login"}, {"", "firmware"}, {"", "keepalive"}, {"", "logout"}};
        const QList<QJsonObject> records = device.records();
        for (const auto& [dialect, command] : order) {
            for (const QJsonObject& entry : records) {
                if (entry.value("command").toString() != command ||
                    (!dialect.isEmpty() && entry.value("dialect").toString() != dialect))
                    continue;
                std::printf("== %s device, %s %s\n%s", qPrintable(family),
                            qPrintable(entry.value("dialect").toString()), qPrintable(command),
                            shown(entry.value("head").toString()).constData());
                break;
            }
        }
    }
    return 0;
}

int measureHostileReply(const QString& devicesim, const QString& family, const QString& hostile, int waitMs)
{
    const QString command = hostile.section(QLatin1Char(':'), 0, 0);
    const QString address = QStringLiteral("127.0.0.2");
    writeProfile(address);
    // Only the bounds may end the reply: no time-out comes within the wait.
    clientTimings.loginTimeoutMs = waitMs * 2;
    clientTimings.replyTimeoutMs = waitMs * 2;
    clientTimings.keepAliveIntervalMs = command == QLatin1String("keepalive") ? 300 : waitMs * 2;
    Device device;
    if (!device.start(devicesim, address,
                      {"--family", family, "--hostile-reply", hostile, "--other-delay-ms", "-1"})) {
        std::fprintf(stderr, "device-replies: the simulated device did not start\n");
        return 2;
    }
    Window window;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [] { closeBoxes(); });
    boxCloser.start(5);
    waitFor([] { return false; }, 500);
    const long residentBefore = statusField("VmRSS");
    resetPeakMemory();
    window.login->click();

    bool boxBeforeClose = false;
    const bool closed = waitFor(
        [&] {
            const bool isClosed = !device.find("stream", command).isEmpty();
            if (!isClosed && boxSeen)
                boxBeforeClose = true;
            return isClosed;
        },
        waitMs);
    const long peak = statusField("VmHWM");
    if (!closed) {
        std::printf("%s %s: not closed within %d ms; peak RSS +%ld MiB\n", qPrintable(family),
                    qPrintable(hostile), waitMs, (peak - residentBefore) / 1024);
        return 1;
    }
    const QJsonObject request = device.find("command", command);
    const QJsonObject close = device.find("stream", command);
    std::printf("%s %s: peak RSS +%ld MiB (VmHWM %ld MiB), closed %.0f ms after the request, "
                "after %.1f MiB sent, box before the close: %s\n",
                qPrintable(family), qPrintable(hostile), (peak - residentBefore) / 1024, peak / 1024,
                close.value("ms").toDouble() - request.value("ms").toDouble(),
                close.value("closedAfterBytes").toDouble() / (1024 * 1024), boxBeforeClose ? "yes" : "no");
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"devicesim", "The simulated device's program.", "path"},
                       {"requests", "Print the request heads of a whole session in each dialect."},
                       {"hostile", "Measure a hostile reply, e.g. login:giant.", "command:kind"},
                       {"family", "The device's dialect: mqs or krd (default mqs).", "family", "mqs"},
                       {"wait-ms", "How long to wait for the close (default 60000).", "ms", "60000"}});
    parser.process(app);

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    if (parser.isSet("requests"))
        return printRequests(parser.value("devicesim"));
    if (parser.isSet("hostile"))
        return measureHostileReply(parser.value("devicesim"), parser.value("family"), parser.value("hostile"),
                                   parser.value("wait-ms").toInt());
    parser.showHelp(2);
}
