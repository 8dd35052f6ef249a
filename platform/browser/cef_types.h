// Enumerations and plain records of the browser layer.
#pragma once

#include <climits>
#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"

// These handles are bare void pointers: they carry no type, so the compiler accepts a cursor
// handle where a window handle is expected, and destroying a record that holds one frees nothing.
typedef void* CefWindowHandle;
typedef void* CefCursorHandle;
typedef void* CefEventHandle;
constexpr CefWindowHandle kNullWindowHandle = nullptr;

typedef enum {
    TID_UI = 0,
    TID_FILE_BACKGROUND = 1,
    // An alias with the value 1: it compares equal to TID_FILE_BACKGROUND, and a switch cannot
    // have a case for both.
    TID_FILE = TID_FILE_BACKGROUND,
    TID_FILE_USER_VISIBLE = 2,
    TID_FILE_USER_BLOCKING = 3,
    TID_PROCESS_LAUNCHER = 4,
    TID_IO = 5,
    TID_RENDERER = 6,
} cef_thread_id_t;
typedef cef_thread_id_t CefThreadId;

typedef enum {
    PID_BROWSER = 0,
    PID_RENDERER = 1,
} cef_process_id_t;
typedef cef_process_id_t CefProcessId;

typedef enum {
    RV_CANCEL = 0,
    RV_CONTINUE = 1,
    RV_CONTINUE_ASYNC = 2,
} cef_return_value_t;

typedef enum {
    RT_MAIN_FRAME = 0,
    RT_SUB_FRAME = 1,
    RT_STYLESHEET = 2,
    RT_SCRIPT = 3,
    RT_IMAGE = 4,
    RT_FONT_RESOURCE = 5,
    RT_SUB_RESOURCE = 6,
    RT_OBJECT = 7,
    RT_MEDIA = 8,
    RT_WORKER = 9,
    RT_SHARED_WORKER = 10,
    RT_PREFETCH = 11,
    RT_FAVICON = 12,
    RT_XHR = 13,
    RT_PING = 14,
    RT_SERVICE_WORKER = 15,
    RT_CSP_REPORT = 16,
    RT_PLUGIN_RESOURCE = 17,
} cef_resource_type_t;

// The values have gaps (2, 5 and 6 are not listed), so they do not count positions in a table.
typedef enum {
    TT_LINK = 0,
    TT_EXPLICIT = 1,
    TT_AUTO_SUBFRAME = 3,
    TT_MANUAL_SUBFRAME = 4,
    TT_FORM_SUBMIT = 7,
    TT_RELOAD = 8,
} cef_transition_type_t;

typedef enum {
    WOD_UNKNOWN = 0,
    WOD_CURRENT_TAB = 1,
    WOD_SINGLETON_TAB = 2,
    WOD_NEW_FOREGROUND_TAB = 3,
    WOD_NEW_BACKGROUND_TAB = 4,
    WOD_NEW_POPUP = 5,
    WOD_NEW_WINDOW = 6,
    WOD_SAVE_TO_DISK = 7,
    WOD_OFF_THE_RECORD = 8,
    WOD_IGNORE_ACTION = 9,
} cef_window_open_disposition_t;

// Errors are negative and success is 0, so a code can be tested by its sign. The numbers fall from
// top to bottom but are not consecutive: after -7 comes -10, then -100.
typedef enum {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_INVALID_ARGUMENT = -4,
    ERR_INVALID_HANDLE = -5,
    ERR_FILE_NOT_FOUND = -6,
    ERR_TIMED_OUT = -7,
    ERR_ACCESS_DENIED = -10,
    ERR_CONNECTION_CLOSED = -100,
    ERR_CONNECTION_RESET = -101,
    ERR_CONNECTION_REFUSED = -102,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_INTERNET_DISCONNECTED = -106,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_INVALID_URL = -300,
    ERR_DISALLOWED_URL_SCHEME = -301,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_TOO_MANY_REDIRECTS = -310,
} cef_errorcode_t;

typedef enum {
    TS_ABNORMAL_TERMINATION = 0,
    TS_PROCESS_WAS_KILLED = 1,
    TS_PROCESS_CRASHED = 2,
    TS_PROCESS_OOM = 3,
} cef_termination_status_t;

typedef enum {
    UR_UNKNOWN = 0,
    UR_SUCCESS = 1,
    UR_IO_PENDING = 2,
    UR_CANCELED = 3,
    UR_FAILED = 4,
} cef_urlrequest_status_t;

typedef enum {
    LOGSEVERITY_DEFAULT = 0,
    LOGSEVERITY_VERBOSE = 1,
    LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
    LOGSEVERITY_INFO = 2,
    LOGSEVERITY_WARNING = 3,
    LOGSEVERITY_ERROR = 4,
    // Lies above the other levels, so in a test such as severity >= threshold it lets none of them
    // through: even LOGSEVERITY_ERROR is 4, below 99.
    LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

// Not a boolean: STATE_DISABLED is 2 and therefore non-zero, so a plain truth test would take it
// for enabled. Compare with the enumerators instead.
typedef enum {
    STATE_DEFAULT = 0,
    STATE_ENABLED = 1,
    STATE_DISABLED = 2,
} cef_state_t;

typedef enum {
    PET_VIEW = 0,
    PET_POPUP = 1,
} cef_paint_element_type_t;

typedef enum {
    MBT_LEFT = 0,
    MBT_MIDDLE = 1,
    MBT_RIGHT = 2,
} cef_mouse_button_type_t;

typedef enum {
    KEYEVENT_RAWKEYDOWN = 0,
    KEYEVENT_KEYDOWN = 1,
    KEYEVENT_KEYUP = 2,
    KEYEVENT_CHAR = 3,
} cef_key_event_type_t;

// Each flag is one bit, so held keys and buttons combine with OR: shift and control give 2 | 4 =
// 6. The result is an integer, not this enum, so the event records keep it in a uint32.
typedef enum {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
    EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
    EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
    EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
    EVENTFLAG_COMMAND_DOWN = 1 << 7,
    EVENTFLAG_NUM_LOCK_ON = 1 << 8,
    EVENTFLAG_IS_KEY_PAD = 1 << 9,
    EVENTFLAG_IS_LEFT = 1 << 10,
    EVENTFLAG_IS_RIGHT = 1 << 11,
} cef_event_flags_t;

typedef enum {
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_PRIVATE = 8,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_DELETE = 32,
    // Sets every bit, so a test against any single operation succeeds. UINT_MAX does not fit in an
    // int, so the enum needs an underlying type that can hold it.
    DRAG_OPERATION_EVERY = UINT_MAX,
} cef_drag_operations_mask_t;

// Enumerators without a number continue from the one before, so CT_HELP is 5. Inserting one among
// them shifts the unnumbered ones that follow, while CT_NONE and CT_CUSTOM stay fixed.
typedef enum {
    CT_POINTER = 0,
    CT_CROSS,
    CT_HAND,
    CT_IBEAM,
    CT_WAIT,
    CT_HELP,
    CT_NONE = 40,
    CT_CUSTOM = 43,
} cef_cursor_type_t;

typedef enum {
    CEF_TEXT_INPUT_MODE_DEFAULT = 0,
    CEF_TEXT_INPUT_MODE_NONE,
    CEF_TEXT_INPUT_MODE_TEXT,
} cef_text_input_mode_t;

typedef enum {
    V8_PROPERTY_ATTRIBUTE_NONE = 0,
    V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
    V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
    V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
} cef_v8_propertyattribute_t;

typedef enum {
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_BINARY,
    VTYPE_DICTIONARY,
    VTYPE_LIST,
} cef_value_type_t;

typedef enum {
    PDE_TYPE_EMPTY = 0,
    PDE_TYPE_BYTES,
    PDE_TYPE_FILE,
} cef_postdataelement_type_t;

typedef enum {
    DOM_NODE_TYPE_UNSUPPORTED = 0,
    DOM_NODE_TYPE_ELEMENT,
    DOM_NODE_TYPE_ATTRIBUTE,
    DOM_NODE_TYPE_TEXT,
    // The numbers follow nodeType of the DOM standard, hence the jump from 3 for text to 9 for a
    // document.
    DOM_NODE_TYPE_DOCUMENT = 9,
} cef_dom_node_type_t;

typedef enum {
    MENUITEMTYPE_NONE = 0,
    MENUITEMTYPE_COMMAND,
    MENUITEMTYPE_CHECK,
    MENUITEMTYPE_RADIO,
    MENUITEMTYPE_SEPARATOR,
    MENUITEMTYPE_SUBMENU,
} cef_menu_item_type_t;

typedef enum {
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_STOPLOAD = 104,
    MENU_ID_UNDO = 110,
    MENU_ID_REDO = 111,
    MENU_ID_CUT = 112,
    MENU_ID_COPY = 113,
    MENU_ID_PASTE = 114,
    MENU_ID_SELECT_ALL = 117,
    MENU_ID_PRINT = 131,
    MENU_ID_VIEW_SOURCE = 132,
} cef_menu_id_t;

typedef cef_log_severity_t LogSeverity;
typedef cef_termination_status_t TerminationStatus;
typedef cef_window_open_disposition_t WindowOpenDisposition;
typedef cef_transition_type_t TransitionType;
typedef cef_paint_element_type_t PaintElementType;
typedef cef_mouse_button_type_t MouseButtonType;
// Both names stand for one type, so the compiler does not tell a set of operations from a single
// one, and functions cannot be overloaded on the difference.
typedef cef_drag_operations_mask_t DragOperationsMask;
typedef cef_drag_operations_mask_t DragOperation;
typedef cef_cursor_type_t CursorType;
typedef cef_text_input_mode_t TextInputMode;
typedef cef_urlrequest_status_t URLRequestStatus;
typedef cef_value_type_t CefValueType;
typedef uint32 cef_event_flags_mask_t;
typedef cef_event_flags_mask_t EventFlags;

struct CefPoint {
    int x = 0;
    int y = 0;
    CefPoint() = default;
    CefPoint(int px, int py) : x(px), y(py) {}
};

struct CefSize {
    int width = 0;
    int height = 0;
    CefSize() = default;
    CefSize(int w, int h) : width(w), height(h) {}
};

struct CefRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    CefRect() = default;
    CefRect(int px, int py, int w, int h) : x(px), y(py), width(w), height(h) {}
    void Set(int px, int py, int w, int h) { x = px, y = py, width = w, height = h; }
    // Position plays no part, and a negative extent counts as empty as well: a width of 10 with a
    // height of -1 is empty.
    bool IsEmpty() const { return width <= 0 || height <= 0; }
};
// Compares position too, so two empty rectangles at different places are unequal even though
// IsEmpty() is true for both.
inline bool operator==(const CefRect& a, const CefRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const CefRect& a, const CefRect& b) {
    return !(a == b);
}

struct CefRange {
    int from = 0;
    int to = 0;
    CefRange() = default;
    CefRange(int f, int t) : from(f), to(t) {}
};

typedef std::vector<CefRect> RectList;

// The defaults describe a colour display at scale 1 with 24 bits a pixel, three components of 8
// bits each. Both rectangles are empty until they are filled in.
struct CefScreenInfo {
    float device_scale_factor = 1.0f;
    int depth = 24;
    int depth_per_component = 8;
    int is_monochrome = 0;
    CefRect rect;
    CefRect available_rect;
};

struct CefCursorInfo {
    CefPoint hotspot;
    float image_scale_factor = 1.0f;
    // A raw pointer that the record does not free: copies share it, and it is usable only while
    // the memory behind it exists.
    void* buffer = nullptr;
    CefSize size;
};

struct CefDraggableRegion {
    CefRect bounds;
    int draggable = 0;
};

// Each position and size value has its own Set flag, so a requested 0 can be told from a value
// that was not given. By default no position or size is given and the four visibility flags are
// on.
struct CefPopupFeatures {
    int x = 0, xSet = 0, y = 0, ySet = 0;
    int width = 0, widthSet = 0, height = 0, heightSet = 0;
    int menuBarVisible = 1, statusBarVisible = 1, toolBarVisible = 1, scrollbarsVisible = 1;
};

struct CefMouseEvent {
    int x = 0;
    int y = 0;
    uint32 modifiers = 0;  // cef_event_flags_t bits
};

struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    uint32 modifiers = 0;  // cef_event_flags_t bits
    int windows_key_code = 0;
    int native_key_code = 0;
    int is_system_key = 0;
    char16 character = 0;
    char16 unmodified_character = 0;
    // Set by the framework: true when an editable element has the focus.
    int focus_on_editable_field = 0;
};

// The texts are plain fields without checks of their own: assigning through
// CefString(&cookie.name) repairs invalid UTF-8, while writing to utf8 directly stores the bytes
// as they come.
struct CefCookie {
    cef_string_t name;
    cef_string_t value;
    cef_string_t domain;
    cef_string_t path;
    int secure = 0;
    int httponly = 0;
};

// Process start-up arguments.
struct CefMainArgs {
    int argc = 0;
    char** argv = nullptr;
    CefMainArgs() = default;
    // Copies the pointer, not the arguments, so the array must live as long as the record is used.
    CefMainArgs(int c, char** v) : argc(c), argv(v) {}
};

// Framework settings; strings are set through CefString(&settings.field).
struct CefSettings {
    size_t size = sizeof(CefSettings);
    int no_sandbox = 0;
    cef_string_t browser_subprocess_path;
    cef_string_t framework_dir_path;
    cef_string_t main_bundle_path;
    int multi_threaded_message_loop = 0;
    int external_message_pump = 0;
    int windowless_rendering_enabled = 0;
    int command_line_args_disabled = 0;
    int single_process = 0;
    cef_string_t cache_path;
    cef_string_t root_cache_path;
    cef_string_t user_data_path;
    int persist_session_cookies = 0;
    int persist_user_preferences = 0;
    cef_string_t user_agent;
    cef_string_t product_version;
    cef_string_t locale;
    cef_string_t log_file;
    cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
    cef_string_t javascript_flags;
    cef_string_t resources_dir_path;
    cef_string_t locales_dir_path;
    int pack_loading_disabled = 0;
    int remote_debugging_port = 0;  // 0: off; else 1024 to 65535
    int uncaught_exception_stack_size = 0;
    int ignore_certificate_errors = 0;
    uint32 background_color = 0;
    cef_string_t accept_language_list;
};

// Settings of one browser; STATE_DEFAULT leaves the framework's default.
struct CefBrowserSettings {
    size_t size = sizeof(CefBrowserSettings);
    int windowless_frame_rate = 30;
    cef_string_t default_encoding;
    cef_state_t remote_fonts = STATE_DEFAULT;
    cef_state_t javascript = STATE_DEFAULT;
    cef_state_t javascript_close_windows = STATE_DEFAULT;
    cef_state_t javascript_access_clipboard = STATE_DEFAULT;
    cef_state_t javascript_dom_paste = STATE_DEFAULT;
    cef_state_t plugins = STATE_DEFAULT;
    cef_state_t universal_access_from_file_urls = STATE_DEFAULT;
    cef_state_t file_access_from_file_urls = STATE_DEFAULT;
    cef_state_t web_security = STATE_DEFAULT;
    cef_state_t image_loading = STATE_DEFAULT;
    cef_state_t local_storage = STATE_DEFAULT;
    cef_state_t databases = STATE_DEFAULT;
    cef_state_t webgl = STATE_DEFAULT;
    uint32 background_color = 0;
    cef_string_t accept_language_list;
};

// How a browser is shown. This layer renders windowless only.
struct CefWindowInfo {
    CefWindowHandle parent_view = kNullWindowHandle;
    CefWindowHandle view = kNullWindowHandle;
    int x = 0, y = 0, width = 0, height = 0;
    int hidden = 0;
    int windowless_rendering_enabled = 0;
    cef_string_t window_name;

    // Leaves position and size as they were, so a caller who needs them sets them separately.
    void SetAsWindowless(CefWindowHandle parent) {
        windowless_rendering_enabled = 1;
        parent_view = parent;
    }
    // Clears the windowless flag, so whichever of the two setters runs last decides the mode.
    // Neither touches view, hidden or window_name.
    void SetAsChild(CefWindowHandle parent, int px, int py, int w, int h) {
        windowless_rendering_enabled = 0;
        parent_view = parent;
        x = px, y = py, width = w, height = h;
    }
};

// Parts of a URL (CefParseURL, CefCreateURL). Query and fragment exclude
// their '?' and '#'.
struct CefURLParts {
    // When this is set, CefCreateURL uses it alone and ignores the other fields. After a
    // successful CefParseURL it holds the normalised text of the whole URL.
    cef_string_t spec;
    cef_string_t scheme;
    cef_string_t username;
    cef_string_t password;
    cef_string_t host;
    cef_string_t port;
    // Filled by CefParseURL for standard schemes other than file and emptied for the rest;
    // CefCreateURL does not read it.
    cef_string_t origin;
    cef_string_t path;
    // Empty both for a missing query and for a bare '?'; after parsing, only spec shows the
    // difference.
    cef_string_t query;
    cef_string_t fragment;
};
