/*
 * jxuisim.h: the test controls of the dialog stand-ins libjxUiDriver.so and
 * libjxUiCompiler.so. Kestrun never calls them; a test dlopens the same
 * library file that Kestrun loads, so that both reach one library instance,
 * and steers it through these functions. Controls stay set until they are
 * changed or "reset"; Initialize and Deinitialize leave them alone.
 *
 * Keys and values are UTF-8 texts (see README.md beside each library):
 *   "reset"              ""        every control off, counters and records cleared
 *   "fail_initialize"    "1"/"0"   Initialize answers a readable exception handle
 *   "fail_deinitialize"  "1"/"0"   Deinitialize answers a readable exception handle
 *   "fail"               NAME      the export NAME answers a readable handle
 *                                  ("" clears); several names separated by "|"
 *   "fail_unreadable"    NAME      the export NAME answers a handle that no
 *                                  exception reader knows
 *   "text_length"        N         every text result of the library's own
 *                                  functions is N units long ("" or "-1": off)
 *   "text_growth"        K         after each such text result N grows by K
 * libjxUiDriver.so only:
 *   "values:VARIABLE"    "a|b|c"   reads of variables named VARIABLE answer a,
 *                                  then b, then c, then the stored value again
 * libjxUiCompiler.so only:
 *   "compile_growth"     K         from the next Compile call on, each call
 *                                  reports K bytes more than the one before
 *
 * All functions are safe from any thread.
 */
#ifndef JXUISIM_H
#define JXUISIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef JXUISIM_API
#define JXUISIM_API __attribute__((visibility("default")))
#endif

/* Sets a control. 0 on success, -1 for an unknown key or a bad value. */
JXUISIM_API int32_t jxuisim_control(const char* key, const char* value);

/* libjxUiCompiler.so: the number of Compile calls since the last "reset", and
 * the buffer size that call `index` (0 first) was given; -1 past the end. */
JXUISIM_API uint32_t jxuisim_compile_count(void);
JXUISIM_API int32_t jxuisim_compile_buffer_size(uint32_t index);

/* libjxUiDriver.so: the bytes a variable holds (text values as UTF-16LE),
 * at most capacity of them; *length receives their count. 0 on success, -1
 * for an unknown driver or variable. */
JXUISIM_API int32_t jxuisim_variable_bytes(uint32_t driver, uint64_t variable, uint8_t* buffer, uint32_t capacity,
                                           uint32_t* length);

#ifdef __cplusplus
}
#endif

#endif
