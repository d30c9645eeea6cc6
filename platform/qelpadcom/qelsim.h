/*
 * qelsim.h: control functions of the pad simulator in libqelPadCom.so, for
 * tests. The pad library's users never call them.
 *
 * The simulated pads exist from the library's first use on, whether or not
 * Initialize was called: with no configuration one pad, or the number that
 * the environment variable QELPADCOM_SIM_PADS gives (0 to 16; other values
 * leave one pad), read at that first use.
 *
 * Functions that add or remove pads or hand input reports to a data callback
 * return after the callbacks they cause have run on the library's event
 * thread (at once when the library is not initialised, since then nobody
 * listens). Called from inside a callback they run the callbacks inline.
 *
 * Texts are UTF-8. Functions answering int32_t return 0 for success and -1
 * when the device is unknown or an argument is wrong.
 */
#ifndef QELSIM_H
#define QELSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QELSIM_API
#define QELSIM_API __attribute__((visibility("default")))
#endif

/* The identity of a pad, as the library reports it. */
typedef struct qelsim_identity {
    uint32_t vendor_id;
    uint32_t product_id;      /* the same for every endpoint */
    const char* vendor_name;  /* null reads as empty */
    const char* product_name; /* the same for every endpoint */
    const char* serial;
    uint32_t endpoint_count; /* 1 to 8 */
    uint32_t usb_version;    /* binary-coded decimal, 0x0200 = USB 2.0 */
} qelsim_identity;

/* Fills in the identity a new pad gets. The serial number is "SIM" followed
 * by the device handle in 5 digits; here it reads "SIM00000". */
QELSIM_API void qelsim_default_identity(qelsim_identity* identity);

/* Removes every pad (reporting each removal), forgets the log, the scripted
 * answers and the failures of all pads, then adds pad_count (0 to 16) new
 * pads with default identity (reporting each arrival). Device handles keep
 * counting up. */
QELSIM_API int32_t qelsim_reset(uint32_t pad_count);

/* Adds a pad (default identity when identity is null), reports its arrival
 * and answers its device handle, 0 on failure. */
QELSIM_API uint32_t qelsim_add_pad(const qelsim_identity* identity);

/* Unplugs a pad: reports its removal; calls on the device fail from now on
 * and a ReceiveSspMessage waiting on it returns with
 * QELPCEC_DEVICE_NOT_FOUND. Its log stays readable. */
QELSIM_API int32_t qelsim_remove_pad(uint32_t device);

/* Present pads, in arrival order. qelsim_pad_handle answers 0 for an index
 * past the end. */
QELSIM_API uint32_t qelsim_pad_count(void);
QELSIM_API uint32_t qelsim_pad_handle(uint32_t index);

/* Changes a present pad's identity. The endpoint count may change too; the
 * endpoints that go lose their queues and callbacks. */
QELSIM_API int32_t qelsim_set_identity(uint32_t device, const qelsim_identity* identity);

/* A scripted answer to feature-report transactions (SetFeature followed by
 * GetFeature polls). Scripts of a pad are kept in order; a SetFeature uses
 * the first one whose command matches, and the script is dropped once it has
 * served `times` transactions (0: it stays until qelsim_clear_scripts). */
typedef struct qelsim_feature_script {
    int32_t command;           /* command byte (report byte 1) it applies to; -1 any */
    uint32_t delay_ms;         /* SetFeature takes this long before it returns */
    int32_t write_fails;       /* nonzero: SetFeature answers "not moved"; the pad
                                  never sees the report */
    uint32_t failed_reads;     /* then this many GetFeature calls answer "not moved" */
    uint32_t not_ready_polls;  /* then this many read a report of zeros (no answer yet) */
    uint32_t wrong_echo_polls; /* then this many read the answer with byte 1 = wrong_echo */
    uint8_t wrong_echo;
    int32_t result; /* -1: the pad's own result byte; 0 to 255 replaces it */
    uint32_t times;
} qelsim_feature_script;

QELSIM_API int32_t qelsim_script_feature(uint32_t device, const qelsim_feature_script* script);

/* Kinds of scripted message answers. */
enum {
    QELSIM_ANSWER_PAD = 0,  /* the pad's own answer, after delay_ms */
    QELSIM_ANSWER_NONE = 1, /* no answer at all */
    QELSIM_ANSWER_BYTES = 2 /* these bytes instead, after delay_ms (any bytes, also
                               truncated or invalid messages) */
};

/* A scripted answer to protocol messages, matched like feature scripts. */
typedef struct qelsim_message_script {
    int32_t component;    /* component id; -1 any; -2 compatibility-form messages */
    int32_t message_id;   /* payload byte 0; -1 any */
    uint32_t kind;        /* QELSIM_ANSWER_... */
    const uint8_t* bytes; /* for QELSIM_ANSWER_BYTES; copied */
    uint32_t length;
    uint32_t delay_ms;
    uint32_t times;
} qelsim_message_script;

QELSIM_API int32_t qelsim_script_message(uint32_t device, const qelsim_message_script* script);

/* Makes the next `times` calls (0: every call until cleared) of the named
 * exported function for this device fail with an exception of the given code
 * and the message "simulated failure of " followed by the name. device 0
 * applies to calls of any device and to functions that take no device. */
QELSIM_API int32_t qelsim_fail_function(uint32_t device, const char* function, uint32_t code, uint32_t times);

/* Forgets the feature and message scripts and the failures of a pad (device
 * 0: the failures for any device). */
QELSIM_API int32_t qelsim_clear_scripts(uint32_t device);

/* The pad sends an input report on an endpoint: to the data callback when
 * receiving is enabled and a callback is set, else into the endpoint's
 * queue. */
QELSIM_API int32_t qelsim_inject_data(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length);

/* The pad sends a protocol message of its own accord on an endpoint; the
 * next ReceiveSspMessage there gets it. Any bytes are accepted. */
QELSIM_API int32_t qelsim_queue_message(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length);

/* HID streams, the pad's side. The host announces streams with feature
 * command 91; the pad's own events wait for its polls (command 90).
 * qelsim_hid_stream_request: the pad asks for `length` bytes from `offset`
 * (the stream must be open for the pad's reading, no other read pending).
 * qelsim_hid_stream_send: the pad writes the bytes from `offset` in data
 * events of at most 49 bytes (the stream must be open for its writing).
 * qelsim_hid_stream_event: the pad sends any event (1 to 62 bytes, the rest
 * zero), as a close (5), a reset (6) or a malformed one.
 * qelsim_hid_stream_received: every byte the host sent into a stream, by
 * offset: min(size, capacity) bytes into data, *length = the size. */
QELSIM_API int32_t qelsim_hid_stream_request(uint32_t device, uint32_t stream_id, uint32_t offset, uint32_t length);
QELSIM_API int32_t qelsim_hid_stream_send(uint32_t device, uint32_t stream_id, uint32_t offset, const uint8_t* data,
                                          uint32_t length);
QELSIM_API int32_t qelsim_hid_stream_event(uint32_t device, const uint8_t* event, uint32_t length);
QELSIM_API int32_t qelsim_hid_stream_received(uint32_t device, uint32_t stream_id, uint8_t* data, uint32_t capacity,
                                              uint32_t* length);

/* Pen packets on endpoint 0, generated on a thread at `rate` packets a
 * second (see README.md for their bytes). After every `gap_every` packets
 * (0: never) the packet counter skips `gap_size` values. Starting replaces
 * the pad's running generator; wait answers 0 once `count` packets went
 * out (-1 on time-out or without a generator); stop ends it early. */
typedef struct qelsim_pen_config {
    uint32_t rate;  /* 1 to 10000 */
    uint32_t count; /* 0: until stopped */
    uint8_t first_counter;
    uint32_t gap_every;
    uint32_t gap_size;
    uint32_t length; /* 21 to 64 bytes; 62 and more carry the flags byte 61 */
    uint8_t flags;   /* byte 61: bit 1 sample 1, bit 2 sample 2; 0: by pressure */
} qelsim_pen_config;

QELSIM_API int32_t qelsim_pen_start(uint32_t device, const qelsim_pen_config* config);
QELSIM_API int32_t qelsim_pen_wait(uint32_t device, uint32_t timeout_ms);
QELSIM_API int32_t qelsim_pen_stop(uint32_t device);
QELSIM_API uint32_t qelsim_pen_sent(uint32_t device);

/* The dialog scripts a pad was asked to run, oldest first (the newest
 * 1024): source 0 a pad file, 1 the RAM buffer, 2 inline. read copies the
 * file name (NUL-terminated, cut to name_capacity) and the inline bytes
 * (min(length, capacity)). */
typedef struct qelsim_dialog_script {
    uint32_t source;
    uint32_t base_meta_id;
    uint32_t offset;
    uint32_t size;
    uint32_t length; /* inline bytes */
} qelsim_dialog_script;

QELSIM_API uint32_t qelsim_dialog_script_count(uint32_t device);
QELSIM_API int32_t qelsim_dialog_script_read(uint32_t device, uint32_t index, qelsim_dialog_script* script, char* name,
                                             uint32_t name_capacity, uint8_t* bytes, uint32_t capacity);

/* Configuration variables by name, as text (numbers in decimal). */
QELSIM_API int32_t qelsim_config_set(uint32_t device, const char* name, const char* text);
QELSIM_API int32_t qelsim_config_get(uint32_t device, const char* name, char* text, uint32_t capacity);

/* The log of what a pad received, oldest first: every feature report it got
 * (SetFeature), every output report (WriteFile, and each report of a
 * WriteFileBuffer) and every protocol message (SendSspMessage). It keeps the
 * last 65536 entries of each pad, and of those no more than the newest
 * 64 MiB of data, also after the pad was removed, until qelsim_reset. */
enum { QELSIM_LOG_FEATURE = 1, QELSIM_LOG_OUTPUT_REPORT = 2, QELSIM_LOG_BUFFER_REPORT = 3, QELSIM_LOG_MESSAGE = 4 };

typedef struct qelsim_log_entry {
    uint32_t kind; /* QELSIM_LOG_... */
    uint32_t endpoint;
    uint32_t length; /* bytes received */
} qelsim_log_entry;

QELSIM_API uint32_t qelsim_log_count(uint32_t device);
/* Reads entry index; copies min(length, capacity) bytes into data. */
QELSIM_API int32_t qelsim_log_read(uint32_t device, uint32_t index, qelsim_log_entry* entry, uint8_t* data,
                                   uint32_t capacity);
QELSIM_API int32_t qelsim_log_clear(uint32_t device);

/* The pad model, for tests. Values by name (see README.md for the list):
 * "mode", "rotation", "mode_delay_reads" and "rotation_delay_reads" (state
 * reads before a requested mode or rotation shows), "configuration_state",
 * "error_flags", "battery_state", "brightness", "user_input", "locked",
 * "clock_running" (0 stops the pad's clock where it stands, so reads answer
 * what was written; 1 lets it run on from there),
 * "version1" to "version4", "firmware_valid", "bootloader" (1 restarts the
 * pad into its bootloader, 0 into its firmware); read-only besides:
 * "persisted_rotation", "persisted_brightness", "admin_key_set",
 * "drawing_enabled", "rotation_button_enabled", "touch_resolution",
 * "transport_protocol", "customer_logo_value1", "customer_logo_value2",
 * "signature_rect_value", "sectors_programmed", "transfer_ram_valid_bytes",
 * "fs_free". */
QELSIM_API int32_t qelsim_set_value(uint32_t device, const char* name, uint32_t value);
QELSIM_API int32_t qelsim_get_value(uint32_t device, const char* name, uint32_t* value);

/* Memory areas of a pad. Flash addresses run through the sectors (32768
 * bytes each). */
enum {
    QELSIM_MEMORY_TRANSFER_RAM = 1,
    QELSIM_MEMORY_RAM_BUFFER = 2,
    QELSIM_MEMORY_FLASH = 3,
    QELSIM_MEMORY_FRAME_BUFFER = 4
};

/* Reads or writes length bytes of an area at address; -1 when the range
 * lies outside the area. A transfer-RAM write counts as valid data. */
QELSIM_API int32_t qelsim_memory_read(uint32_t device, uint32_t area, uint32_t address, uint8_t* data, uint32_t length);
QELSIM_API int32_t qelsim_memory_write(uint32_t device, uint32_t area, uint32_t address, const uint8_t* data,
                                       uint32_t length);

/* Puts a file into the pad's file system (replacing one of the same name),
 * or reads one: min(size, capacity) bytes into data, *length = its size. */
QELSIM_API int32_t qelsim_file_write(uint32_t device, const char* name, const uint8_t* data, uint32_t length);
QELSIM_API int32_t qelsim_file_read(uint32_t device, const char* name, uint8_t* data, uint32_t capacity,
                                    uint32_t* length);

/* A pad on a serial line (SerialPad.cpp): a pseudo-terminal pair whose
 * master the simulator serves from a thread of its own; hosts open the slave
 * as their serial port. open copies the slave's device path (NUL-terminated)
 * and answers the pad's id, 0 on failure; QELSIM_SERIAL_SILENT keeps it from
 * answering. Values by name: "bytes" (received), "mode" (255 before the
 * first switch), "mode_switches", "messages" (decoded from frames),
 * "answers", "fragments". received: the bytes it got, oldest first (the
 * first 16 MiB); message: decoded message `index` (header and payload);
 * clear forgets bytes, messages and counts; wait answers 0 once `bytes`
 * bytes came in, -1 after the time-out. */
enum { QELSIM_SERIAL_SILENT = 1 };

QELSIM_API uint32_t qelsim_serial_open(uint32_t options, char* path, uint32_t capacity);
QELSIM_API int32_t qelsim_serial_close(uint32_t id);
QELSIM_API int32_t qelsim_serial_get(uint32_t id, const char* name, uint64_t* value);
QELSIM_API int32_t qelsim_serial_received(uint32_t id, uint8_t* data, uint32_t capacity, uint32_t* length);
QELSIM_API int32_t qelsim_serial_message(uint32_t id, uint32_t index, uint8_t* data, uint32_t capacity,
                                         uint32_t* length);
QELSIM_API int32_t qelsim_serial_clear(uint32_t id);
QELSIM_API int32_t qelsim_serial_wait(uint32_t id, uint64_t bytes, uint32_t timeout_ms);

/* Texts of the pad model by name (see README.md): "signpad_boot_serial",
 * "signpad_boot_version". Copies at most capacity - 1 bytes and a NUL. */
QELSIM_API int32_t qelsim_get_text(uint32_t device, const char* name, char* text, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
