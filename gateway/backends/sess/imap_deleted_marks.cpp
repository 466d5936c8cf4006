// The folder's \Deleted marks: text form here, the file through platform/fs.
#include "backends/sess/imap_deleted_marks.h"

#include <cstdlib>

#include "backends/sess/imap_sync_pass.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "store/store_text.h"

namespace imap_sync {
namespace {

bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > 4096) return false;
  for (char c : s)
    if (c == '/' || c == '\\' || c == '\n' || c == '\r' || c == '\0') return false;
  return s != "." && s != "..";
}

}  // namespace

std::string mark_name(const std::string &side_path) {
  const size_t cut = side_path.find_last_of("/\\");
  std::string name = cut == std::string::npos ? side_path : side_path.substr(cut + 1);
  if (name.size() > 4 && store_text::equal_nocase(name.substr(name.size() - 4), ".hid"))
    name.resize(name.size() - 4);
  return name;
}

void deleted_marks::load(const std::string &folder, uint32_t uidvalidity) {
  path_ = folder + "/" + kDeletedMarksName;
  uidvalidity_ = uidvalidity;
  marks_.clear();
  agreed_.clear();
  dirty_ = added_ = false;
  std::string text;
  if (zv::read_file(path_, text) != 0) return;
  uint32_t kept = 0;
  std::map<std::string, std::string> read;
  std::set<std::string> agreed;
  if (!parse(text, kept, read, agreed)) {
    jlvl(2, "%s is damaged and not used", path_.c_str());
    dirty_ = true;  // written anew at the next save
    return;
  }
  if (kept != uidvalidity) {
    dirty_ = true;
    return;
  }
  marks_ = std::move(read);
  agreed_ = std::move(agreed);
}

void deleted_marks::add(const std::string &uid, const std::string &side) {
  auto it = marks_.find(uid);
  if (it != marks_.end() && it->second == side) return;
  if (it != marks_.end()) agreed_.erase(uid);  // another message under that uid
  marks_[uid] = side;
  dirty_ = added_ = true;
}

void deleted_marks::erase(const std::string &uid) {
  agreed_.erase(uid);
  if (marks_.erase(uid)) dirty_ = true;
}

void deleted_marks::agree(const std::string &uid) {
  // Lost with a power cut, an agreement only sends the flag up once more.
  if (marks_.count(uid) && agreed_.insert(uid).second) dirty_ = true;
}

uint32_t deleted_marks::save() {
  if (!dirty_ || path_.empty()) return 0;
  // A new mark is on disk before the step that relies on it (a +FLAGS sent, a local flag
  // set or listed): lost by a power cut, it would let the server's older \Deleted come back
  // over a client's clear. A dropped mark may be lost: the next settle drops it again.
  const zv::FileSync sync = added_ ? zv::FileSync::kDurable : zv::FileSync::kDeferred;
  const uint32_t rc = zv::write_file_atomic(path_, format(), 0600, sync);
  if (rc == 0) dirty_ = added_ = false;
  return rc;
}

std::string deleted_marks::format() const {
  std::string out = "uidvalidity " + std::to_string(uidvalidity_) + "\n";
  for (const auto &[uid, side] : marks_)
    out += (agreed_.count(uid) ? "=" : "") + uid + " " + side + "\n";
  return out;
}

bool deleted_marks::parse(std::string_view text, uint32_t &uidvalidity,
                          std::map<std::string, std::string> &out, std::set<std::string> &agreed) {
  out.clear();
  agreed.clear();
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;  // cut
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return false;
    std::string_view a = line.substr(0, sp);
    const std::string_view b = line.substr(sp + 1);
    if (first) {
      const std::string value(b);
      if (a != "uidvalidity" || !is_uid_text(value)) return false;
      uidvalidity = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
      first = false;
      continue;
    }
    const bool is_agreed = !a.empty() && a.front() == '=';
    if (is_agreed) a.remove_prefix(1);
    if (!is_uid_text(std::string(a)) || !plain_name(b) || out.size() >= kMaxDeletedMarks)
      return false;
    out[std::string(a)] = std::string(b);
    if (is_agreed) agreed.insert(std::string(a));
  }
  return !first;
}

}  // namespace imap_sync
