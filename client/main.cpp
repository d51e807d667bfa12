#include "mainwindow.h"

#include <platform/windowsystem.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Qt itself would abort with a hint to reinstall the application.
void sayNoDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0')
        std::fprintf(stderr,
                     "deskshare needs an X11 display, and none could be reached: DISPLAY is not set\n");
    else
        std::fprintf(stderr, "deskshare needs an X11 display, and none could be reached at DISPLAY=%s\n",
                     display);
}

} // namespace

int main(int argc, char* argv[])
{
    // Desktop grabs and window lookups go through X11, so the program's own
    // windows must be X11 windows too: in a Wayland session, through Xwayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (!platform::displayReachable()) {
        sayNoDisplay();
        return 1;
    }
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    return app.exec();
}
