// deskshare-devicesim: a conferencing device on the test's loopback address,
// as its own process (the client blocks its GUI thread in pauses, so its peer
// cannot share the client's event loop). Each side of the device is one
// object; main reads the scenario and wires them to the record.

#include "controlsides.h"
#include "httpside.h"
#include "recorder.h"
#include "scenario.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>

int main(int argc, char* argv[])
{
    // A test that dies leaves no device behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);

    Scenario scenario;
    QString error;
    if (!parseScenario(app.arguments(), scenario, error)) {
        std::fprintf(stderr, "deskshare-devicesim: %s\n", qPrintable(error));
        return 2;
    }
    Recorder recorder(scenario.recordPath);

    HttpSide http(scenario, recorder);
    if (!http.listen(error)) {
        std::fprintf(stderr, "deskshare-devicesim: %s\n", qPrintable(error));
        return 1;
    }
    std::signal(SIGUSR1, [](int) { HttpSide::silenceKeepAlives(); });
    ShareSides share(scenario.address, scenario.control, recorder);
    if (!share.start(error)) {
        std::fprintf(stderr, "deskshare-devicesim: %s\n", qPrintable(error));
        return 1;
    }

    // Tests wait for this line before they log in.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
