// The named property "archived" (PS_PUBLIC_STRINGS, a string name, PT_BINARY) that marks a
// store message as processed, and the two calls under it. Only the presence of the property
// is read, never its value; the mark is never removed.
#pragma once
#include "mapi/mapi_api.h"

namespace mapiwrap {

// The bytes of the named property name of obj, copied into a malloc block (the caller frees
// it with free) when present. Returns the GetProps result: 0 when present, a warning when
// not; any result of GetIDsFromNames other than 0 unchanged.
HRESULT TMR_OpenNamedPr(const WCHAR *name, IMAPIProp *obj, SBinary &out);
// Sets the named property (made when new) to the bytes; 0x80000011 when the name cannot be
// mapped to an id.
HRESULT SetNamedProp(const WCHAR *name, IMAPIProp *obj, const SBinary &value);
// mark = 1 exactly when "archived" is present. 0xE0640001 for a null message.
HRESULT IsArchived(IMAPIProp *message, ULONG &mark);
// For mark 1 sets "archived" in the open message without saving it (the caller's save
// carries it); any other mark does nothing. The SetNamedProp result.
HRESULT MarkArchived(IMAPIProp *message, ULONG mark);
// For mark 1 sets "archived" and saves the message (KEEP_OPEN_READWRITE); any other mark does
// nothing. 0xE0640001 for a null message.
HRESULT SetArchived(IMAPIProp *message, ULONG mark);

}  // namespace mapiwrap
