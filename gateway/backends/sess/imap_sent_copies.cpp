// Whether a client's message in Sent copies one the gateway sent: header reading here, the
// look through Sent and the outbound queue through platform/fs.
#include "backends/sess/imap_sent_copies.h"

#include <algorithm>

#include "backends/sess/sync_store.h"
#include "core/shared/conf_file.h"
#include "core/shared/find_handle.h"
#include "fs/file_reader.h"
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

// True when text holds the empty line that ends a header.
bool header_ended(std::string_view text) {
  return text.find("\n\n") != std::string_view::npos ||
         text.find("\n\r\n") != std::string_view::npos;
}

// The Message-ID of a message file, read from its start up to the end of its header (at most
// kMaxHeaderScan bytes); empty when it has none or cannot be read. Sent is read file by file
// at the first question of a pass, so each file's body is left unread.
std::string file_message_id(const std::string &eml) {
  constexpr size_t kStep = 16 * 1024;
  zv::file_reader file;
  struct ::stat st;
  if (file.open(eml, st) != 0) return {};
  std::string head;
  size_t have = 0, got = 0;
  do {
    head.resize(std::min(have + kStep, kMaxHeaderScan));
    // The step's first bytes overlap the last ones read, so an empty line across steps is seen.
    const size_t from = have > 2 ? have - 2 : 0;
    if (file.read_at(have, &head[have], head.size() - have, got) != 0 || got == 0) break;
    have += got;
    head.resize(have);
    if (header_ended(std::string_view(head).substr(from))) break;
  } while (have < kMaxHeaderScan);
  head.resize(have);
  return message_id(head);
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

// The Message-IDs of the messages named by the side files matching pattern that counts takes.
void ids_in(const std::string &folder, const char *pattern,
            bool (*counts)(const std::string &, std::string &), std::set<std::string> &out) {
  find_handle search(folder + "/" + pattern);
  if (!search.found()) return;
  do {
    if (search.data.dwFileAttributes & zv::kFileAttributeDirectory) continue;
    std::string eml;
    if (!counts(folder + "/" + search.data.cFileName, eml)) continue;
    std::string id = file_message_id(eml);
    if (!id.empty()) out.insert(std::move(id));
  } while (search.next());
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

bool sent_message_ids::copied_by(const std::string &sent_folder, const std::string &out_folder,
                                 const std::string &eml) {
  const std::string id = file_message_id(eml);
  if (id.empty()) return false;
  if (!read_) {
    read_ = true;
    ids_in(sent_folder, "*.hdr", gateway_copy, ids_);
    ids_in(sent_folder, "*.hid", gateway_copy, ids_);
    std::string queue = out_folder;
    while (!queue.empty() && (queue.back() == '/' || queue.back() == '\\')) queue.pop_back();
    if (!queue.empty()) ids_in(queue, "*.eml.hdr", queued, ids_);
  }
  return ids_.count(id) != 0;
}

}  // namespace imap_sync
