/*
 * Reads message sets, translates flag names to bits and back, and records flag changes in side
 * files. The set tests share one walker that turns each element into an ordered range for a
 * callback, so they accept the same syntax. One table of names serves both reading and writing
 * flags. ModifyFlags touches only the disk: its caller updates the flags in memory once it returns
 * 0.
 */
#include "servers/imap/imap_flags.h"

#include "servers/imap/imap_parser.h"
#include "servers/imap/imap_session.h"
#include "store/flag_journal.h"
#include "store/store_text.h"

namespace {

struct flag_name {
  uint32_t bit;
  const char *name;
};
// The order here is the order of names in an answer. The older spelling stays out of the table
// because flags_to_list writes every entry whose bit is set and would list that flag twice.
constexpr flag_name kFlagNames[] = {{kFlagRecent, "\\Recent"},     {kFlagSeen, "\\Seen"},
                                    {kFlagAnswered, "\\Answered"}, {kFlagFlagged, "\\Flagged"},
                                    {kFlagDeleted, "\\Deleted"},   {kFlagDraft, "\\Draft"},
                                    {kFlagMdnSent, "$MDNSent"}};
// A client that copied the name from an older answer of this server writes the keyword with
// a backslash: both spellings name the same bit.
constexpr flag_name kLegacyMdnSent = {kFlagMdnSent, "\\$MDNSent"};

// The bit of a flag name, \Recent included; 0 when the name is unknown.
uint32_t flag_bit(std::string_view name) {
  for (const auto &f : kFlagNames)
    if (imap_word_equal(name, f.name)) return f.bit;
  return imap_word_equal(name, kLegacyMdnSent.name) ? kLegacyMdnSent.bit : 0;
}

bool read_value(std::string_view text, uint32_t star, uint32_t &value) {
  if (text == "*") {
    value = star;
    return true;
  }
  // Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing; 4294967296
  // still fits in ten and is refused by the range test below. Zero is accepted here, so callers
  // that forbid it must test for it.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Reads each element of the set as a range a..b with a <= b ("*" standing for star) and hands
// it to range. False when the set cannot be read.
template <typename Range>
bool walk_set(std::string_view set, uint32_t star, Range &&range) {
  // An empty element, as in "1,,2" or "1,", fails in read_value, and so does a second colon. range
  // may already have been called for earlier elements when false is returned, so its results count
  // only on true.
  if (set.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t comma = set.find(',', start);
    const std::string_view element =
        set.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const size_t colon = element.find(':');
    uint32_t a = 0, b = 0;
    if (!read_value(element.substr(0, colon), star, a)) return false;
    b = a;
    if (colon != std::string_view::npos && !read_value(element.substr(colon + 1), star, b))
      return false;
    // With star 5, "7:*" becomes 5..7, so it still takes in the last message.
    if (a > b) std::swap(a, b);
    range(a, b);
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

// The walk goes on after a match so that a bad element further on is noticed: "1,x" is invalid
// even for value 1.
bool set_contains(std::string_view set, uint32_t value, uint32_t star, bool &valid) {
  bool found = false;
  valid = walk_set(set, star,
                   [&](uint32_t a, uint32_t b) { found = found || (value >= a && value <= b); });
  return valid && found;
}

bool set_valid(std::string_view set) {
  bool valid = false;
  set_contains(set, 0, 0, valid);
  return valid;
}

// Since a <= b, testing a against 0 and b against last covers the whole range: with last 4, "2:4"
// passes, while "0:3" and "2:5" do not.
bool set_within(std::string_view set, uint32_t last) {
  bool within = last != 0;
  const bool valid =
      walk_set(set, last, [&](uint32_t a, uint32_t b) { within = within && a != 0 && b <= last; });
  return valid && within;
}

// Expects ascending values without repeats; a repeated value ends the run and is written again.
std::string set_text(const std::vector<uint32_t> &ascending) {
  std::string out;
  for (size_t i = 0; i < ascending.size();) {
    size_t j = i;
    while (j + 1 < ascending.size() && ascending[j + 1] == ascending[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(ascending[i]);
    if (j > i) out += ':' + std::to_string(ascending[j]);
    i = j + 1;
  }
  return out;
}

int in_sequence_set(thread_imap_ctx &ctx, const imap_command &cmd, std::string_view set, int &found,
                    uint32_t number) {
  const uint32_t star = ctx.selected ? static_cast<uint32_t>(ctx.selected->m_messages.size()) : 0;
  bool valid = false;
  found = set_contains(set, number, star, valid) ? 1 : 0;
  if (!valid) {
    const int rc = ctx.reply(cmd, "BAD Invalid sequence set");
    // A reply sent without trouble returns 0, which callers would take for a readable set, so it
    // is turned into 1.
    return rc == 0 ? 1 : rc;
  }
  return 0;
}

int in_uid_set(thread_imap_ctx &ctx, const imap_command &cmd, std::string_view set, int &found,
               uint32_t uid) {
  // Here "*" is a uid, not a count: with three messages and a last uid of 20 it stands for 20,
  // where in_sequence_set uses 3.
  const uint32_t star = ctx.selected ? ctx.selected->last_uid() : 0;
  bool valid = false;
  found = set_contains(set, uid, star, valid) ? 1 : 0;
  if (!valid) {
    const int rc = ctx.reply(cmd, "BAD Invalid uid set");
    return rc == 0 ? 1 : rc;
  }
  return 0;
}

int store_flag_bit(uint32_t &flags, std::string_view name) {
  const uint32_t bit = flag_bit(name);
  if (bit == 0 || bit == kFlagRecent) return 0;
  flags |= bit;
  return 1;
}

// Success is 0 here but 1 in store_flag_bit, so the two results cannot be tested the same way.
int append_flag_bit(uint32_t &flags, std::string_view name) {
  const uint32_t bit = flag_bit(name);
  if (bit == 0) return -1;
  flags |= bit;
  return 0;
}

// The leading space lets the caller append the list directly to "FLAGS".
std::string flags_to_list(uint32_t flags) {
  std::string out = " (";
  bool first = true;
  for (const auto &f : kFlagNames) {
    if (!(flags & f.bit)) continue;
    if (!first) out += ' ';
    out += f.name;
    first = false;
  }
  return out + ")";
}

// For "a (b (c)) d" and pos 0 the depth goes 1, 2, 1, 0 and the result is 9, the index after the
// outer ")".
long skip_parens(std::string_view text, size_t pos) {
  const size_t open = text.find('(', pos);
  if (open == std::string_view::npos) return -1;
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')' && --depth == 0) return static_cast<long>(i + 1);
  }
  return -1;
}

int thread_imap_ctx::ModifyFlags(const imap_command &cmd,
                                 const std::vector<flag_journal::change> &changes) {
  const char *const fn = "thread_imap_ctx::ModifyFlags";
  if (changes.empty()) return 0;
  for (const auto &c : changes) {
    // Every side file is checked before anything is recorded, so one missing file refuses the
    // whole batch with no flag written.
    if (!store_text::exists(c.side_file)) {
      store_text::push_step(0x80070002u, "Open header file", fn);
      return reply(cmd, "NO Error opening header file");
    }
  }
  const uint32_t rc = flag_journal::record(changes);
  if (ZV_FAILED(rc)) {
    store_text::push_step(rc, "Save(hdr file)", fn);
    return reply(cmd, "NO Error saving hdr file");
  }
  return 0;
}
