// Whether a client's message in Sent copies one the gateway sent: header reading here, the
// look through Sent and the outbound queue through platform/fs.
#include "backends/sess/imap_sent_copies.h"

#include "backends/sess/sync_store.h"
#include "core/mime/mfmessage.h"
#include "core/shared/conf_file.h"
#include "core/shared/find_handle.h"
#include "store/outbound_queue.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace imap_sync {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (blank(s.front()) || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The Message-ID of a message file; empty when it has none or cannot be read.
std::string file_message_id(const std::string &eml) {
  const std::string text = mfmessage::read_file(eml);
  ZMSTACK_Clear(3);
  return message_id(text);
}

// A side file of Sent that stands for a message the gateway sent: filed by it after sending
// (it names the sender) or already a message of the server.
bool gateway_copy(const std::string &side, std::string &eml) {
  conf_file cf(side.c_str());
  std::string from, id;
  const bool ok = sync_store::conf_rc(static_cast<uint32_t>(cf.status)) == 0 &&
                  sync_store::conf_rc(side_file::get_pathname(cf, eml)) == 0 &&
                  (sync_store::conf_rc(outbound::get_sender(cf, from)) == 0 ||
                   sync_store::conf_rc(side_file::get_entryid(cf, id)) == 0);
  ZMSTACK_Clear(3);
  return ok;
}

// Whether a side file matching pattern (other than skip) stands for a message of this id.
bool held_in(const std::string &folder, const char *pattern, const std::string &skip,
             const std::string &id, bool (*counts)(const std::string &, std::string &)) {
  find_handle search(folder + "/" + pattern);
  if (!search.found()) return false;
  do {
    if (search.data.dwFileAttributes & zv::kFileAttributeDirectory) continue;
    const std::string side = folder + "/" + search.data.cFileName;
    if (store_text::equal_nocase(side, skip)) continue;
    std::string eml;
    if (counts(side, eml) && file_message_id(eml) == id) return true;
  } while (search.next());
  return false;
}

// A side file of the outbound queue: its message file.
bool queued(const std::string &side, std::string &eml) {
  conf_file cf(side.c_str());
  const bool ok = sync_store::conf_rc(static_cast<uint32_t>(cf.status)) == 0 &&
                  sync_store::conf_rc(outbound::get_message_path(cf, eml)) == 0;
  ZMSTACK_Clear(3);
  return ok;
}

}  // namespace

std::string message_id(std::string_view text) {
  if (text.size() > kMaxHeaderScan) text = text.substr(0, kMaxHeaderScan);
  constexpr std::string_view kName = "message-id";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (trimmed(line).empty()) break;  // the end of the header
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || blank(line.front())) continue;
    if (!store_text::equal_nocase(trimmed(line.substr(0, colon)), kName)) continue;
    std::string value(line.substr(colon + 1));
    // Folded onto the lines that follow.
    while (pos < text.size() && blank(text[pos])) {
      end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      value += text.substr(pos, end - pos);
      pos = end + 1;
    }
    std::string out;
    for (char c : trimmed(value))
      if (c != '\r' && c != '\n') out += c;
    return out;
  }
  return {};
}

bool copies_sent_message(const std::string &sent_folder, const std::string &side,
                         const std::string &out_folder, std::string_view text) {
  const std::string id = message_id(text);
  if (id.empty()) return false;
  if (held_in(sent_folder, "*.hdr", side, id, gateway_copy) ||
      held_in(sent_folder, "*.hid", side, id, gateway_copy))
    return true;
  if (out_folder.empty()) return false;
  std::string queue = out_folder;
  while (!queue.empty() && (queue.back() == '/' || queue.back() == '\\')) queue.pop_back();
  return held_in(queue, "*.eml.hdr", "", id, queued);
}

}  // namespace imap_sync
