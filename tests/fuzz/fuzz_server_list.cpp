// The remembered server list of a folder (a cache file), the SELECT state, the FETCH entries
// of a CHANGEDSINCE fetch and their merge, on arbitrary bytes: whatever parses writes back to
// a text that parses to the same list, and a merge that succeeds leaves the list in strictly
// ascending uid order with the count the server announced.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backends/sess/imap_server_list.h"
#include "store/store_text.h"
#include "zcom_base.h"

using namespace imap_sync;

namespace {

bool same(const server_list &a, const server_list &b) {
  if (!(a.state == b.state) || a.owner != b.owner || a.messages.size() != b.messages.size())
    return false;
  for (size_t i = 0; i < a.messages.size(); ++i) {
    const simapfmes &x = a.messages[i], &y = b.messages[i];
    if (x.m_sUid != y.m_sUid || x.m_ulFlags != y.m_ulFlags || x.size != y.size) return false;
  }
  return true;
}

uint64_t uid_of(const simapfmes &m) { return std::strtoull(m.m_sUid.c_str(), nullptr, 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int mode = fdp.ConsumeIntegralInRange(0, 2);
  if (mode != 1) {
    // The file; in mode 2 the fuzzer's bytes are the body and the closing line with its count
    // and crc is added, so that the lines behind the crc are reached.
    std::string text;
    if (mode == 2) {
      const unsigned count = fdp.ConsumeIntegralInRange(0u, 40u);
      text = fdp.ConsumeRemainingBytesAsString();
      char end[40];
      std::snprintf(end, sizeof end, "end %u %08x\n", count, store_text::crc32(text));
      text += end;
    } else {
      text = fdp.ConsumeRemainingBytesAsString();
    }
    server_list list;
    if (!parse_server_list(text, list)) return 0;
    for (size_t i = 1; i < list.messages.size(); ++i)
      if (uid_of(list.messages[i - 1]) >= uid_of(list.messages[i])) std::abort();
    const std::string again = format_server_list(list);
    server_list back;
    if (!parse_server_list(again, back) || !same(list, back)) std::abort();
    if (format_server_list(back) != again) std::abort();
    return 0;
  }
  // A SELECT answer and FETCH responses, merged into a list of ascending uids.
  std::vector<std::string> untagged;
  const size_t n = fdp.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < n; ++i) untagged.push_back(fdp.ConsumeRandomLengthString(200));
  const uint32_t exists = fdp.ConsumeIntegral<uint32_t>();
  folder_state st = parse_folder_state(untagged, exists);
  if (exists == 0xFFFFFFFFu && (st.exists != 0 || st.complete())) std::abort();

  std::vector<simapfmes> list;
  uint32_t uid = 0;
  const size_t have = fdp.ConsumeIntegralInRange<size_t>(0, 16);
  for (size_t i = 0; i < have; ++i) {
    uid += fdp.ConsumeIntegralInRange<uint32_t>(1, 1000);
    simapfmes m;
    m.m_sUid = std::to_string(uid);
    list.push_back(m);
  }
  std::vector<simapfmes> changed;
  for (const std::string &r : untagged) {
    simapfmes m;
    if (remote_entry(r, m)) {
      if (m.m_sUid.empty()) std::abort();
      changed.push_back(m);
    }
  }
  const uint32_t want = fdp.ConsumeIntegralInRange<uint32_t>(0, 32);
  if (merge_changes(list, changed, want)) {
    if (list.size() != want) std::abort();
    for (size_t i = 1; i < list.size(); ++i)
      if (uid_of(list[i - 1]) >= uid_of(list[i])) std::abort();
  }
  ZMSTACK_Clear(3);
  return 0;
}
