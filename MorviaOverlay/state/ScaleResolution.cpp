/*
 * Picks a browser zoom for the size of the game's drawing area. Width and height are looked up
 * separately in step tables, the smaller of the two factors wins, and its logarithm to base 1.2
 * becomes the level given to the browser host. The level is then read back to tell whether the
 * call took effect.
 */
#include "MorviaOverlay/state/ScaleResolution.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "common/log/dlog.h"
#include "platform/browser/browser_framework.h"

namespace {

struct Step {
    int upTo;  // last dimension of the step, in pixels
    double factor;
};

const double TWO_THIRDS = 2.0 / 3.0;

// Widths 931 to 940 fall between the 0.8 and 0.9 steps; they take 0.8.
const Step WIDTH_STEPS[] = {
    {459, 1.0},  {640, TWO_THIRDS}, {830, 0.75}, {940, 0.8},  {1023, 0.9},
    {2400, 1.0}, {2950, 1.25},      {3400, 1.5}, {5000, 2.0},
};
const double WIDTH_ABOVE = 2.5;

const Step HEIGHT_STEPS[] = {
    {349, 1.0}, {480, TWO_THIRDS}, {500, 0.75}, {600, 0.8}, {1000, 1.0}, {1500, 1.5}, {2000, 2.0},
};
const double HEIGHT_ABOVE = 2.5;

template <size_t N>
double lookUp(const Step (&steps)[N], double above, int dimension) {
    // The steps must stay in ascending order, because the first one whose inclusive limit reaches
    // the dimension wins: 640 takes two thirds, 641 already 0.75.
    for (const Step& step : steps) {
        if (dimension <= step.upTo)
            return step.factor;
    }
    return above;
}

}  // namespace

bool adjustZoomLevel(int width, int height, CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowserHost> host = browser ? browser->GetHost() : nullptr;
    if (!host) {
        Log::Error("Unable to adjust the zoom level for resolution %i w x %i h: no browser host.", width,
                   height);
        return false;
    }

    const double oldLevel = host->GetZoomLevel();

    const double byWidth = lookUp(WIDTH_STEPS, WIDTH_ABOVE, width);
    const double byHeight = lookUp(HEIGHT_STEPS, HEIGHT_ABOVE, height);
    Log::Debug("Potential scale factors by width %.1f, by height %.1f.", byWidth, byHeight);

    // The smaller factor keeps the page from outgrowing the tighter dimension. For 1920 x 1080 the
    // width gives 1.0 and the height 1.5, so 1.0 is used, which is level 0.
    const double scale = std::min(byWidth, byHeight);
    const double level = std::log(scale) / std::log(1.2);

    if (std::fabs(oldLevel - level) < DBL_EPSILON) {
        Log::Info("The old zoom level matches the new zoom level, %f.", oldLevel);
        return true;
    }

    host->SetZoomLevel(level);
    if (std::fabs(host->GetZoomLevel() - oldLevel) < DBL_EPSILON) {
        Log::Error(
            "Failed to set the browser zoom level from %f to %f for resolution %i w \xC3\x97\xC2\xA0%i h.",
            oldLevel, level, width, height);
        return false;
    }

    Log::Info("The new browser zoom level is %f for resolution %i w \xC3\x97\xC2\xA0%i h.",
              host->GetZoomLevel(), width, height);
    return true;
}
