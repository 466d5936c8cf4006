/*
 * Opens the address book of a MAPI session on construction and releases it on destruction; without
 * a session, or after a failed open, book() is null and status() holds the failure.
 */
#include "backends/mapi/mpabook.h"

#include "backends/mapi/mp_record.h"

namespace mapiwrap {

mpabook::mpabook(IMAPISession *session) {
  func_trace_ret trace("mpabook C-tor", 1, &status_);
  if (!session) return;
  status_ = session->OpenAddressBook(0, nullptr, 0, &book_);
  if (FAILED(status_)) {
    jlvl(1, "OpenAddressBook error: 0x%lX", hx(status_));
    mp_record(status_, "OpenAddressBook", "mpabook C-tor with parameters");
    book_ = nullptr;
  }
}

mpabook::~mpabook() {
  if (book_) book_->Release();
  jlvl(1, "mpabook D-tor");
}

}  // namespace mapiwrap
