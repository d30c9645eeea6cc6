/*
 * jxUiCompiler.h: the dialog compiler library, libjxUiCompiler.so.
 *
 * The compiler turns a dialog description (XML text) into the bytes that a
 * pad takes. This build is our stand-in: it checks that the description is
 * XML and answers deterministic bytes (README.md beside this file lists its
 * decisions; ../jxuicommon/jxuisim.h its test controls).
 *
 * Conventions: as in jxUiDriver.h. Every function returns an exception
 * handle (0 success; type "JxUiCompilerException", name
 * "JXUICEC_<WORD>[code]"), readable until the Deinitialize that ends the
 * last Initialize; Initialize and Deinitialize nest; texts are zero-terminated
 * UTF-16, text results go to (buffer, capacity, length) with at most
 * capacity units and a zero written and the whole length reported; the
 * logging callback receives one CR LF-led text per line, synchronously.
 */
#ifndef JXUICOMPILER_H
#define JXUICOMPILER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef JXUICOMPILER_API
#define JXUICOMPILER_API __attribute__((visibility("default")))
#endif

typedef uint32_t jxuic_handle; /* exception handle, 0 = success */
typedef void (*jxuic_logging_callback)(const char16_t* text);

enum {
    JXUICEC_DLL_NOT_LOADED = 1,      /* used by bindings for unbound functions */
    JXUICEC_NOT_INITIALIZED = 2,     /* Initialize was not called */
    JXUICEC_UNKNOWN_HANDLE = 3,      /* an exception handle that is not kept */
    JXUICEC_INVALID_PARAMETER = 4,   /* a null pointer or a negative size */
    JXUICEC_SIMULATED_FAILURE = 5,   /* a failure that a test asked for */
    JXUICEC_INTERNAL_ERROR = 6,      /* anything unexpected */
    JXUICEC_INVALID_DESCRIPTION = 10 /* a description that is no XML */
};

JXUICOMPILER_API jxuic_handle Initialize(void);
JXUICOMPILER_API jxuic_handle Deinitialize(void);
JXUICOMPILER_API jxuic_handle GetExceptionType(jxuic_handle handle, char16_t* buffer, uint32_t capacity,
                                               uint32_t* length);
JXUICOMPILER_API jxuic_handle GetExceptionCode(jxuic_handle handle, uint32_t* code);
JXUICOMPILER_API jxuic_handle GetExceptionName(jxuic_handle handle, char16_t* buffer, uint32_t capacity,
                                               uint32_t* length);
JXUICOMPILER_API jxuic_handle GetExceptionMessage(jxuic_handle handle, char16_t* buffer, uint32_t capacity,
                                                  uint32_t* length);
JXUICOMPILER_API jxuic_handle RegisterLoggingCallBackProcedure(jxuic_logging_callback callback);
/* Answers "Hello " followed by text and logs "hello: " and the text. */
JXUICOMPILER_API jxuic_handle SayHello(const char16_t* text, char16_t* buffer, uint32_t capacity, uint32_t* length);

/* Compiles the description. The bytes:
 * - a root element with size="n" (0 <= n <= 67108864): n bytes, byte i
 *   being i mod 251;
 * - otherwise the 4-byte little-endian length of the text's UTF-8 form,
 *   then that UTF-8 form; an empty or blank text gives 4 zero bytes.
 * *neededSize always receives the size of the result (on success); the
 * bytes are copied into buffer only when they fit bufferSize. A description
 * that is no XML fails with JXUICEC_INVALID_DESCRIPTION. Logs "compiled N
 * bytes". */
JXUICOMPILER_API jxuic_handle Compile(const char16_t* xml, uint8_t* buffer, int32_t bufferSize, int32_t* neededSize);

/* Logs one line per supported description element: "command: NAME". */
JXUICOMPILER_API jxuic_handle LogCommands(void);

#ifdef __cplusplus
}
#endif

#endif
