// mpadrentry: the one-entry address list that the recipient and message-property wrappers hand
// to IAddrBook::ResolveName. It owns the entry's value array (MAPIAllocateBuffer), which
// ResolveName may replace by its own; the array is freed once, when it is replaced or when the
// object goes.
#pragma once
#include <string>

#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpadrentry {
 public:
  mpadrentry();
  ~mpadrentry() { clear(); }
  mpadrentry(const mpadrentry &) = delete;
  mpadrentry &operator=(const mpadrentry &) = delete;

  // Frees the values held and allocates count new ones, each PR_NULL.
  HRESULT prepare(ULONG count);
  void clear();
  // Value index becomes tag with a copy of text, allocated with the values.
  HRESULT set_text(ULONG index, ULONG tag, const std::string &text);

  LPADRLIST list() { return &al_; }
  ULONG count() const { return al_.aEntries[0].cValues; }
  SPropValue *values() { return al_.aEntries[0].rgPropVals; }
  // The first value carrying tag, or null.
  const SPropValue *find(ULONG tag) const;

 private:
  ADRLIST al_{};
};

// Whether the resolved entry is the one named by text exactly, letter case aside: its display
// name, SMTP address, e-mail address or one of its proxy addresses (with or without the prefix
// before ":"). The address book also resolves a name by its beginning; such an entry is
// someone else, and the callers treat it as not found.
bool resolved_exactly(const mpadrentry &al, const std::string &text);

// Equality without regard to letter case for ASCII and windows-1251 Cyrillic letters.
bool same_text_nocase(const std::string &a, const std::string &b);

}  // namespace mapiwrap
