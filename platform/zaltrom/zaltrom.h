#ifndef ZALTROM_H
#define ZALTROM_H
/*
 * libzaltrom.so: the identity-data library. It makes a pad's identity data
 * file "zaltrom.dat" from four input files. This build is a stand-in: the
 * file it writes has a format of its own (see README.md) and holds no real
 * identity data.
 *
 * Texts are NUL-terminated 8-bit strings; file names are passed as the
 * operating system takes them (UTF-8). Every function returns 0 on success
 * and one of the codes below otherwise. The library keeps one working
 * folder and one log file for the process; its functions are not meant to
 * be called from several threads at once.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes returned by the functions. */
enum {
    ZALTROM_OK = 0,
    ZALTROM_NOT_INITIALISED = 1,   /* createZaltromDat before a successful InitDll */
    ZALTROM_NO_FOLDER = 2,         /* InitDll: the folder does not exist (or is null) */
    ZALTROM_NO_LOG = 5,            /* InitLog: the log file cannot be opened for appending */
    ZALTROM_INPUT_UNREADABLE = 10, /* createZaltromDat: 10 + i when input file i (0..3) cannot be read */
    ZALTROM_NOTARY_INFO_SIZE = 20, /* createZaltromDat: the notary information is not exactly 200 bytes */
    ZALTROM_WRITE_FAILED = 30      /* createZaltromDat: zaltrom.dat cannot be written */
};

/* Records the working folder into which createZaltromDat writes
 * zaltrom.dat. Returns 0, or 2 when the folder does not exist. */
int32_t InitDll(const char* workingDirectoryPath);

/* Opens (creating or appending) the log file that later calls write a line
 * to. Returns 0, or 5 when the file cannot be opened. */
int32_t InitLog(const char* logFileName);

/* Writes "zaltrom.dat" into the working folder from the four files, read
 * whole: the pad's private key (PEM), the pad's public key (DER), the
 * notary's information (exactly 200 bytes) and the notary's public key
 * (DER). Returns 0; 1 before InitDll; 10..13 when input 1..4 cannot be read;
 * 20 when the notary information is not 200 bytes; 30 when the data file
 * cannot be written (an old one is then left as it was). */
int32_t createZaltromDat(const char* padPrivateKeyPemFileName, const char* padPublicKeyDerFileName,
                         const char* notaryInfo200ByteTxtFileName, const char* notaryPublicKeyDerFileName);

#ifdef __cplusplus
}
#endif

#endif
