// Text form of the remembered server list, the SELECT state it belongs to, and the merge of
// the messages a CHANGEDSINCE fetch reports.
#include "backends/sess/imap_server_list.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "backends/imap_reply_parser.h"
#include "backends/sess/imap_sync_pass.h"
#include "core/shared/num_text.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace imap_sync {
namespace {

// Both the writer and parse_header use this prefix, trailing space included. A text that starts
// any other way is refused, so a change to the line layout needs a changed prefix to keep older
// files from being misread.
constexpr std::string_view kMagic = "tmr-server-list 1 ";
// The only flag bits a list may hold: others are masked off when writing, and a line carrying one
// when reading makes the whole list invalid.
constexpr uint32_t kKnownFlags = kFlagDeleted | kFlagDraft;

// The number after "[NAME " in one of the responses; false when none carries it.
bool code_value(const std::vector<std::string> &untagged, const char *name, uint64_t &out) {
  // The bracket and the space are part of the key, so only a whole response code name matches:
  // "[UIDNEXT 4392]" gives 4392 for UIDNEXT. The first response holding the key decides, even when
  // its number is malformed.
  const std::string key = std::string("[") + name + " ";
  for (const auto &r : untagged) {
    const size_t p = r.find(key);
    if (p == std::string::npos) continue;
    const char *begin = r.c_str() + p + key.size();
    char *end = nullptr;
    const unsigned long long v = std::strtoull(begin, &end, 10);
    if (end == begin || *end != ']') return false;
    out = v;
    return true;
  }
  return false;
}

// Gives 0 for text that does not start with a number, which merge_changes treats as no uid.
uint32_t uid_number(const std::string &uid) {
  return static_cast<uint32_t>(std::strtoul(uid.c_str(), nullptr, 10));
}

// Reads the unsigned decimal fields of one line; false unless exactly count fit in 64 bits.
bool fields(std::string_view line, uint64_t *out, size_t count) {
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) {
      if (at >= line.size() || line[at] != ' ') return false;
      ++at;
    }
    const size_t start = at;
    uint64_t v = 0;
    // UINT64_MAX has 20 digits. A 21st stays unread and then fails the check for a space or the
    // line's end.
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - start < 20) {
      const uint64_t d = static_cast<uint64_t>(line[at] - '0');
      // Tested before multiplying, since the product would wrap unnoticed: after
      // 1844674407370955161 a digit 5 still fits, a 6 does not.
      if (v > (UINT64_MAX - d) / 10) return false;
      v = v * 10 + d;
      ++at;
    }
    if (at == start) return false;
    out[i] = v;
  }
  return at == line.size();
}

// Takes "7 120 45 9001 0 0a1b2c3d" after the prefix as uidvalidity, uidnext, exists,
// highestmodseq, the reserved 0 and the owner. The owner is split off first because it is
// hexadecimal and fields reads only decimals.
bool parse_header(std::string_view line, server_list &out) {
  if (line.substr(0, kMagic.size()) != kMagic) return false;
  line.remove_prefix(kMagic.size());
  uint64_t v[5] = {};
  const size_t space = line.rfind(' ');
  if (space == std::string_view::npos || line.size() - space - 1 != 8) return false;
  if (!fields(line.substr(0, space), v, 5)) return false;
  char *end = nullptr;
  const std::string owner(line.substr(space + 1));
  const unsigned long o = std::strtoul(owner.c_str(), &end, 16);
  if (*end != '\0' || v[0] > UINT32_MAX || v[1] > UINT32_MAX || v[2] > UINT32_MAX) return false;
  out.state.uidvalidity = static_cast<uint32_t>(v[0]);
  out.state.uidnext = static_cast<uint32_t>(v[1]);
  out.state.exists = static_cast<uint32_t>(v[2]);
  out.state.highestmodseq = v[3];
  out.owner = static_cast<uint32_t>(o);
  return v[4] == 0;  // reserved
}

}  // namespace

folder_state parse_folder_state(const std::vector<std::string> &untagged, uint32_t exists) {
  folder_state s;
  uint64_t v = 0;
  if (code_value(untagged, "UIDVALIDITY", v) && v <= UINT32_MAX) s.uidvalidity = uint32_t(v);
  if (code_value(untagged, "UIDNEXT", v) && v <= UINT32_MAX) s.uidnext = uint32_t(v);
  if (code_value(untagged, "HIGHESTMODSEQ", v)) s.highestmodseq = v;
  // 0xFFFFFFFF stands for an answer without EXISTS. An empty folder has a valid count of 0, so
  // complete() cannot test exists, and the missing count is marked through uidnext instead.
  s.exists = exists == 0xFFFFFFFFu ? 0 : exists;
  if (exists == 0xFFFFFFFFu) s.uidnext = 0;  // no EXISTS: never complete
  return s;
}

// The messages must already be in ascending uid order, because parse_server_list refuses any other
// order.
std::string format_server_list(const server_list &list) {
  char line[96];
  std::string text(kMagic);
  std::snprintf(line, sizeof line, "%u %u %u %" PRIu64 " 0 %08x\n", list.state.uidvalidity,
                list.state.uidnext, list.state.exists, list.state.highestmodseq, list.owner);
  text += line;
  text.reserve(text.size() + list.messages.size() * 20 + 32);
  for (const auto &m : list.messages) {
    std::snprintf(line, sizeof line, " %u %u\n", m.m_ulFlags & kKnownFlags,
                  static_cast<uint32_t>(m.size));
    text += m.m_sUid;
    text += line;
  }
  // The checksum covers the header and all message lines but not this line, as it is computed
  // before the line is appended.
  std::snprintf(line, sizeof line, "end %zu %08x\n", list.messages.size(), store_text::crc32(text));
  text += line;
  return text;
}

// Checks the end line and the checksum before reading any entry. On false, out may be partly
// filled and must not be used.
bool parse_server_list(std::string_view text, server_list &out) {
  out = server_list();
  const size_t tail = text.rfind("end ");
  if (tail == std::string_view::npos || text.empty() || text.back() != '\n') return false;
  if (tail != 0 && text[tail - 1] != '\n') return false;
  // The 5 is "end " plus the final newline, both confirmed above, so the length cannot wrap.
  std::string_view end_line = text.substr(tail + 4, text.size() - tail - 5);
  const size_t space = end_line.rfind(' ');
  if (space == std::string_view::npos || end_line.size() - space - 1 != 8) return false;
  uint64_t count = 0;
  // The limit is applied here because count later sizes the reserve.
  if (!fields(end_line.substr(0, space), &count, 1) || count > kMaxListed) return false;
  char *stop = nullptr;
  const std::string crc_text(end_line.substr(space + 1));
  const unsigned long crc = std::strtoul(crc_text.c_str(), &stop, 16);
  if (*stop != '\0' || crc != store_text::crc32(text.substr(0, tail))) return false;
  std::string_view body = text.substr(0, tail);
  size_t nl = body.find('\n');
  if (nl == std::string_view::npos || !parse_header(body.substr(0, nl), out)) return false;
  body.remove_prefix(nl + 1);
  out.messages.reserve(count);
  uint32_t previous = 0;
  while (!body.empty()) {
    nl = body.find('\n');
    uint64_t v[3] = {};
    if (nl == std::string_view::npos || !fields(body.substr(0, nl), v, 3)) return false;
    // Strictly rising uids rule out duplicates as well as disorder, and the size must fit the
    // signed field it is stored in.
    if (v[0] == 0 || v[0] <= previous || v[0] > UINT32_MAX || (v[1] & ~uint64_t(kKnownFlags)) ||
        v[2] > INT32_MAX || out.messages.size() >= count)
      return false;
    simapfmes m;
    m.m_sUid = std::to_string(v[0]);
    m.m_ulFlags = static_cast<uint32_t>(v[1]);
    m.size = static_cast<int32_t>(v[2]);
    out.messages.push_back(std::move(m));
    previous = static_cast<uint32_t>(v[0]);
    body.remove_prefix(nl + 1);
  }
  return out.messages.size() == count;
}

// Flags other than the two tested are dropped, and a missing size becomes 0. out is left untouched
// on false.
bool remote_entry(const std::string &response, simapfmes &out) {
  std::string flags, uid, size;
  zvcli::parse_fetch_response(response, "FLAGS", flags);
  zvcli::parse_fetch_response(response, "UID", uid);
  zvcli::parse_fetch_response(response, "RFC822.SIZE", size);
  if (uid.empty() || !is_uid_text(uid)) return false;
  out = simapfmes();
  out.m_sUid = uid;
  out.size = static_cast<int32_t>(size.empty() ? 0 : StrToULong(size.c_str()));
  if (flags.find("\\Deleted") != std::string::npos) out.m_ulFlags |= kFlagDeleted;
  if (flags.find("\\Draft") != std::string::npos) out.m_ulFlags |= kFlagDraft;
  return true;
}

// Works on list in place, so after false it may be half merged and has to be discarded.
bool merge_changes(std::vector<simapfmes> &list, const std::vector<simapfmes> &changed,
                   uint32_t exists) {
  std::unordered_map<uint32_t, size_t> at;
  at.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) at.emplace(uid_number(list[i].m_sUid), i);
  bool added = false;
  for (const auto &m : changed) {
    const uint32_t uid = uid_number(m.m_sUid);
    // Converting back catches what strtoul lets through, such as "12x" or "007", which would
    // otherwise pass for uid 12 or 7.
    if (uid == 0 || std::to_string(uid) != m.m_sUid) return false;
    auto it = at.find(uid);
    if (it != at.end()) {
      list[it->second] = m;
      continue;
    }
    // Indexed at once, so a second report of the same new uid replaces the first instead of adding
    // a duplicate.
    at.emplace(uid, list.size());
    list.push_back(m);
    added = true;
  }
  // Replacements keep their place, so only additions need sorting. The positions in the index are
  // stale afterwards.
  if (added)
    std::sort(list.begin(), list.end(), [](const simapfmes &a, const simapfmes &b) {
      return uid_number(a.m_sUid) < uid_number(b.m_sUid);
    });
  // With 5 listed, one expunged and one new, the merge holds 6 while the server reports 5, so the
  // arrival does not hide the loss.
  return list.size() == exists;
}

}  // namespace imap_sync
