/*
 * Moves property values between the caller's SPropValue and the layer's PropValue. Values come in
 * through from_spropvalue, which copies everything it keeps, and go out through get_props, which
 * finds a value for each tag and lets to_spropvalue build it. Outgoing data is allocated with
 * MAPIAllocateMore under a parent buffer, so one MAPIFreeBuffer on that parent releases it all,
 * and helpers that fail midway leave their blocks to it. copy_prop and copy_props duplicate
 * SPropValue entries under the same ownership rule.
 */
#include "mapi/prop_marshal.h"

#include <cstring>

#include "mapi/codepage.h"
#include "mapi/mapi_alloc.h"

namespace zv::mapi {
namespace {

HRESULT alloc_more(size_t n, void *parent, void **out) {
  // MAPI sizes are 32 bits wide; without this check a length of 0x100000005 would be cut to 5 and
  // the copy would run past the block.
  if (n > 0xFFFFFFF0u) return MAPI_E_TOO_BIG;
  return MAPIAllocateMore(static_cast<ULONG>(n), parent, out);
}

HRESULT dup_bytes(std::string_view s, bool zero, void *parent, void **out) {
  HRESULT hr = alloc_more(s.size() + (zero ? 1 : 0), parent, out);
  if (hr == S_OK && !s.empty()) std::memcpy(*out, s.data(), s.size());
  return hr;
}

// One text in the wanted width. 8-bit text is kept as the caller's bytes (in the profile's
// code page), wide text as UTF-8; only a change of width converts.
HRESULT text_out(const std::string &kept, ULONG stored, ULONG base, const std::string &cp,
                 void *parent, void **out) {
  if (base == PT_UNICODE) {
    // UTF-8 is the middle step: 8-bit text goes through the code page to UTF-8 and then to UTF-16,
    // while text stored wide is UTF-8 already.
    std::string utf8 = kept;
    if (stored == PT_STRING8 && !cp_to_utf8(cp, kept, utf8)) return MAPI_E_BAD_CHARWIDTH;
    std::u16string w;
    if (!utf8_to_utf16(utf8, w)) return MAPI_E_BAD_CHARWIDTH;
    return dup_bytes(
        std::string_view(reinterpret_cast<const char *>(w.c_str()), (w.size() + 1) * 2), false,
        parent, out);
  }
  std::string bytes = kept;
  if (stored == PT_UNICODE && !utf8_to_cp(cp, kept, bytes)) return MAPI_E_BAD_CHARWIDTH;
  return dup_bytes(bytes, true, parent, out);
}

// Wide text is turned into UTF-8, 8-bit text is kept byte for byte with no code page applied. That
// is why text_out needs the stored type to read it back.
HRESULT text_in(const void *p, ULONG base, std::string &out) {
  if (!p) return MAPI_E_INVALID_PARAMETER;
  if (base == PT_UNICODE)
    return utf16_to_utf8(static_cast<const WCHAR *>(p), out) ? S_OK : MAPI_E_BAD_CHARWIDTH;
  out = static_cast<const char *>(p);
  return S_OK;
}

HRESULT multi_out(const PropValue &v, ULONG type, const std::string &cp, void *parent,
                  SPropValue &out) {
  ULONG base = type & ~MV_FLAG;
  if (type == PT_MV_LONG) {
    void *arr = nullptr;
    // The extra byte keeps the request above zero when the array is empty.
    HRESULT hr = alloc_more(v.mvl.size() * sizeof(LONG) + 1, parent, &arr);
    if (hr != S_OK) return hr;
    std::memcpy(arr, v.mvl.data(), v.mvl.size() * sizeof(LONG));
    out.Value.MVl.cValues = static_cast<ULONG>(v.mvl.size());
    out.Value.MVl.lpl = static_cast<LONG *>(arr);
    return S_OK;
  }
  size_t elem = base == PT_BINARY ? sizeof(SBinary) : sizeof(void *);
  void *arr = nullptr;
  HRESULT hr = alloc_more(v.mv.size() * elem + 1, parent, &arr);
  if (hr != S_OK) return hr;
  for (size_t k = 0; k < v.mv.size(); ++k) {
    void *data = nullptr;
    // Each element is converted on its own, and one that cannot be converted fails the whole
    // property.
    hr = base == PT_BINARY
             ? dup_bytes(v.mv[k], false, parent, &data)
             : text_out(v.mv[k], PROP_TYPE(v.tag) & ~MV_FLAG, base, cp, parent, &data);
    if (hr != S_OK) return hr;
    if (base == PT_BINARY) {
      auto *b = static_cast<SBinary *>(arr) + k;
      b->cb = static_cast<ULONG>(v.mv[k].size());
      b->lpb = static_cast<LPBYTE>(data);
    } else {
      static_cast<void **>(arr)[k] = data;
    }
  }
  out.Value.MVbin.cValues = static_cast<ULONG>(v.mv.size());
  out.Value.MVbin.lpbin = static_cast<SBinary *>(arr);  // same place for every MV array
  return S_OK;
}

}  // namespace

HRESULT to_spropvalue(const PropValue &v, ULONG wanted, const std::string &cp, void *parent,
                      SPropValue &out) {
  ULONG stored = PROP_TYPE(v.tag);
  ULONG type = PROP_TYPE(wanted);
  if (type == PT_UNSPECIFIED) type = stored;
  // The only conversion offered is between 8-bit and wide text, single with single or multiple
  // with multiple. Any other mismatch, such as a stored PT_LONG asked for as PT_BOOLEAN, is
  // reported as not found.
  bool text_pair =
      is_text_type(stored) && is_text_type(type) && ((stored & MV_FLAG) == (type & MV_FLAG));
  if (type != stored && !text_pair) return MAPI_E_NOT_FOUND;
  std::memset(&out, 0, sizeof out);
  // The tag names the type delivered, not the one stored: 0x0037001E asked for as wide text goes
  // out as 0x0037001F.
  out.ulPropTag = CHANGE_PROP_TYPE(v.tag, type);
  if (v.s.size() > 0xFFFFFFF0u) return MAPI_E_TOO_BIG;
  void *data = nullptr;
  HRESULT hr = S_OK;
  switch (type) {
    case PT_I2:
      out.Value.i = static_cast<short>(v.i);
      break;
    case PT_LONG:
      out.Value.l = static_cast<LONG>(v.i);
      break;
    case PT_BOOLEAN:
      out.Value.b = v.i ? 1 : 0;
      break;
    case PT_DOUBLE:
      out.Value.dbl = v.d;
      break;
    case PT_I8:
      out.Value.li = v.i;
      break;
    case PT_SYSTIME:
      // The 64-bit time is split into halves: 0x200000003 gives low 3 and high 2. from_spropvalue
      // joins them again.
      out.Value.ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(v.i));
      out.Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v.i) >> 32);
      break;
    case PT_STRING8:
    case PT_UNICODE:
      hr = text_out(v.s, stored, type, cp, parent, &data);
      out.Value.lpszA = static_cast<LPSTR>(data);
      break;
    case PT_BINARY:
      hr = dup_bytes(v.s, false, parent, &data);
      out.Value.bin.cb = static_cast<ULONG>(v.s.size());
      out.Value.bin.lpb = static_cast<LPBYTE>(data);
      break;
    case PT_CLSID:
      hr = alloc_more(sizeof(GUID), parent, &data);
      if (hr == S_OK) std::memcpy(data, v.s.data(), std::min(v.s.size(), sizeof(GUID)));
      out.Value.lpguid = static_cast<GUID *>(data);
      break;
    default:
      hr = multi_out(v, type, cp, parent, out);
  }
  return hr;
}

HRESULT from_spropvalue(const SPropValue &in, PropValue &out) {
  ULONG type = PROP_TYPE(in.ulPropTag);
  if (!storable_type(type)) return MAPI_E_INVALID_TYPE;
  out = PropValue();
  out.tag = in.ulPropTag;
  switch (type) {
    case PT_I2:
      out.i = in.Value.i;
      return S_OK;
    case PT_LONG:
      out.i = in.Value.l;
      return S_OK;
    case PT_BOOLEAN:
      out.i = in.Value.b ? 1 : 0;
      return S_OK;
    case PT_DOUBLE:
      out.d = in.Value.dbl;
      return S_OK;
    case PT_I8:
      out.i = in.Value.li;
      return S_OK;
    case PT_SYSTIME:
      // The high half is widened before the shift, since shifting a 32-bit value by 32 is
      // undefined.
      out.i = static_cast<int64_t>((static_cast<uint64_t>(in.Value.ft.dwHighDateTime) << 32) |
                                   in.Value.ft.dwLowDateTime);
      return S_OK;
    case PT_STRING8:
    case PT_UNICODE:
      // The members of the value union share one address, so lpszA also fetches a wide pointer;
      // text_in casts it by type.
      return text_in(in.Value.lpszA, type, out.s);
    case PT_BINARY:
      // A null pointer is accepted only with length zero, which stores an empty value.
      if (in.Value.bin.cb && !in.Value.bin.lpb) return MAPI_E_INVALID_PARAMETER;
      out.s.assign(reinterpret_cast<const char *>(in.Value.bin.lpb), in.Value.bin.cb);
      return S_OK;
    case PT_CLSID:
      if (!in.Value.lpguid) return MAPI_E_INVALID_PARAMETER;
      out.s.assign(reinterpret_cast<const char *>(in.Value.lpguid), sizeof(GUID));
      return S_OK;
    case PT_MV_LONG:
      if (in.Value.MVl.cValues && !in.Value.MVl.lpl) return MAPI_E_INVALID_PARAMETER;
      out.mvl.assign(in.Value.MVl.lpl, in.Value.MVl.lpl + in.Value.MVl.cValues);
      return S_OK;
    case PT_MV_BINARY:
      if (in.Value.MVbin.cValues && !in.Value.MVbin.lpbin) return MAPI_E_INVALID_PARAMETER;
      for (ULONG k = 0; k < in.Value.MVbin.cValues; ++k) {
        const SBinary &b = in.Value.MVbin.lpbin[k];
        if (b.cb && !b.lpb) return MAPI_E_INVALID_PARAMETER;
        out.mv.emplace_back(reinterpret_cast<const char *>(b.lpb), b.cb);
      }
      return S_OK;
    default: {  // MV_STRING8, MV_UNICODE
      ULONG n = in.Value.MVszA.cValues;
      if (n && !in.Value.MVszA.lppszA) return MAPI_E_INVALID_PARAMETER;
      for (ULONG k = 0; k < n; ++k) {
        std::string s;
        // A null or unconvertible element ends the call with out partly filled, so callers must
        // drop out on any error, as SetProps does.
        HRESULT hr = text_in(in.Value.MVszA.lppszA[k], type & ~MV_FLAG, s);
        if (hr != S_OK) return hr;
        out.mv.push_back(std::move(s));
      }
      return S_OK;
    }
  }
}

HRESULT get_props(const PropMap &bag, const ComputedProp &computed, LPSPropTagArray tags,
                  const std::string &cp, ULONG *count, LPSPropValue *out) {
  if (!count || !out) return MAPI_E_INVALID_PARAMETER;
  *count = 0;
  *out = nullptr;
  std::vector<ULONG> want;
  if (tags) {
    // Results keep the order of the tags, and a tag listed twice gets two entries.
    want.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  } else {
    for (const auto &[id, v] : bag) want.push_back(v.tag);
  }
  void *head = nullptr;
  HRESULT hr =
      MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (want.size() + 1)), &head);
  if (hr != S_OK) return hr;
  auto *vals = static_cast<SPropValue *>(head);
  bool missing = false;
  for (size_t k = 0; k < want.size(); ++k) {
    // A computed value wins over one in the bag. It may sit in a scratch value that the next call
    // overwrites, so it is converted before the loop moves on.
    const PropValue *v = computed ? computed(want[k]) : nullptr;
    if (!v) v = find(bag, want[k]);
    HRESULT one = v ? to_spropvalue(*v, want[k], cp, head, vals[k]) : MAPI_E_NOT_FOUND;
    // Running out of memory ends the whole call. Other failures stay in their own entry as
    // PT_ERROR with the code, and the call returns MAPI_W_ERRORS_RETURNED with the remaining
    // values intact.
    if (one == MAPI_E_NOT_ENOUGH_MEMORY) {
      MAPIFreeBuffer(head);
      return one;
    }
    if (one != S_OK) {
      vals[k].ulPropTag = CHANGE_PROP_TYPE(want[k], PT_ERROR);
      vals[k].Value.err = one;
      missing = true;
    }
  }
  *count = static_cast<ULONG>(want.size());
  *out = vals;
  return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT copy_prop(const SPropValue &in, void *parent, SPropValue &out) {
  // The plain copy completes values held in the structure itself; for the rest it leaves pointers
  // to the source's data, which the cases below replace with copies under parent.
  out = in;
  ULONG type = PROP_TYPE(in.ulPropTag);
  void *data = nullptr;
  HRESULT hr = S_OK;
  switch (type) {
    case PT_STRING8:
      if (!in.Value.lpszA) return S_OK;
      hr = dup_bytes(in.Value.lpszA, true, parent, &data);
      out.Value.lpszA = static_cast<LPSTR>(data);
      return hr;
    case PT_UNICODE: {
      if (!in.Value.lpszW) return S_OK;
      std::u16string w = u16(in.Value.lpszW);
      hr =
          dup_bytes(std::string_view(reinterpret_cast<const char *>(w.c_str()), (w.size() + 1) * 2),
                    false, parent, &data);
      out.Value.lpszW = static_cast<WCHAR *>(data);
      return hr;
    }
    case PT_BINARY:
      hr = dup_bytes(
          std::string_view(reinterpret_cast<const char *>(in.Value.bin.lpb), in.Value.bin.cb),
          false, parent, &data);
      out.Value.bin.lpb = static_cast<LPBYTE>(data);
      return hr;
    default:
      break;
  }
  if (!(type & MV_FLAG) && type != PT_CLSID) return S_OK;
  // Other kinds go through the layer's form, which knows every stored type.
  PropValue v;
  hr = from_spropvalue(in, v);
  if (hr != S_OK) return hr;
  // Asking for the tag's own type means no text changes width, so the code page argument is not
  // consulted.
  return to_spropvalue(v, in.ulPropTag, "", parent, out);
}

HRESULT copy_props(ULONG count, const SPropValue *in, void *parent, LPSPropValue *out) {
  void *arr = nullptr;
  HRESULT hr = parent ? MAPIAllocateMore(sizeof(SPropValue) * (count + 1), parent, &arr)
                      : MAPIAllocateBuffer(sizeof(SPropValue) * (count + 1), &arr);
  if (hr != S_OK) return hr;
  // MAPIAllocateMore must be given a block from MAPIAllocateBuffer. With a parent, arr is itself a
  // linked block, so the values hang on parent instead.
  void *owner = parent ? parent : arr;
  auto *vals = static_cast<SPropValue *>(arr);
  for (ULONG k = 0; k < count; ++k) {
    hr = copy_prop(in[k], owner, vals[k]);
    if (hr != S_OK) {
      // With a parent, the partial copy stays linked to it and goes when the caller frees that
      // parent.
      if (!parent) MAPIFreeBuffer(arr);
      return hr;
    }
  }
  *out = vals;
  return S_OK;
}

}  // namespace zv::mapi
