// Where the game side shows the overlay's notifications, as the front end's
// initial data names it.
#pragma once

#include <cstdint>
#include <string>

// Game-pipe position values.
enum NotificationPosition : uint32_t {
    NOTIFICATION_TOP_LEFT = 0,
    NOTIFICATION_TOP_RIGHT = 1,
    NOTIFICATION_BOTTOM_RIGHT = 2,  // the default
    NOTIFICATION_BOTTOM_LEFT = 3,
};

// The position that the initial data's "SettingsData"."overlayNotificationsPosition"
// text names ("top_left", "top_right", "bottom_right", "bottom_left"; exact
// case). Bottom right, with a warning line, when the data is no JSON object,
// has no such string or names another text. Logs the choice.
NotificationPosition NotificationPositionFromInitData(const std::string& initData);
