/*
 * qelPadCom.h: the pad communication library, libqelPadCom.so.
 *
 * The library finds signature pads and moves feature reports, output and
 * input reports and protocol messages to and from them, per endpoint. This
 * build is a software pad simulator: the pads it reports are simulated (see
 * qelsim.h for the control functions that tests use and README.md beside this
 * file for how a simulated pad answers).
 *
 * Conventions
 * - Every function returns an exception handle: 0 for success, otherwise a
 *   handle whose type, code, name and message the four GetException*
 *   functions read back. Exceptions: Initialize and Deinitialize answer a
 *   plain number (0 success, nonzero failure), IsInitialized a Boolean.
 *   Out-parameters are written only on success.
 * - The library keeps the last 256 exceptions; older handles are forgotten and
 *   their readers then fail.
 * - Texts are UTF-16 (char16_t), NUL-terminated. A text result is written
 *   into (buffer, size): size is the buffer's capacity in characters,
 *   terminating zero included. At most size - 1 characters and a zero are
 *   written; *length receives the whole text's length in characters, so a
 *   length >= size tells that the text was cut. size 0 writes nothing.
 * - Devices are 32-bit handles, never 0 and never reused while the library is
 *   loaded. Endpoints count from 0 up to GetEndPointCount - 1. The buffer
 *   functions take an endpoint bit mask instead (bit e = endpoint e).
 * - All functions except the exception readers, IsInitialized, Initialize,
 *   Deinitialize, IsSingleInstance, SayHello, TranslateErrorCode and
 *   RegisterLoggingCallBackProcedure need Initialize first.
 * - Threads: every function may be called from any thread. Callbacks come on
 *   the library's own event thread (the logging callback also on the thread
 *   of the call that logs). When a Set...Handler or
 *   RegisterLoggingCallBackProcedure call returns, the callback it replaced is
 *   not running and is never called again, so the caller may free what its
 *   user pointer points to. A null callback removes the registration.
 * - A device's data callbacks all come before its removal callback; none
 *   comes after it.
 */
#ifndef QELPADCOM_H
#define QELPADCOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QELPADCOM_API
#define QELPADCOM_API __attribute__((visibility("default")))
#endif

typedef uint32_t qelpc_handle; /* exception handle, 0 = success */

typedef void (*qelpc_logging_callback)(void* user, const char16_t* text);
typedef void (*qelpc_device_callback)(void* user, uint32_t device);
typedef void (*qelpc_data_callback)(void* user, uint32_t device, uint32_t endpoint, const uint8_t* data,
                                    uint32_t length);

/* Error codes of the library's exceptions (GetExceptionCode). The name of an
 * exception is the code's name followed by "[" code "]", its type
 * "QelPadComException". */
enum {
    QELPCEC_DLL_NOT_LOADED = 1,    /* used by bindings for unbound functions */
    QELPCEC_NOT_INITIALIZED = 2,   /* Initialize was not called */
    QELPCEC_DEVICE_NOT_FOUND = 3,  /* no such device, or it was removed */
    QELPCEC_INVALID_ENDPOINT = 4,  /* endpoint or mask outside the device */
    QELPCEC_INVALID_PARAMETER = 5, /* null pointer, bad length or value */
    QELPCEC_INVALID_MESSAGE = 6,   /* bytes that are not one whole message */
    QELPCEC_UNKNOWN_HANDLE = 7,    /* an exception handle that is not kept */
    QELPCEC_SIMULATED_FAILURE = 8, /* a failure that a test asked for */
    QELPCEC_INTERNAL_ERROR = 9     /* anything unexpected */
};

/* Start and stop. Initialize starts the event thread; a second call does
 * nothing. Deinitialize delivers the events still queued, stops the thread
 * and forgets the arrival, removal and data callbacks; the logging callback
 * stays. Both return 0, nonzero on failure. */
QELPADCOM_API uint32_t Initialize(void);
QELPADCOM_API uint32_t Deinitialize(void);
/* 1 while initialised, else 0. */
QELPADCOM_API int32_t IsInitialized(void);
/* *reply = 1: this simulator is always the only instance. */
QELPADCOM_API qelpc_handle IsSingleInstance(uint32_t* reply);

/* Exception readers: handle as returned by another function. */
QELPADCOM_API qelpc_handle GetExceptionType(qelpc_handle handle, char16_t* buffer, uint32_t size, uint32_t* length);
QELPADCOM_API qelpc_handle GetExceptionCode(qelpc_handle handle, uint32_t* code);
QELPADCOM_API qelpc_handle GetExceptionName(qelpc_handle handle, char16_t* buffer, uint32_t size, uint32_t* length);
QELPADCOM_API qelpc_handle GetExceptionMessage(qelpc_handle handle, char16_t* buffer, uint32_t size, uint32_t* length);

/* The library's log texts (device statistics). Each text starts a new line
 * with CR LF. */
QELPADCOM_API qelpc_handle RegisterLoggingCallBackProcedure(void* user, qelpc_logging_callback callback);

/* Answers "Hello " followed by text (text may be null). */
QELPADCOM_API qelpc_handle SayHello(const char16_t* text, char16_t* buffer, uint32_t size, uint32_t* length);

/* Enumeration: the number of present devices; Start takes a snapshot and
 * answers its size, Next answers its devices in arrival order, then 0. */
QELPADCOM_API qelpc_handle GetDeviceCount(uint32_t* count);
QELPADCOM_API qelpc_handle EnumerateDevicesStart(uint32_t* count);
QELPADCOM_API qelpc_handle EnumerateDevicesNext(uint32_t* device);

/* Identity. Product id and name are asked per endpoint. The USB version is
 * binary-coded decimal (0x0200 for USB 2.0). */
QELPADCOM_API qelpc_handle GetSerialNumber(uint32_t device, char16_t* buffer, uint32_t size, uint32_t* length);
QELPADCOM_API qelpc_handle GetProductId(uint32_t device, uint32_t endpoint, uint32_t* id);
QELPADCOM_API qelpc_handle GetProductName(uint32_t device, uint32_t endpoint, char16_t* buffer, uint32_t size,
                                          uint32_t* length);
QELPADCOM_API qelpc_handle GetVendorId(uint32_t device, uint32_t* id);
QELPADCOM_API qelpc_handle GetVendorName(uint32_t device, char16_t* buffer, uint32_t size, uint32_t* length);
QELPADCOM_API qelpc_handle GetUsbVersion(uint32_t device, uint32_t* version);
QELPADCOM_API qelpc_handle GetEndPointCount(uint32_t device, uint32_t* count);

/* Transport protocol of the device's reports: 0 the original one, 1 UHT.
 * Other values fail with QELPCEC_INVALID_PARAMETER. */
QELPADCOM_API qelpc_handle SetUsedTransportProtocol(uint32_t device, uint32_t protocol);
QELPADCOM_API qelpc_handle GetUsedTransportProtocol(uint32_t device, uint32_t* protocol);
/* Bytes waiting to go out; the simulator sends at once, so always 0. */
QELPADCOM_API qelpc_handle GetBytesToSend(uint32_t device, uint32_t* count);

/* Feature reports of 1 to 65 bytes (byte 0 the report id). *reply is nonzero
 * when the report was moved; SetFeature pads a short report with zeros,
 * GetFeature fills at most length bytes. */
QELPADCOM_API qelpc_handle SetFeature(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length,
                                      uint32_t* reply);
QELPADCOM_API qelpc_handle GetFeature(uint32_t device, uint32_t endpoint, uint8_t* data, uint32_t length,
                                      uint32_t* reply);

/* One output report (1 to 65 bytes) or one input report. ReadFile does not
 * wait: with no input report queued it moves 0 bytes. An input report longer
 * than length is cut. */
QELPADCOM_API qelpc_handle WriteFile(uint32_t device, uint32_t endpoint, const uint8_t* data, uint32_t length,
                                     uint32_t* moved);
QELPADCOM_API qelpc_handle ReadFile(uint32_t device, uint32_t endpoint, uint8_t* data, uint32_t length,
                                    uint32_t* moved);

/* Several 65-byte reports at once over the endpoints of mask. WriteFileBuffer
 * takes a whole number of output reports and hands report k to the k-th
 * endpoint of the mask, round robin. ReadFileBuffer fills 65-byte slots with
 * queued input reports of the mask's endpoints in the same round robin and
 * stops at the first empty queue; *moved counts the bytes of whole slots. */
QELPADCOM_API qelpc_handle WriteFileBuffer(uint32_t device, uint32_t mask, const uint8_t* data, uint32_t length,
                                           uint32_t* moved);
QELPADCOM_API qelpc_handle ReadFileBuffer(uint32_t device, uint32_t mask, uint8_t* data, uint32_t length,
                                          uint32_t* moved);

/* Protocol messages. SendSspMessage takes exactly one whole message
 * (compatibility form: 1 header byte, SSP form: 3) and fails with
 * QELPCEC_INVALID_MESSAGE otherwise. ReceiveSspMessage waits up to timeout
 * milliseconds for the next message of the pad on that endpoint: *length 0
 * means none came; a message longer than size is cut to size bytes, *length
 * tells its whole length and the message is consumed. */
QELPADCOM_API qelpc_handle SendSspMessage(uint32_t device, uint32_t endpoint, const uint8_t* message, uint32_t length);
QELPADCOM_API qelpc_handle ReceiveSspMessage(uint32_t device, uint32_t endpoint, uint8_t* buffer, uint32_t size,
                                             uint32_t timeout, uint32_t* length);

/* A pad behind a serial port. The simulator has no ports: it makes a
 * simulated pad with one endpoint whose serial number is the port name (the
 * same name answers the same device). The arrival is not reported: call
 * TriggerOnDeviceArrivedEvents. An empty name fails. */
QELPADCOM_API qelpc_handle AddComDevice(const char16_t* name, uint32_t length, uint32_t* device);

/* Input reports of an endpoint. While receiving is enabled and a data
 * callback is set, each input report goes to the callback (on the event
 * thread) instead of the endpoint's queue. The queue keeps at most 4096
 * reports; the oldest are dropped. */
QELPADCOM_API qelpc_handle SetOnDataReceivedHandler(uint32_t device, uint32_t endpoint, void* user,
                                                    qelpc_data_callback callback);
QELPADCOM_API qelpc_handle SetDataReceivingEnabled(uint32_t device, uint32_t endpoint, uint32_t enabled);
QELPADCOM_API qelpc_handle GetDataPacketsAvailable(uint32_t device, uint32_t endpoint, uint32_t* count);
QELPADCOM_API qelpc_handle FlushDataPackets(uint32_t device, uint32_t endpoint);

/* Device arrival and removal. TriggerOnDeviceArrivedEvents runs the arrival
 * callback for every present device, in arrival order, on the event thread,
 * and returns when all have run. */
QELPADCOM_API qelpc_handle SetOnDeviceArrivedHandler(void* user, qelpc_device_callback callback);
QELPADCOM_API qelpc_handle SetOnDeviceRemovedHandler(void* user, qelpc_device_callback callback);
QELPADCOM_API qelpc_handle TriggerOnDeviceArrivedEvents(void);

/* The name of an error code ("QELPCEC_DEVICE_NOT_FOUND"), "UNKNOWN" for
 * others. */
QELPADCOM_API qelpc_handle TranslateErrorCode(uint32_t code, char16_t* buffer, uint32_t size, uint32_t* length);

/* Writes the device's transfer statistics to the logging callback. */
QELPADCOM_API qelpc_handle LogDeviceStatistics(uint32_t device);

#ifdef __cplusplus
}
#endif

#endif
