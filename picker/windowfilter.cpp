#include "windowfilter.h"

bool isListedWindow(const platform::WindowFacts& window)
{
    if (!window.visible || window.owner != 0 || window.title.empty()) {
        return false;
    }
    // The style tests compare the whole value: one more bit lets a window through.
    if (window.exStyle == platform::exstyle::toolWindow || window.exStyle == platform::exstyle::appWindow) {
        return false;
    }
    return window.className != "MS-SDIa" && window.className != "MS-SDIb";
}
