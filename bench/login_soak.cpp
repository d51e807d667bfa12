// Login/logout cycles of the real main window against two simulated devices,
// an MQS and a KRD one, taken in turn; run by login-soak.sh.
//
//   login_soak --devicesim PATH [--cycles N]
//
// Prints the client's open descriptors, threads and resident memory before
// the first login, after the first cycle and after the last one. What one
// login makes must be gone once its replies have ended: the exit status is 1
// when descriptors or threads grew between the first cycle and the last.

#include "clientstate.h"
#include "eventloopwait.h"
#include "mainwindow.h"
#include "processstatus.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Usage
{
    long descriptors = 0;
    long threads = 0;
    long residentKiB = 0;
};

Usage currentUsage()
{
    return {long(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size()),
            statusField("Threads"), residentKiB()};
}

// Lets the last replies end and deferred deletions run.
void settle()
{
    waitFor([] { return false; }, 1500);
}

void writeProfiles(const QStringList& addresses)
{
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
        database.setDatabaseName(QDir::homePath() + QStringLiteral("/database_ZR.dat"));
        database.open();
        QSqlQuery query(database);
        query.exec(QStringLiteral(
            "CREATE TABLE Room(p_id INTEGER PRIMARY KEY, title varchar(20), ip TEXT ,pw TEXT )"));
        for (const QString& address : addresses) {
            query.prepare(QStringLiteral("INSERT INTO Room (title, ip, pw) VALUES (?, ?, '1234')"));
            query.addBindValue(address);
            query.addBindValue(address);
            query.exec();
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("soak"));
}

bool startDevice(QProcess& device, const QString& devicesim, const QString& address, const QString& family)
{
    device.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    device.start(devicesim, {"--address", address, "--family", family});
    return device.waitForReadyRead(5000) && device.readAllStandardOutput().startsWith("ready");
}

class Cycler
{
public:
    explicit Cycler(MainWindow& window)
        : profiles(window.findChild<QListView*>(QStringLiteral("listViewProfile"))),
          login(window.findChild<QPushButton*>(QStringLiteral("BtnLogin"))),
          logout(window.findChild<QPushButton*>(QStringLiteral("BtnLogout")))
    {
    }

    // One login to the profile of `row` and its logout; false when either
    // does not come.
    bool cycle(int row)
    {
        profiles->setCurrentIndex(profiles->model()->index(row, 0));
        login->click();
        if (!waitFor([] { return loggedInUi; }, 10000))
            return false;
        logout->click();
        return waitFor([this] { return login->isVisible() && login->isEnabled(); }, 10000);
    }

private:
    QListView* profiles;
    QPushButton* login;
    QPushButton* logout;
};

void printUsage(const Usage& before, const Usage& first, const Usage& last, int cycles)
{
    std::printf("%-14s %14s %14s %14s\n", "", "before login", "after 1 cycle", "after the last");
    std::printf("%-14s %14ld %14ld %14ld\n", "descriptors", before.descriptors, first.descriptors,
                last.descriptors);
    std::printf("%-14s %14ld %14ld %14ld\n", "threads", before.threads, first.threads, last.threads);
    std::printf("%-14s %14ld %14ld %14ld\n", "RSS (KiB)", before.residentKiB, first.residentKiB,
                last.residentKiB);
    std::printf("(%d login/logout cycles, MQS and KRD in turn)\n", cycles);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Qt's own pooled threads (host lookups) linger 30 s after their last
    // task; let them go within the pauses, so that they do not blur the count.
    QThreadPool::globalInstance()->setExpiryTimeout(200);
    QCommandLineParser parser;
    parser.addOptions({{"devicesim", "The simulated device's program.", "path"},
                       {"cycles", "Login/logout cycles (default 200).", "n", "200"}});
    parser.process(app);
    const int cycles = qMax(1, parser.value("cycles").toInt());

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    const QStringList addresses{"127.0.0.2", "127.0.0.3"};
    writeProfiles(addresses);
    QProcess mqs, krd;
    if (!startDevice(mqs, parser.value("devicesim"), addresses[0], "mqs") ||
        !startDevice(krd, parser.value("devicesim"), addresses[1], "krd")) {
        std::fprintf(stderr, "login-soak: the simulated devices did not start\n");
        return 2;
    }

    MainWindow window;
    window.show();
    Cycler cycler(window);
    settle();
    const Usage before = currentUsage();
    if (!cycler.cycle(0)) {
        std::fprintf(stderr, "login-soak: the first cycle did not complete\n");
        return 2;
    }
    settle();
    const Usage first = currentUsage();
    for (int i = 1; i < cycles; ++i) {
        if (!cycler.cycle(i % 2)) {
            std::fprintf(stderr, "login-soak: cycle %d did not complete\n", i + 1);
            printUsage(before, first, currentUsage(), i);
            return 1;
        }
    }
    settle();
    const Usage last = currentUsage();
    printUsage(before, first, last, cycles);
    for (QProcess* device : {&mqs, &krd}) {
        device->terminate();
        device->waitForFinished(3000);
    }
    return last.descriptors > first.descriptors || last.threads > first.threads ? 1 : 0;
}
