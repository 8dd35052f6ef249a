// Wire format of the game pipe: two FIFOs, one per direction, created by the
// overlay (server side) for the game's process id:
//
//   "/tmp/Morvia-<pid>-Overlay-Game.pull"   game -> overlay
//   "/tmp/Morvia-<pid>-Overlay-Game.push"   overlay -> game
//
// Opening order: the overlay opens ".push" for writing (blocking) and then
// ".pull" for reading (non-blocking); the game opens ".push" for reading
// (non-blocking) and then ".pull" for writing (blocking).
//
// Every integer is 32 bits little-endian unless noted; there is no padding,
// no separator and no length prefix, so a reader must know each type's size.
//
//   message  := type:u32 body
//   text     := n:u32 unit:u32{n}            (UTF-32 code units, no terminator)
//
//   0  frame                  o->g  width height dirtyCount rect[10]:16 bytes
//                                   pixels:width*height*4 (BGRA, rows from the
//                                   top) at offset 176
//   1  render active          o->g  flag (1 on, 0 off)                    8
//   2  input active           o->g  flag                                  8
//   3  mouse                  g->o  code x y wheel time keys[256]:u8    280
//   4  keyboard               g->o  virtualKey keyData keys[256]:u8     268
//                                   (keys[0..3]: the native key code)
//   5  resize                 g->o  width height (signed)                12
//   6  initialisation         o->g  text (screenshot folder)         8 + 4n
//   7  take screenshot        o->g  -                                     4
//   8  screenshot started     g->o  text (path)                      8 + 4n
//   9  screenshot result      g->o  n success unit[n]               12 + 4n
//   10 notification position  o->g  position (0 TL, 1 TR, 2 BR, 3 BL)     8
//   11 keyboard layout        g->o  value:u64 byte:u8                    13
//   12 cursor changed         -     value:u64                            12
//
// Limits: a text holds at most OVERLAY_PIPE_MAX_TEXT_UNITS units; a larger
// count breaks the link.
#pragma once

#include <cstdint>

typedef uint32_t u32;
typedef uint8_t u8;

enum overlayMsgType : uint32_t {
    OVERLAY_MSG_FRAME = 0,
    OVERLAY_MSG_RENDER_ACTIVE = 1,
    OVERLAY_MSG_INPUT_ACTIVE = 2,
    OVERLAY_MSG_MOUSE = 3,
    OVERLAY_MSG_KEYB = 4,
    OVERLAY_MSG_RESIZE = 5,
    OVERLAY_MSG_INIT = 6,
    OVERLAY_MSG_TAKE_SCREENSHOT = 7,
    OVERLAY_MSG_TAKE_SCREENSHOT_START = 8,
    OVERLAY_MSG_TAKE_SCREENSHOT_RESULT = 9,
    OVERLAY_MSG_NOTIFICATION_POSITION = 10,
    OVERLAY_MSG_KEYBOARD_LAYOUT = 11,
    OVERLAY_MSG_CURSOR_CHANGED = 12,
    OVERLAY_MSG_INVALID = 255,  // what a failed header peek reports
};

// Name buffers hold this many bytes.
constexpr u32 OVERLAY_PIPE_NAME_SIZE = 256;

// Sizes of the fixed-size messages, type word included.
constexpr u32 OVERLAY_PIPE_HEADER_SIZE = 4;
constexpr u32 OVERLAY_PIPE_FLAG_MSG_SIZE = 8;  // render active, input active, position
constexpr u32 OVERLAY_PIPE_MOUSE_MSG_SIZE = 280;
constexpr u32 OVERLAY_PIPE_KEYB_MSG_SIZE = 268;
constexpr u32 OVERLAY_PIPE_RESIZE_MSG_SIZE = 12;
constexpr u32 OVERLAY_PIPE_TAKE_SCREENSHOT_MSG_SIZE = 4;
constexpr u32 OVERLAY_PIPE_KEYBOARD_LAYOUT_MSG_SIZE = 13;
constexpr u32 OVERLAY_PIPE_CURSOR_CHANGED_MSG_SIZE = 12;

// Text messages: the part before the code units.
constexpr u32 OVERLAY_PIPE_TEXT_HEADER_SIZE = 8;  // init, screenshot started
constexpr u32 OVERLAY_PIPE_SCREENSHOT_RESULT_HEADER_SIZE = 12;
constexpr u32 OVERLAY_PIPE_MAX_TEXT_UNITS = 65536;

constexpr u32 OVERLAY_PIPE_KEY_STATES_SIZE = 256;
constexpr u32 OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE = 9;  // value:u64 then byte

// Field offsets, from the start of the message (the type word is at 0).
// Flag messages (render active, input active, position) and the cursor.
constexpr u32 OVERLAY_PIPE_VALUE_OFFSET = 4;
// Mouse.
constexpr u32 OVERLAY_PIPE_MOUSE_CODE_OFFSET = 4;
constexpr u32 OVERLAY_PIPE_MOUSE_X_OFFSET = 8;
constexpr u32 OVERLAY_PIPE_MOUSE_Y_OFFSET = 12;
constexpr u32 OVERLAY_PIPE_MOUSE_WHEEL_OFFSET = 16;
constexpr u32 OVERLAY_PIPE_MOUSE_TIME_OFFSET = 20;
constexpr u32 OVERLAY_PIPE_MOUSE_KEYS_OFFSET = 24;
// Keyboard.
constexpr u32 OVERLAY_PIPE_KEYB_VIRTUAL_KEY_OFFSET = 4;
constexpr u32 OVERLAY_PIPE_KEYB_KEY_DATA_OFFSET = 8;
constexpr u32 OVERLAY_PIPE_KEYB_KEYS_OFFSET = 12;
// Resize.
constexpr u32 OVERLAY_PIPE_RESIZE_WIDTH_OFFSET = 4;
constexpr u32 OVERLAY_PIPE_RESIZE_HEIGHT_OFFSET = 8;
// Texts: the count, then (screenshot result) the success flag, then the units.
constexpr u32 OVERLAY_PIPE_TEXT_COUNT_OFFSET = 4;
constexpr u32 OVERLAY_PIPE_SCREENSHOT_RESULT_SUCCESS_OFFSET = 8;
// Keyboard layout.
constexpr u32 OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_OFFSET = 4;

// Frame layout.
constexpr u32 OVERLAY_PIPE_FRAME_WIDTH_OFFSET = 4;
constexpr u32 OVERLAY_PIPE_FRAME_HEIGHT_OFFSET = 8;
constexpr u32 OVERLAY_PIPE_FRAME_DIRTY_COUNT_OFFSET = 12;
constexpr u32 OVERLAY_PIPE_FRAME_DIRTY_RECT_OFFSET = 16;
constexpr u32 OVERLAY_PIPE_FRAME_DIRTY_RECT_SIZE = 16;
constexpr u32 OVERLAY_PIPE_FRAME_MAX_DIRTY_RECTS = 10;
constexpr u32 OVERLAY_PIPE_FRAME_DATA_OFFSET = 176;
constexpr u32 OVERLAY_PIPE_FRAME_DEFAULT_SIZE = OVERLAY_PIPE_FRAME_DATA_OFFSET + 1024 * 768 * 4;

// Each message's size is where its last field ends.
static_assert(OVERLAY_PIPE_VALUE_OFFSET + 4 == OVERLAY_PIPE_FLAG_MSG_SIZE, "flag message");
static_assert(OVERLAY_PIPE_VALUE_OFFSET + 8 == OVERLAY_PIPE_CURSOR_CHANGED_MSG_SIZE, "cursor message");
static_assert(OVERLAY_PIPE_MOUSE_KEYS_OFFSET + OVERLAY_PIPE_KEY_STATES_SIZE == OVERLAY_PIPE_MOUSE_MSG_SIZE,
              "mouse message");
static_assert(OVERLAY_PIPE_KEYB_KEYS_OFFSET + OVERLAY_PIPE_KEY_STATES_SIZE == OVERLAY_PIPE_KEYB_MSG_SIZE,
              "keyboard message");
static_assert(OVERLAY_PIPE_RESIZE_HEIGHT_OFFSET + 4 == OVERLAY_PIPE_RESIZE_MSG_SIZE, "resize message");
static_assert(OVERLAY_PIPE_TEXT_COUNT_OFFSET + 4 == OVERLAY_PIPE_TEXT_HEADER_SIZE, "text header");
static_assert(OVERLAY_PIPE_SCREENSHOT_RESULT_SUCCESS_OFFSET + 4 == OVERLAY_PIPE_SCREENSHOT_RESULT_HEADER_SIZE,
              "screenshot result header");
static_assert(OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_OFFSET + OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE ==
                  OVERLAY_PIPE_KEYBOARD_LAYOUT_MSG_SIZE,
              "keyboard layout message");
static_assert(OVERLAY_PIPE_HEADER_SIZE == OVERLAY_PIPE_TAKE_SCREENSHOT_MSG_SIZE, "take screenshot message");
static_assert(OVERLAY_PIPE_FRAME_DIRTY_COUNT_OFFSET + 4 == OVERLAY_PIPE_FRAME_DIRTY_RECT_OFFSET,
              "frame header");
static_assert(OVERLAY_PIPE_FRAME_DIRTY_RECT_OFFSET +
                      OVERLAY_PIPE_FRAME_MAX_DIRTY_RECTS * OVERLAY_PIPE_FRAME_DIRTY_RECT_SIZE ==
                  OVERLAY_PIPE_FRAME_DATA_OFFSET,
              "frame header");
