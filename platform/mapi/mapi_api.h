// The functions of the MAPI-style layer. Include this, mapi_tags.h and mapi_iface.h.
#pragma once
#include "mapi/mapi_alloc.h"
#include "mapi/mapi_iface.h"
#include "mapi/mapi_tags.h"

typedef SCODE (*LPALLOCATEBUFFER)(ULONG, LPVOID *);
typedef SCODE (*LPALLOCATEMORE)(ULONG, LPVOID, LPVOID *);
typedef ULONG (*LPFREEBUFFER)(LPVOID);

extern "C" {
// Initialises the layer for the process; counted, each call needs its MAPIUninitialize.
ZV_EXPORT HRESULT MAPIInitialize(LPVOID init);
ZV_EXPORT void MAPIUninitialize();
// Logs on to the profile of that display name under $MAPIX_HOME (default: mapi/ in the data
// folder). MAPI_E_LOGON_FAILED for an unknown profile, MAPI_E_NOT_INITIALIZED before
// MAPIInitialize.
ZV_EXPORT HRESULT MAPILogonEx(ULONG uiParam, LPSTR profileName, LPSTR password, ULONG flags,
                              LPMAPISESSION *session);
// Reads every row of a table with the given columns (no restriction or sort order is
// supported: both must be null). maxRows 0 means no limit; more rows give MAPI_E_TABLE_TOO_BIG.
ZV_EXPORT HRESULT HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray cols, LPSRestriction res,
                                 LPSSortOrderSet sort, LONG maxRows, LPSRowSet *rows);
// Frees a row set and the value arrays of its rows.
ZV_EXPORT void FreeProws(LPSRowSet rows);
// A stream over a file; STGM_READ opens an existing file, STGM_CREATE makes a new one whose
// contents are written by Commit.
ZV_EXPORT HRESULT OpenStreamOnFile(LPALLOCATEBUFFER alloc, LPFREEBUFFER freeBuf, ULONG flags,
                                   LPCSTR fileName, LPCSTR prefix, LPSTREAM *stream);
// A new compound file (docfile) written at Commit.
ZV_EXPORT HRESULT StgCreateDocfile(const WCHAR *name, ULONG mode, ULONG reserved,
                                   LPSTORAGE *storage);
}

#define MAPI_E_TABLE_TOO_BIG ((HRESULT)0x80040403)
