// The readers of a message's side file, a queued message's side file and a folder's attr
// file on any parsed text: no crash, at most the recipient limit read, and a recipient list
// that replaces the stored one reads back as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/shared/conf_file.h"
#include "store/attr_file.h"
#include "store/outbound_queue.h"
#include "store/side_file.h"
#include "zcom_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  std::vector<std::string> written;
  const size_t n = fdp.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < n; ++i) written.push_back(fdp.ConsumeRandomLengthString(40));
  const std::string text = fdp.ConsumeRemainingBytesAsString();
  conf_file cf;
  if (ZV_FAILED(ZCONF_Parse(text.c_str(), static_cast<uint32_t>(text.size()), cf.parsed()))) {
    ZMSTACK_Clear(3);
    return 0;
  }
  side_index::facts facts;
  const char *step = nullptr;
  side_file::read_facts(cf, facts, step);
  std::string s;
  uint32_t v = 0;
  side_file::get_hash(cf, s);
  side_file::get_upload_from(cf, s);
  side_file::get_store_mark(cf, s);
  side_file::get_archived(cf, &v);
  attr_file::get_deleted(cf, &v);
  attr_file::get_nuid(cf, &v);
  attr_file::get_uidv(cf, &v);
  conf_list aliases;
  attr_file::read_aliases(cf, aliases);
  outbound::get_sender(cf, s);
  outbound::get_send_mark(cf, v, s);
  outbound::is_report(cf);
  outbound::is_bcc_copy(cf);
  outbound::is_submitted(cf);
  std::vector<std::string> to;
  outbound::get_recipients(cf, to, step);

  bool plain = true;
  for (const auto &w : written) plain = plain && !w.empty() && side_value_ok(w);
  if (plain && outbound::replace_recipients(cf, written) == 0) {
    std::vector<std::string> back;
    if (outbound::get_recipients(cf, back, step) != 0 || back.size() != written.size())
      std::abort();
    for (size_t i = 0; i < back.size(); ++i)
      if (back[i] != "to:<" + written[i] + ">") std::abort();
  }
  ZMSTACK_Clear(3);
  return 0;
}
