// Property values between the layer's form and the caller's SPropValue arrays. Arrays given
// out are one MAPIAllocateBuffer chain that the caller frees with MAPIFreeBuffer.
#pragma once
#include <functional>
#include <string>

#include "mapi/mapi_defs.h"
#include "mapi/prop_value.h"

namespace zv::mapi {

// One value into out, its data allocated with MAPIAllocateMore on parent. wanted is the tag
// asked for: its type may be PT_UNSPECIFIED (the stored type), or the other text width (the
// text is converted). Another type gives MAPI_E_NOT_FOUND; unconvertible text
// MAPI_E_BAD_CHARWIDTH.
HRESULT to_spropvalue(const PropValue &v, ULONG wanted, const std::string &codepage, void *parent,
                      SPropValue &out);

// A caller's value into the layer's form (8-bit text keeps its bytes). MAPI_E_INVALID_TYPE
// for a type that is not stored, MAPI_E_BAD_CHARWIDTH for wide text that is not UTF-16.
HRESULT from_spropvalue(const SPropValue &in, PropValue &out);

// Extra values an object works out when asked (entry ids, counts); null when it has none.
using ComputedProp = std::function<const PropValue *(ULONG tag)>;

// GetProps: the values for tags (all stored properties when tags is null) in that order; a
// missing one becomes PT_ERROR with MAPI_E_NOT_FOUND and the result MAPI_W_ERRORS_RETURNED.
HRESULT get_props(const PropMap &bag, const ComputedProp &computed, LPSPropTagArray tags,
                  const std::string &codepage, ULONG *count, LPSPropValue *out);

// Copies one array of values into a new allocation (used for rows and ADRLIST entries).
HRESULT copy_props(ULONG count, const SPropValue *in, void *parent, LPSPropValue *out);

// Deep copy of a value into out with data allocated on parent.
HRESULT copy_prop(const SPropValue &in, void *parent, SPropValue &out);

}  // namespace zv::mapi
