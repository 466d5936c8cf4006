// IMAP reply parsers of the mail client: any bytes, no crash, and the incremental scan agrees
// with a scan of the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "backends/imap_reply_parser.h"
#include "zcom_base.h"

using namespace zvcli;

// Scans the input once whole and once as prefixes growing by 7 bytes with the state carried over;
// both must give the same status and, for a complete reply, the same end. A 20-byte input gives
// prefixes of 0, 7 and 14 bytes, so a last scan takes the full text if more is still needed. The
// untagged responses then feed the list, exists and fetch parsers just to exercise them, while
// accepted append uids must number 1 to 64 with a nonzero validity.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view in(reinterpret_cast<const char *>(data), size);
  const std::uint64_t cap = 4096;

  ImapScanState whole;
  ImapScanResult w = imap_scan_reply(in, "n0001", whole, cap);
  ImapScanState st;
  ImapScanResult r;
  for (std::size_t n = 0; n <= size; n += 7) {
    r = imap_scan_reply(in.substr(0, n), "n0001", st, cap);
    if (r.status != ImapScanStatus::kNeedMore) break;
  }
  if (r.status == ImapScanStatus::kNeedMore) r = imap_scan_reply(in, "n0001", st, cap);
  if (r.status != w.status) std::abort();
  if (r.status == ImapScanStatus::kComplete && (r.end != w.end || r.end > size)) std::abort();

  std::vector<std::string> untagged;
  get_untagged_responses(in, "n0001", untagged);
  std::vector<ImapListEntry> boxes;
  parse_list_responses(untagged, boxes);
  get_exists(untagged);
  for (const std::string &u : untagged) {
    std::string v;
    parse_fetch_response(u, "BODY[]", v);
    parse_fetch_response(u, "UID", v);
  }
  std::uint32_t validity = 0;
  std::vector<std::uint32_t> uids;
  if (imap_append_uids(in, validity, uids, 64) &&
      (validity == 0 || uids.empty() || uids.size() > 64))
    std::abort();
  ImapListEntry e;
  ParseTriple(in, e);
  std::string q;
  imap_quote(in, true, q);
  imap_mailbox_arg(in, q);
  ZMSTACK_Clear(3);
  return 0;
}
