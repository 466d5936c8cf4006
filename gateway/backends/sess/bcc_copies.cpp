#include "bcc_copies.h"

#include "conf_file.h"
#include "core/mime/nfmessage.h"
#include "core/text/mailbox_names.h"
#include "core/text_case.h"
#include "fs/file_ops.h"
#include "submit_marker.h"
#include "zcom.h"

namespace smtpsess {

namespace {

constexpr char kCopyKey[] = "bcc_copy";
// More recipients than any envelope the local SMTP server takes.
constexpr uint32_t kMaxRecipients = 10000;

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
  uint32_t total = 0;
  uint32_t rc = side_file.GetULONG("addresses", "recipients_total", &total);
  if (ZV_FAILED(rc)) return rc;
  if (total > kMaxRecipients) return ZE_STEP_FAILED;
  for (uint32_t i = 0; i < total; ++i) {
    std::string value, address;
    rc = side_file.GetString("addresses", ("to" + std::to_string(i)).c_str(), value);
    if (ZV_SUCCEEDED(rc)) rc = ArgToEmail(value, address);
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

uint32_t put_recipients(conf_file &side_file, const std::vector<std::string> &recipients) {
  uint32_t total = 0;
  if (ZV_FAILED(side_file.GetULONG("addresses", "recipients_total", &total))) {
    total = 0;
    ZMSTACK_Clear(3);
  }
  for (uint32_t i = 0; i < total && i < kMaxRecipients; ++i)
    side_file.DeleteKey("addresses", ("to" + std::to_string(i)).c_str());
  uint32_t rc = 0;
  for (size_t i = 0; i < recipients.size() && ZV_SUCCEEDED(rc); ++i)
    rc = side_file.PutString("addresses", ("to" + std::to_string(i)).c_str(),
                             "to:<" + recipients[i] + ">");
  if (ZV_SUCCEEDED(rc))
    rc = side_file.PutULONG("addresses", "recipients_total",
                            static_cast<uint32_t>(recipients.size()));
  return ZV_FAILED(rc) ? rc : 0;
}

uint32_t queue_bcc_copy(const std::string &copy_eml, const std::string &text,
                        const std::string &sender_value, const std::string &recipient,
                        const std::string &hash) {
  // The message file first: a side file found in the queue always has its message.
  uint32_t rc = zv::write_file_atomic(copy_eml, text, 0600);
  if (rc != 0) return pushed(rc, "write_file_atomic");
  conf_file cf;
  rc = cf.PutString("Message", "pathname", copy_eml);
  if (ZV_SUCCEEDED(rc)) rc = cf.PutULONG("Message", kCopyKey, 1);
  if (ZV_SUCCEEDED(rc)) rc = put_protected_mark(cf, text, hash);
  if (ZV_SUCCEEDED(rc)) rc = cf.PutString("addresses", "from", sender_value);
  if (ZV_SUCCEEDED(rc)) rc = put_recipients(cf, {recipient});
  if (ZV_SUCCEEDED(rc)) rc = cf.Save((copy_eml + ".hdr").c_str());
  if (ZV_FAILED(rc)) {
    zv::remove_file(copy_eml);
    return pushed(rc, "Save(hdr)");
  }
  return 0;
}

bool is_bcc_copy(const conf_file &side_file) {
  uint32_t mark = 0;
  if (ZV_FAILED(side_file.GetULONG("Message", kCopyKey, &mark))) {
    ZMSTACK_Clear(3);
    return false;
  }
  return mark == 1;
}

}  // namespace smtpsess
