/* The module's entry points, as a host calls them after dlopen("libCNmIcEnt.so").

   Text types (all UTF-16):
   - NmBSTR: characters preceded by a 32-bit byte count and followed by a 0 character; the
     pointer addresses the first character; the block is malloc'd starting at the count. A BSTR
     result belongs to the caller, who frees it (free((char *)p - 4)); a result argument is
     released by the module before it stores the new value, so it must hold a BSTR or NULL.
   - Wide pointer: a 0-terminated text owned by the caller.
   - Counted string: a 32-bit count of characters stored just before the first character; the
     pointer addresses the first character.
   Text arguments stay owned by the caller; the module copies what it keeps. A NULL text
   argument is the empty text.

   Every entry point runs on the host's user-interface thread, where the host's QApplication
   lives. An error inside an entry point is shown to the user by the module's error display and
   does not cross into the host: the load entry points then return 0, and the size entry points
   resize nothing. */

#ifndef CNMICENT_H
#define CNMICENT_H

#include <stdint.h>

#ifdef __cplusplus
typedef char16_t NmWideChar;
#define CNMICENT_EXTERN_C extern "C"
#else
#include <uchar.h>
typedef char16_t NmWideChar;
#define CNMICENT_EXTERN_C
#endif

typedef NmWideChar *NmBSTR;

#define CNMICENT_API CNMICENT_EXTERN_C __attribute__((visibility("default")))

/* Hands the session over and creates the module's screen; returns the screen's native window
   handle (0 when the load failed). Arguments: host task-window handle, protocol ("DCOM" for the
   direct server, anything else for the local bridge), connection alias, application-server
   computer, user, password, company, parameter string, "version;date". */
CNMICENT_API uint32_t QOpLoadDll(int32_t hostHandle, NmBSTR protocol, NmBSTR alias, NmBSTR server,
                                 NmBSTR user, NmBSTR password, NmBSTR company, NmBSTR parameters,
                                 NmBSTR version);
/* The same with wide pointers. */
CNMICENT_API uint32_t QOpLoadDllW(int32_t hostHandle, const NmWideChar *protocol,
                                  const NmWideChar *alias, const NmWideChar *server,
                                  const NmWideChar *user, const NmWideChar *password,
                                  const NmWideChar *company, const NmWideChar *parameters,
                                  const NmWideChar *version);
/* Closes and frees the screen, then the library and the screen's data module. */
CNMICENT_API void QOpUnLoadDll(void);

/* Identities of the local bridge server, as new BSTRs stored into *result. */
CNMICENT_API void getServerGuidNet(NmBSTR *result);
CNMICENT_API void getServerNameNet(NmBSTR *result);
CNMICENT_API void getServerPublicT(NmBSTR *result);
/* The same as constant texts of the module (valid while it is loaded; never freed). */
CNMICENT_API void getServerGuidNetW(const NmWideChar **result);
CNMICENT_API void getServerNameNetW(const NmWideChar **result);
CNMICENT_API void getServerPublicTW(const NmWideChar **result);

/* Size requests for the screen, in pixels; they do nothing while no screen is loaded. */
CNMICENT_API void CambiarAltura(int32_t height);
CNMICENT_API void CambiarTamano(int32_t width, int32_t height);
/* The same with the width and the height as counted strings of decimal integers; a text that is
   not one is reported and nothing is resized. */
CNMICENT_API void CambiarTamanoW(const NmWideChar *width, const NmWideChar *height);

#endif
