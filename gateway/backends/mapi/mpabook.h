// mpabook: the address book of a MAPI session, owned. status holds the result of
// OpenAddressBook (E_INVALIDARG without a session).
#pragma once
#include "mapi/mapi_api.h"

namespace mapiwrap {

class mpabook {
 public:
  explicit mpabook(IMAPISession *session);
  ~mpabook();
  mpabook(const mpabook &) = delete;
  mpabook &operator=(const mpabook &) = delete;

  HRESULT status() const { return status_; }
  IAddrBook *book() const { return book_; }

 private:
  HRESULT status_ = E_INVALIDARG;
  IAddrBook *book_ = nullptr;
};

}  // namespace mapiwrap
