// What local messages had when they went up to a server that does not tell the uids it gives
// (no UIDPLUS): their files are removed and the download brings the server's copy back, which
// takes the flags and the date it had from here. Kept in "<folder>/uploads.lst" until a pass
// has downloaded what was new on the server, so that a pass cut between the upload and the
// download loses neither.
//
// Text form: one "<text length> <text hash, 16 hex digits> <flags> <date>\n" per upload, each
// appended as its upload is made; the date (an IMAP date-time, possibly empty) is the rest of
// the line. Two uploads of one text keep neither's facts (nothing is guessed). A damaged file,
// or one over the limit, reads as no facts: the copies then come down as any download does.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace imap_sync {

constexpr char kUploadFactsName[] = "uploads.lst";
constexpr size_t kMaxUploadFacts = 100'000;  // outside input: a file
constexpr size_t kMaxUploadDate = 64;        // one IMAP date-time with room to spare

// The flags of a text that two uploads had: neither's facts are used.
constexpr uint32_t kAmbiguousUpload = 0xFFFFFFFFu;

struct uploaded_facts {
  uint32_t flags = 0;
  std::string date;  // empty: the message had no date to give
};
// By text length and a 64-bit hash of the text.
using upload_key = std::pair<size_t, uint64_t>;
using upload_facts = std::map<upload_key, uploaded_facts>;

// Adds the facts of one upload; a key already there becomes ambiguous.
void add_upload_fact(upload_facts &facts, const upload_key &key, const uploaded_facts &one);
// The line of one upload.
std::string format_upload_fact(const upload_key &key, const uploaded_facts &one);
// false (out empty) when the text is not one whole list.
bool parse_upload_facts(std::string_view text, upload_facts &out);

// The folder's kept facts, and the length of the file they were read from (where the next
// upload's line goes). A file that cannot be read whole is removed: none, end 0.
upload_facts load_upload_facts(const std::string &folder, uint64_t &end);
// Appends one upload's line at end (the file made when end is 0), on disk before the call
// returns; end moves past it. 0 or the failure.
uint32_t keep_upload_fact(const std::string &folder, const upload_key &key,
                          const uploaded_facts &one, uint64_t &end);
// Removes the file (its absence is no failure). 0 or the failure.
uint32_t drop_upload_facts(const std::string &folder);

}  // namespace imap_sync
