// The C shapes of the MAPI-style layer: result codes, property types and tags, the value
// records and lists, with the published MAPI names and values. Only what the back end and
// the settings module use.
#pragma once
#include <stdint.h>

#include "zwintypes.h"

// Exactly 32 bits on every platform, unlike a native unsigned long, which has 64 on common 64-bit
// Unix systems. The record layouts and the size macros below depend on this width.
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
// A 16-bit code unit, not wchar_t, which has 32 bits on Linux. Literals need the u"" prefix, the
// wcs functions do not fit, and a character outside the basic plane takes two units.
typedef char16_t WCHAR;
typedef const WCHAR *LPCWSTR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef BYTE *LPBYTE;
typedef void *LPVOID;
typedef ULONG *LPULONG;
// The same type as HRESULT, so the two mix freely in returns and comparisons and cannot be told
// apart by overloads.
typedef HRESULT SCODE;
typedef uint16_t USHORT;

// ---- Result codes ----
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
// Tests the sign bit alone. S_FALSE (1) and MAPI_W_ERRORS_RETURNED (0x00040380) therefore count as
// success, while 0x8004010F is negative as a signed 32-bit value and counts as failure. Compare
// with S_OK where a partial result matters.
#define SUCCEEDED(hr) ((HRESULT)(hr) >= 0)
#define FAILED(hr) ((HRESULT)(hr) < 0)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define E_NOINTERFACE ((HRESULT)0x80004002)
#define E_FAIL ((HRESULT)0x80004005)
// Shares its value with E_FAIL, as MAPI_E_NOT_ENOUGH_MEMORY does with E_OUTOFMEMORY and
// MAPI_E_INVALID_PARAMETER with E_INVALIDARG. Two names of one value cannot both be case labels in
// a switch.
#define MAPI_E_CALL_FAILED ((HRESULT)0x80004005)
#define MAPI_E_NO_SUPPORT ((HRESULT)0x80040102)
#define MAPI_E_BAD_CHARWIDTH ((HRESULT)0x80040103)
#define MAPI_E_NOT_FOUND ((HRESULT)0x8004010F)
#define MAPI_E_UNKNOWN_FLAGS ((HRESULT)0x80040106)
#define MAPI_E_CORRUPT_DATA ((HRESULT)0x8004011B)
#define MAPI_E_INVALID_ENTRYID ((HRESULT)0x80040107)
#define MAPI_E_NO_ACCESS ((HRESULT)0x80070005)
#define MAPI_E_NOT_ENOUGH_MEMORY ((HRESULT)0x8007000E)
#define MAPI_E_INVALID_PARAMETER ((HRESULT)0x80070057)
#define MAPI_E_LOGON_FAILED ((HRESULT)0x80040111)
#define MAPI_E_NOT_INITIALIZED ((HRESULT)0x80040605)
#define MAPI_E_TOO_BIG ((HRESULT)0x80040305)
#define MAPI_E_AMBIGUOUS_RECIP ((HRESULT)0x80040700)
#define MAPI_E_NO_RECIPIENTS ((HRESULT)0x80040607)
#define MAPI_E_UNCONFIGURED ((HRESULT)0x8004011C)
#define MAPI_E_BAD_VALUE ((HRESULT)0x80040301)
#define MAPI_E_INVALID_TYPE ((HRESULT)0x80040302)
#define MAPI_E_COLLISION ((HRESULT)0x80040604)
#define MAPI_E_OBJECT_DELETED ((HRESULT)0x8004010A)
#define MAPI_E_INVALID_BOOKMARK ((HRESULT)0x80040405)
#define MAPI_W_ERRORS_RETURNED ((HRESULT)0x00040380)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002)
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070)

// ---- Property types and tags ----
#define PT_UNSPECIFIED 0x0000u
#define PT_NULL 0x0001u
#define PT_I2 0x0002u
#define PT_LONG 0x0003u
#define PT_DOUBLE 0x0005u
#define PT_ERROR 0x000Au
#define PT_BOOLEAN 0x000Bu
#define PT_OBJECT 0x000Du
#define PT_I8 0x0014u
#define PT_STRING8 0x001Eu
#define PT_UNICODE 0x001Fu
#define PT_SYSTIME 0x0040u
#define PT_CLSID 0x0048u
#define PT_BINARY 0x0102u
// Combined with a single-value type to make its list form: 0x1000 | PT_LONG (0x0003) gives 0x1003.
// Clearing the bit gives the element type back.
#define MV_FLAG 0x1000u
#define PT_MV_LONG (MV_FLAG | PT_LONG)
#define PT_MV_STRING8 (MV_FLAG | PT_STRING8)
#define PT_MV_UNICODE (MV_FLAG | PT_UNICODE)
#define PT_MV_BINARY (MV_FLAG | PT_BINARY)

// The id sits in the high 16 bits and the type in the low 16: PROP_TAG(PT_LONG, 0x0E07) is
// 0x0E070003. The cast comes before the shift so that ids from 0x8000 up do not overflow a signed
// int.
#define PROP_TAG(type, id) ((((ULONG)(id)) << 16) | ((ULONG)(type)))
#define PROP_TYPE(tag) ((ULONG)(tag)&0xFFFFu)
#define PROP_ID(tag) (((ULONG)(tag)) >> 16)
// Keeps the id and swaps the type: 0x0037001E with PT_UNICODE becomes 0x0037001F. The new type is
// not masked, so bits above the low 16 would corrupt the id.
#define CHANGE_PROP_TYPE(tag, type) (((ULONG)0xFFFF0000u & (tag)) | (type))
#define PR_NULL PROP_TAG(PT_NULL, 0)

// ---- Flags ----
#define MAPI_MULTITHREAD_NOTIFICATIONS 0x00000001u
// Flag values are meaningful only for the call they belong to. The bit 0x00000002, for example, is
// also MAPI_CREATE, KEEP_OPEN_READWRITE, MODRECIP_ADD and TBL_BATCH in this list.
#define MAPI_NEW_SESSION 0x00000002u
#define MAPI_EXPLICIT_PROFILE 0x00000010u
#define MAPI_EXTENDED 0x00000020u
#define MAPI_UNICODE 0x80000000u
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
#define MAPI_BEST_ACCESS 0x00000010u
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MDB_WRITE 0x00000004u
#define MDB_ONLINE 0x00000100u
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u
#define MODRECIP_ADD 0x00000002u
#define MODRECIP_MODIFY 0x00000004u
#define MODRECIP_REMOVE 0x00000008u
#define MAPI_ORIG 0u
#define MAPI_TO 1u
#define MAPI_CC 2u
#define MAPI_BCC 3u
#define ATTACH_BY_VALUE 1u
#define ATTACH_EMBEDDED_MSG 5u
#define ATTACH_OLE 6u
#define MNID_ID 0u
#define MNID_STRING 1u
#define MAPI_NO_STRINGS 0x00000001u
#define MAPI_NO_IDS 0x00000002u
#define TBL_BATCH 0x00000002u
#define TBL_NOADVANCE 0x00000001u
#define BOOKMARK_BEGINNING 0u
#define BOOKMARK_CURRENT 1u
#define BOOKMARK_END 2u
#define FOLDER_GENERIC 1u
#define OPEN_IF_EXISTS 0x00000001u
// Zero, so it cannot be tested with &. Reading is recognised by the absence of the write bits, as
// OpenStreamOnFile does.
#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#define STGM_SHARE_EXCLUSIVE 0x00000010u
#define STGM_CREATE 0x00001000u
#define STGM_TRANSACTED 0x00010000u
#define STGC_DEFAULT 0u
#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u
#define STGTY_STORAGE 1u
#define STGTY_STREAM 2u
#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

// Object types given back by OpenEntry.
#define MAPI_STORE 0x00000001u
#define MAPI_ADDRBOOK 0x00000002u
#define MAPI_FOLDER 0x00000003u
#define MAPI_MESSAGE 0x00000005u
#define MAPI_MAILUSER 0x00000006u
#define MAPI_ATTACH 0x00000007u

// ---- Records ----
typedef struct GUID {
  // The four fields fill 16 bytes without padding. The first three are integers in the machine's
  // byte order, so the bytes in memory differ from the printed form on a little-endian machine.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID MAPIUID;
typedef const IID *LPCIID;
typedef GUID *LPGUID;

// Counted bytes with no terminator. Copying the record copies only the pointer, so both copies
// then refer to the same bytes.
typedef struct SBinary {
  ULONG cb;
  LPBYTE lpb;
} SBinary, *LPSBinary;

typedef struct SBinaryArray {
  ULONG cValues;
  SBinary *lpbin;
} SBinaryArray, ENTRYLIST, *LPENTRYLIST;

typedef struct SLPSTRArray {
  ULONG cValues;
  LPSTR *lppszA;
} SLPSTRArray;

typedef struct SWStringArray {
  ULONG cValues;
  WCHAR **lppszW;
} SWStringArray;

typedef struct SLongArray {
  ULONG cValues;
  LONG *lpl;
} SLongArray;

// Nothing in the union records which member is set; the type half of the tag in the enclosing
// SPropValue decides. Reading a member of another type gives meaningless bits or a bad pointer.
typedef union _PV {
  short int i;
  LONG l;
  ULONG ul;
  double dbl;
  // Holds a PT_BOOLEAN in 16 bits; it is not a C++ bool.
  unsigned short int b;
  LONGLONG li;
  LPSTR lpszA;
  WCHAR *lpszW;
  FILETIME ft;
  GUID *lpguid;
  SBinary bin;
  SLongArray MVl;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SBinaryArray MVbin;
  SCODE err;
  LONG x;
} PV;

typedef struct SPropValue {
  ULONG ulPropTag;
  // Fills the four bytes after the tag, so Value starts at offset 8 with or without compiler
  // padding.
  ULONG dwAlignPad;
  PV Value;
} SPropValue, *LPSPropValue;

// A variable-length record: aulPropTag is declared with one element but runs for cValues. sizeof
// covers one tag only, so allocate with CbNewSPropTagArray.
typedef struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
} SPropTagArray, *LPSPropTagArray;
// The offset of the array plus n elements: for n = 3 that is 4 + 3 * 4 = 16 bytes, whereas sizeof
// the record is 8.
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + (n) * sizeof(ULONG))
// Declares a variable with room for n tags and the same leading layout as SPropTagArray, so a
// constant list can be passed with a cast to LPSPropTagArray. cValues must still be filled in.
#define SizedSPropTagArray(n, name) \
  struct _SPropTagArray_##name {    \
    ULONG cValues;                  \
    ULONG aulPropTag[n];            \
  } name

typedef struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
} SPropProblem;
typedef struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
} SPropProblemArray, *LPSPropProblemArray;

// The same field order and sizes as ADRENTRY, padding word included, which is what lets MAPI code
// treat a row as an address entry. Change the two together.
typedef struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
} SRow, *LPSRow;

typedef struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
} SRowSet, *LPSRowSet;
// offsetof includes the padding between cRows and the first row. With 8-byte pointers two rows
// need 8 + 2 * 16 = 40 bytes; adding sizeof(ULONG) instead would come out 4 short.
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + (n) * sizeof(SRow))

typedef struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
} ADRENTRY, *LPADRENTRY;

typedef struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
} ADRLIST, *LPADRLIST;
#define CbNewADRLIST(n) (offsetof(ADRLIST, aEntries) + (n) * sizeof(ADRENTRY))

// ulKind selects the union member: lID for MNID_ID, lpwstrName for MNID_STRING. The property set
// is held by pointer, so the GUID must outlive the record.
typedef struct MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    WCHAR *lpwstrName;
  } Kind;
} MAPINAMEID, *LPMAPINAMEID;

typedef struct MAPIINIT_0 {
  ULONG ulVersion;
  ULONG ulFlags;
} MAPIINIT_0;

// Only QuadPart exists here, without the usual low and high halves. Sizes and positions use this
// unsigned form; Seek distances use the signed LARGE_INTEGER, since they may be negative.
typedef union ULARGE_INTEGER {
  ULONGLONG QuadPart;
} ULARGE_INTEGER;
typedef union LARGE_INTEGER {
  LONGLONG QuadPart;
} LARGE_INTEGER;

// pwcsName may be null: a memory stream's Stat zeroes the record and fills in only type and
// cbSize.
typedef struct STATSTG {
  WCHAR *pwcsName;
  ULONG type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  ULONG grfMode;
  ULONG grfLocksSupported;
  GUID clsid;
  ULONG grfStateBits;
  ULONG reserved;
} STATSTG;

// Restrictions and sort orders are accepted as opaque pointers; the back end passes none.
typedef struct SRestriction SRestriction, *LPSRestriction;
typedef struct SSortOrderSet SSortOrderSet, *LPSSortOrderSet;
