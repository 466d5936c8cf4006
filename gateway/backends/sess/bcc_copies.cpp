#include "bcc_copies.h"

#include "conf_file.h"
#include "core/mime/nfmessage.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "fs/file_ops.h"
#include "store/outbound_queue.h"
#include "submit_marker.h"
#include "zcom.h"

namespace smtpsess {

namespace {

bool listed(const std::vector<std::string> &addresses, const std::string &address) {
  for (const std::string &a : addresses)
    if (gw::equal_nocase_1251(a, address)) return true;
  return false;
}

uint32_t pushed(uint32_t rc, const char *step) {
  ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, step, "queue_bcc_copy");
  return rc;
}

}  // namespace

uint32_t envelope_recipients(const conf_file &side_file, std::vector<std::string> &out) {
  out.clear();
  std::vector<std::string> values;
  const char *step = nullptr;
  uint32_t rc = outbound::get_recipients(side_file, values, step);
  if (ZV_FAILED(rc)) return rc;
  for (const std::string &value : values) {
    std::string address;
    rc = ArgToEmail(value, address);
    if (ZV_FAILED(rc)) return rc;
    out.push_back(address);
  }
  return 0;
}

std::vector<std::string> bcc_recipients(const std::vector<std::string> &envelope,
                                        const nfmessage &message) {
  std::vector<std::string> named;
  for (const nfrecipient &r : message.recips)
    if (r.kind == 1 || r.kind == 2) named.push_back(r.address);
  std::vector<std::string> out;
  for (const std::string &address : envelope)
    if (!listed(named, address) && !listed(out, address)) out.push_back(address);
  return out;
}

uint32_t queue_bcc_copy(const std::string &copy_eml, const std::string &text,
                        const std::string &sender_value, const std::string &recipient,
                        const std::string &hash) {
  // The message file first: a side file found in the queue always has its message.
  uint32_t rc = zv::write_file_atomic(copy_eml, text, 0600);
  if (rc != 0) return pushed(rc, "write_file_atomic");
  conf_file cf;
  rc = outbound::put_bcc_copy(cf, copy_eml);
  if (ZV_SUCCEEDED(rc)) rc = put_protected_mark(cf, text, hash);
  if (ZV_SUCCEEDED(rc)) rc = outbound::put_sender(cf, sender_value);
  if (ZV_SUCCEEDED(rc)) rc = outbound::replace_recipients(cf, {recipient});
  if (ZV_SUCCEEDED(rc)) rc = cf.Save((copy_eml + ".hdr").c_str());
  if (ZV_FAILED(rc)) {
    zv::remove_file(copy_eml);
    return pushed(rc, "Save(hdr)");
  }
  return 0;
}

}  // namespace smtpsess
