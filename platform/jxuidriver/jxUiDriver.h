/*
 * jxUiDriver.h: the dialog driver library, libjxUiDriver.so.
 *
 * A dialog driver holds dialogs; a dialog holds child dialogs, states and
 * variables; a state holds variables; the driver itself holds variables too.
 * Every variable has a name and a value. A driver learns all of this from a
 * configuration XML (DriverSetConfiguration). This build is our stand-in: it
 * keeps the dialogs in memory and runs none of them on a pad (README.md
 * beside this file lists its decisions, jxuisim.h its test controls).
 *
 * Conventions
 * - Plain C calling convention. Every function returns an exception handle:
 *   0 for success, otherwise a handle whose type ("JxUiDriverException"),
 *   code, name ("JXUIDEC_<WORD>[code]") and message the four GetException*
 *   functions read back. Handles stay readable until the Deinitialize that
 *   ends the last Initialize. Out-parameters are written only on success.
 * - Initialize and Deinitialize nest: several users of one loaded library
 *   each call Initialize once and Deinitialize once; drivers, dialogs and
 *   kept exceptions go when the count returns to 0. All functions but the
 *   exception readers, RegisterLoggingCallBackProcedure, SayHello and
 *   TranslateErrorCode need Initialize first.
 * - Texts are UTF-16 (char16_t), zero-terminated. A text result goes to
 *   (buffer, capacity, length): at most `capacity` units and a zero are
 *   written (the buffer holds capacity + 1 units), and *length always
 *   receives the whole text's length, so *length > capacity tells that the
 *   text was cut. A null buffer with capacity 0 only reports the length.
 * - Ids: driver handles, dialog ids and state ids are u32 counting from 1
 *   (dialogs and states of one driver in document order); variable ids are
 *   u64 counting from 2^32 + 1 in document order, passed by value. Indexes
 *   count from 0 in document order.
 * - State types: 0 idle, 1 preloaded, 2 loaded, 3 running, 4 finished.
 * - The logging callback receives one text per line, each starting with CR
 *   LF, synchronously on the thread of the call that logs; 0 unregisters.
 * - Threads: every function may be called from any thread; calls run one at
 *   a time.
 */
#ifndef JXUIDRIVER_H
#define JXUIDRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef JXUIDRIVER_API
#define JXUIDRIVER_API __attribute__((visibility("default")))
#endif

typedef uint32_t jxui_handle; /* exception handle, 0 = success */
typedef void (*jxui_logging_callback)(const char16_t* text);

/* Error codes (GetExceptionCode) and the words of their names. */
enum {
    JXUIDEC_DLL_NOT_LOADED = 1,         /* used by bindings for unbound functions */
    JXUIDEC_NOT_INITIALIZED = 2,        /* Initialize was not called */
    JXUIDEC_UNKNOWN_HANDLE = 3,         /* an exception handle that is not kept */
    JXUIDEC_INVALID_PARAMETER = 4,      /* a null pointer */
    JXUIDEC_SIMULATED_FAILURE = 5,      /* a failure that a test asked for */
    JXUIDEC_INTERNAL_ERROR = 6,         /* anything unexpected */
    JXUIDEC_UNKNOWN_DRIVER = 10,        /* no driver with that handle */
    JXUIDEC_UNKNOWN_DIALOG = 11,        /* no dialog with that id in the driver */
    JXUIDEC_UNKNOWN_STATE = 12,         /* no state with that id in the dialog */
    JXUIDEC_UNKNOWN_VARIABLE = 13,      /* no variable with that id in the driver */
    JXUIDEC_INDEX_OUT_OF_RANGE = 14,    /* an index at or past the count */
    JXUIDEC_NOT_FOUND = 15,             /* no dialog, state or variable of that name or type */
    JXUIDEC_INVALID_CONFIGURATION = 16, /* configuration XML that cannot be read */
    JXUIDEC_NO_DEVICE = 17              /* this build reaches no device */
};

/* Start and stop; they nest (see Conventions). */
JXUIDRIVER_API jxui_handle Initialize(void);
JXUIDRIVER_API jxui_handle Deinitialize(void);

/* Exception readers. An unknown handle fails with a new handle of
 * JXUIDEC_UNKNOWN_HANDLE. */
JXUIDRIVER_API jxui_handle GetExceptionType(jxui_handle handle, char16_t* buffer, uint32_t capacity, uint32_t* length);
JXUIDRIVER_API jxui_handle GetExceptionCode(jxui_handle handle, uint32_t* code);
JXUIDRIVER_API jxui_handle GetExceptionName(jxui_handle handle, char16_t* buffer, uint32_t capacity, uint32_t* length);
JXUIDRIVER_API jxui_handle GetExceptionMessage(jxui_handle handle, char16_t* buffer, uint32_t capacity,
                                               uint32_t* length);

/* The one logging callback of the library; 0 unregisters. */
JXUIDRIVER_API jxui_handle RegisterLoggingCallBackProcedure(jxui_logging_callback callback);

/* Answers "Hello " followed by text and logs "hello: " and the text. */
JXUIDRIVER_API jxui_handle SayHello(const char16_t* text, char16_t* buffer, uint32_t capacity, uint32_t* length);

/* Devices: this build reaches none. The count is 0, the enumerations answer
 * the device handle 0 (no more devices), the functions of one device fail
 * with JXUIDEC_NO_DEVICE. TranslateErrorCode answers the word of a code
 * ("UNKNOWN" for codes the library does not have). */
JXUIDRIVER_API jxui_handle GetDeviceCount(uint32_t* count);
JXUIDRIVER_API jxui_handle EnumerateDevicesStart(uint32_t* device);
JXUIDRIVER_API jxui_handle EnumerateDevicesNext(uint32_t* device);
JXUIDRIVER_API jxui_handle GetSerialNumber(uint32_t device, char16_t* buffer, uint32_t capacity, uint32_t* length);
JXUIDRIVER_API jxui_handle GetProductId(uint32_t device, uint32_t endpoint, uint32_t* id);
JXUIDRIVER_API jxui_handle GetProductName(uint32_t device, uint32_t endpoint, char16_t* buffer, uint32_t capacity,
                                          uint32_t* length);
JXUIDRIVER_API jxui_handle GetVendorId(uint32_t device, uint32_t* id);
JXUIDRIVER_API jxui_handle GetVendorName(uint32_t device, char16_t* buffer, uint32_t capacity, uint32_t* length);
JXUIDRIVER_API jxui_handle GetUsbVersion(uint32_t device, uint32_t* version);
JXUIDRIVER_API jxui_handle TranslateErrorCode(uint32_t code, char16_t* buffer, uint32_t capacity, uint32_t* length);
JXUIDRIVER_API jxui_handle LogDeviceStatistics(uint32_t device);

/* Dialog drivers: their count, and an enumeration in the order they were
 * made; Next answers 0 after the last. */
JXUIDRIVER_API jxui_handle GetDialogDriverCount(uint32_t* count);
JXUIDRIVER_API jxui_handle EnumerateDialogDriversStart(uint32_t* driver);
JXUIDRIVER_API jxui_handle EnumerateDialogDriversNext(uint32_t* driver);

/* A new driver, empty: no name, no dialogs, no variables. */
JXUIDRIVER_API jxui_handle CreateDialogDriver(uint32_t* driver);

/* Replaces the driver's whole content with the configuration:
 *   <driver name="N">            the root; name optional
 *     <variable name="v" value="x"/>   at every level, value optional
 *     <dialog name="d">          nests; holds variables, states, dialogs
 *       <state name="s" type="0..4"> holds variables
 * Other elements, a missing name, a type outside 0..4 or bad XML fail with
 * JXUIDEC_INVALID_CONFIGURATION and leave the driver as it was. Ids restart:
 * dialogs and states from 1, variables from 2^32 + 1, in document order.
 * A dialog's current state starts as its first state (0 when it has none). */
JXUIDRIVER_API jxui_handle DriverSetConfiguration(uint32_t driver, const char16_t* xml);
JXUIDRIVER_API jxui_handle DriverGetName(uint32_t driver, char16_t* buffer, uint32_t capacity, uint32_t* length);
/* Any dialog of the driver, nested ones too; the first in document order. */
JXUIDRIVER_API jxui_handle DriverGetDialogId(uint32_t driver, const char16_t* name, uint32_t* dialog);
/* The driver's own variables (not those of its dialogs). */
JXUIDRIVER_API jxui_handle DriverGetVariableId(uint32_t driver, const char16_t* name, uint64_t* variable);
/* Top-level dialogs by index, and their count. */
JXUIDRIVER_API jxui_handle DriverGetDialogIdByIndex(uint32_t driver, uint32_t index, uint32_t* dialog);
JXUIDRIVER_API jxui_handle DriverGetDialogCount(uint32_t driver, uint32_t* count);
JXUIDRIVER_API jxui_handle DriverGetVariableIdByIndex(uint32_t driver, uint32_t index, uint64_t* variable);
JXUIDRIVER_API jxui_handle DriverGetVariableCount(uint32_t driver, uint32_t* count);

/* One dialog: its name, own variables, child dialogs and states. */
JXUIDRIVER_API jxui_handle DialogGetName(uint32_t driver, uint32_t dialog, char16_t* buffer, uint32_t capacity,
                                         uint32_t* length);
JXUIDRIVER_API jxui_handle DialogGetVariableCount(uint32_t driver, uint32_t dialog, uint32_t* count);
JXUIDRIVER_API jxui_handle DialogGetDialogIdByIndex(uint32_t driver, uint32_t dialog, uint32_t index, uint32_t* child);
JXUIDRIVER_API jxui_handle DialogGetDialogCount(uint32_t driver, uint32_t dialog, uint32_t* count);
JXUIDRIVER_API jxui_handle DialogGetVariableIdByIndex(uint32_t driver, uint32_t dialog, uint32_t index,
                                                      uint64_t* variable);
JXUIDRIVER_API jxui_handle DialogGetStateCount(uint32_t driver, uint32_t dialog, uint32_t* count);
JXUIDRIVER_API jxui_handle DialogGetStateIdByIndex(uint32_t driver, uint32_t dialog, uint32_t index, uint32_t* state);
/* Names compare exactly; the first state of the name or type. */
JXUIDRIVER_API jxui_handle DialogGetStateIdByName(uint32_t driver, uint32_t dialog, const char16_t* name,
                                                  uint32_t* state);
JXUIDRIVER_API jxui_handle DialogGetStateIdByType(uint32_t driver, uint32_t dialog, uint32_t type, uint32_t* state);
JXUIDRIVER_API jxui_handle DialogGetCurrentState(uint32_t driver, uint32_t dialog, uint32_t* state);
/* The state must belong to the dialog; logs the change. */
JXUIDRIVER_API jxui_handle DialogSetCurrentState(uint32_t driver, uint32_t dialog, uint32_t state);
JXUIDRIVER_API jxui_handle DialogGetVariableId(uint32_t driver, uint32_t dialog, const char16_t* name,
                                               uint64_t* variable);

/* One state of a dialog. */
JXUIDRIVER_API jxui_handle StateGetVariableId(uint32_t driver, uint32_t dialog, uint32_t state, const char16_t* name,
                                              uint64_t* variable);
JXUIDRIVER_API jxui_handle StateGetVariableIdByIndex(uint32_t driver, uint32_t dialog, uint32_t state, uint32_t index,
                                                     uint64_t* variable);
JXUIDRIVER_API jxui_handle StateGetVariableCount(uint32_t driver, uint32_t dialog, uint32_t state, uint32_t* count);
JXUIDRIVER_API jxui_handle StateGetName(uint32_t driver, uint32_t dialog, uint32_t state, char16_t* buffer,
                                        uint32_t capacity, uint32_t* length);
JXUIDRIVER_API jxui_handle StateGetType(uint32_t driver, uint32_t dialog, uint32_t state, uint32_t* type);

/* Variables. A value is kept as bytes: VariableSetValue stores the text's
 * UTF-16LE units, VariableSetValueRaw the bytes as given. VariableGetValue
 * answers the bytes read as UTF-16LE up to the first zero unit (an odd last
 * byte is left out). */
JXUIDRIVER_API jxui_handle VariableGetName(uint32_t driver, uint64_t variable, char16_t* buffer, uint32_t capacity,
                                           uint32_t* length);
JXUIDRIVER_API jxui_handle VariableGetValue(uint32_t driver, uint64_t variable, char16_t* buffer, uint32_t capacity,
                                            uint32_t* length);
JXUIDRIVER_API jxui_handle VariableSetValue(uint32_t driver, uint64_t variable, const char16_t* value);
JXUIDRIVER_API jxui_handle VariableSetValueRaw(uint32_t driver, uint64_t variable, const uint8_t* data, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
