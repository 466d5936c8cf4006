// The published identifiers declared in mapi_tags.h.
#include "mapi/mapi_tags.h"

// Fills in the fixed tail shared by the OLE and MAPI identifiers, so only the first field varies:
// OLE_GUID(0x00020307) is 00020307-0000-0000-C000-000000000046.
#define OLE_GUID(n)                           \
  {                                           \
    n, 0, 0, { 0xC0, 0, 0, 0, 0, 0, 0, 0x46 } \
  }

extern "C" {
// A const object at namespace scope is private to its source file by default, even inside extern
// "C". The earlier declarations in mapi_tags.h are what give these external linkage, so keep that
// include.
const GUID PS_PUBLIC_STRINGS = OLE_GUID(0x00020329);
const GUID PS_MAPI = OLE_GUID(0x00020328);
const IID IID_IUnknown = OLE_GUID(0x00000000);
const IID IID_IMAPIProp = OLE_GUID(0x00020303);
const IID IID_IMAPIContainer = OLE_GUID(0x0002030B);
const IID IID_IMAPIFolder = OLE_GUID(0x0002030C);
const IID IID_IMsgStore = OLE_GUID(0x00020306);
const IID IID_IMessage = OLE_GUID(0x00020307);
const IID IID_IAttachment = OLE_GUID(0x00020308);
const IID IID_IMailUser = OLE_GUID(0x0002030A);
const IID IID_IMAPITable = OLE_GUID(0x00020301);
const IID IID_IStream = OLE_GUID(0x0000000C);
const IID IID_IStorage = OLE_GUID(0x0000000B);
const IID IID_IStreamDocfile = OLE_GUID(0x0002032F);

// Kept as raw bytes and not as a GUID, so the order is the same on every machine and no field is
// byte-swapped.
const BYTE pbExchangeProviderPrimaryUserGuid[16] = {0x54, 0x94, 0xA1, 0xC0, 0x29, 0x7F, 0x10, 0x1B,
                                                    0xA5, 0x87, 0x08, 0x00, 0x2B, 0x2A, 0x25, 0x17};
const BYTE pbExchangeProviderPublicGuid[16] = {0x78, 0xB2, 0xFA, 0x70, 0xAF, 0xF7, 0x11, 0xCD,
                                               0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A};
const BYTE pbExchangeProviderDelegateGuid[16] = {0x9E, 0xB4, 0x77, 0x00, 0x74, 0xE4, 0x11, 0xCE,
                                                 0x8C, 0x5E, 0x00, 0xAA, 0x00, 0x42, 0x54, 0xE2};
}
