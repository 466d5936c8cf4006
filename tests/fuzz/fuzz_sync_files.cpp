// The IMAP synchronisation's own files and the message headers it reads, on arbitrary bytes:
// - the upload facts file: whatever parses is written back line by line (through the file
//   writer) and read to the same facts, ending where the file ends; what does not parse reads
//   as no facts and the file is removed;
// - the Message-ID of a message file, read up to the end of its header in steps: after a
//   header of any length before the fuzzed text, a queued message's Message-ID is found by a
//   client's copy that carries it exactly when the whole text has one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "backends/sess/imap_sent_copies.h"
#include "backends/sess/imap_upload_facts.h"
#include "core/shared/conf_file.h"
#include "zcom_base.h"

using namespace imap_sync;

namespace {

// A folder of this process for the files, made once and removed at exit (the name is never
// destroyed, so that it outlives the exit handler).
const std::string &scratch_folder() {
  static const std::string *const folder = [] {
    // TMPDIR may name a memory file system, where the writers' syncs cost nothing.
    const char *tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_sync_files.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    auto *made = new std::string(tmpl);
    std::filesystem::create_directories(*made + "/out");
    std::filesystem::create_directories(*made + "/sent");
    std::atexit([] { std::filesystem::remove_all(scratch_folder()); });
    return made;
  }();
  return *folder;
}

void write_text(const std::string &path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) std::abort();
}

bool same(const upload_facts &a, const upload_facts &b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
    if (x->first != y->first || x->second.flags != y->second.flags ||
        x->second.date != y->second.date)
      return false;
  return true;
}

void upload_facts_text(std::string_view text) {
  upload_facts facts;
  const bool ok = parse_upload_facts(text, facts);
  if (!ok && !facts.empty()) std::abort();
  const std::string &folder = scratch_folder();
  // The file as found: read whole, or removed as damaged.
  write_text(folder + "/" + kUploadFactsName, text);
  uint64_t end = 1;
  const upload_facts loaded = load_upload_facts(folder, end);
  if (!same(loaded, facts) || end != (ok ? text.size() : 0)) std::abort();
  if (!ok && std::filesystem::exists(folder + "/" + kUploadFactsName)) std::abort();
  if (!ok) return;
  // Written again one line per fact through the file writer, it reads back the same.
  if (drop_upload_facts(folder) != 0) std::abort();
  std::string again;
  uint64_t kept_end = 0;
  for (const auto &[key, one] : facts) {
    again += format_upload_fact(key, one);
    if (keep_upload_fact(folder, key, one, kept_end) != 0) std::abort();
  }
  upload_facts back;
  if (!parse_upload_facts(again, back) || !same(back, facts)) std::abort();
  const upload_facts reread = load_upload_facts(folder, end);
  if (!same(reread, facts) || end != again.size() || kept_end != again.size()) std::abort();
}

// Header lines of pad bytes before the text (folded lines, no empty one), cut anywhere.
std::string header_pad(size_t bytes) {
  std::string pad = "X-Pad:";
  while (pad.size() < bytes) pad += " 0123456789abcdefghijklmnopqrstuvwxyz0123456789\r\n";
  pad.resize(bytes);
  return pad;
}

void sent_copy(size_t pad, std::string_view text) {
  const std::string whole = header_pad(pad) + std::string(text);
  const std::string id = message_id(whole);
  if (id.find_first_of("\r\n") != std::string::npos) std::abort();
  const std::string &folder = scratch_folder();
  // The queued message, and a client's copy with its Message-ID and nothing else.
  write_text(folder + "/out/q.eml", whole);
  conf_file q;
  q.PutString("Message", "pathname", folder + "/out/q.eml");
  if (q.Save((folder + "/out/q.eml.hdr").c_str()) != 0) std::abort();
  ZMSTACK_Clear(3);
  const std::string copy = "Message-ID: " + id + "\r\n\r\n";
  if (message_id(copy) != id) std::abort();
  write_text(folder + "/copy.eml", copy);
  sent_message_ids ids;
  if (ids.copied_by(folder + "/sent/", folder + "/out/", folder + "/copy.eml") != !id.empty())
    std::abort();
  ZMSTACK_Clear(3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int which = fdp.ConsumeIntegralInRange(0, 1);
  if (which == 0) {
    upload_facts_text(fdp.ConsumeRemainingBytesAsString());
  } else {
    const size_t pad = fdp.ConsumeIntegralInRange<size_t>(0, 3 * 16 * 1024 + 64);
    sent_copy(pad, fdp.ConsumeRemainingBytesAsString());
  }
  return 0;
}
