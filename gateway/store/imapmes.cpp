// The message record's compact paths and date.
#include <cstring>
#include <mutex>
#include <set>

#include "store/imap_store.h"
#include "store/packed_date.h"
#include "store/store_text.h"

namespace {

constexpr std::string_view kSideSuffix = ".hdr";

// The one copy of a folder path that records share. Folders are few and kept to the end of
// the program; the last one a thread asked for is found without the lock.
const std::string *shared_folder(std::string_view folder) {
  // Records may hold the returned pointer for good: set nodes do not move, none is erased, and the
  // set is never destroyed, so it outlives records freed during exit.
  thread_local const std::string *last = nullptr;
  if (last && *last == folder) return last;
  static std::mutex lock;
  static auto &folders = *new std::set<std::string, std::less<>>;
  std::lock_guard<std::mutex> hold(lock);
  auto it = folders.find(folder);
  if (it == folders.end()) it = folders.emplace(folder).first;
  return last = &*it;
}

}  // namespace

imapmes::imapmes(const imapmes &other)
    : size(other.size),
      uid(other.uid),
      flags(other.flags),
      reserved1(other.reserved1),
      reserved2(other.reserved2),
      folder_(other.folder_),
      date_(other.date_),
      name_len_(other.name_len_),
      message_len_(other.message_len_) {
  // A derived message path and a packed date take no bytes in the buffer, so their stored lengths
  // are summed; message_len_ and date_ would then be a marker and a packed value.
  const size_t n = name_len_ + message_stored() + date_stored();
  if (n == 0) return;
  text_.reset(new char[n]);
  std::memcpy(text_.get(), other.text_.get(), n);
}

imapmes &imapmes::operator=(const imapmes &other) {
  // Makes the whole copy first and then moves it in, so a failed allocation leaves this record as
  // it was.
  if (this != &other) *this = imapmes(other);
  return *this;
}

void imapmes::append_fname(std::string &out) const {
  if (folder_) out.append(*folder_).append(1, '/');
  out.append(side_name());
}

void imapmes::append_pathname(std::string &out) const {
  if (message_len_ != kDerived) {
    out.append(message_text());
    return;
  }
  // For folder "a" and name "1.eml.hdr" this appends "a/1.eml.hdr" and cuts four characters,
  // leaving "a/1.eml"; text already in out stays.
  append_fname(out);
  out.resize(out.size() - kSideSuffix.size());
}

std::string imapmes::fname() const {
  std::string out;
  out.reserve((folder_ ? folder_->size() + 1 : 0) + name_len_);
  append_fname(out);
  return out;
}

std::string imapmes::pathname() const {
  std::string out;
  append_pathname(out);
  return out;
}

std::string imapmes::InternalDate() const {
  std::string out;
  if (date_ & kPackedBit)
    packed_date::append(date_, out);
  else
    out.assign(date_text());
  return out;
}

bool imapmes::derived_form(const std::string *folder, std::string_view name,
                           std::string_view message) {
  return folder && store_text::beside_side_file(message, *folder, name);
}

// Every setter ends here, so derived or stored path and packed or text date are chosen afresh on
// each change. With a 9-byte name, a stored message path of 7 and a text date of 5, the buffer
// holds 21 bytes in that order and the lengths become 9, 7 and 5.
void imapmes::rebuild(const std::string *folder, std::string_view name, std::string_view message,
                      std::string_view date) {
  const bool derived = derived_form(folder, name, message);
  const uint64_t packed = packed_date::pack(date);
  if (derived) message = {};
  if (packed) date = {};
  const size_t n = name.size() + message.size() + date.size();
  std::unique_ptr<char[]> text(n ? new char[n] : nullptr);
  if (n) {
    std::memcpy(text.get(), name.data(), name.size());
    std::memcpy(text.get() + name.size(), message.data(), message.size());
    std::memcpy(text.get() + name.size() + message.size(), date.data(), date.size());
  }
  text_ = std::move(text);  // after the copy: the parts may be views of the old text
  folder_ = folder;
  name_len_ = static_cast<uint32_t>(name.size());
  message_len_ = derived ? kDerived : static_cast<uint32_t>(message.size());
  date_ = packed ? packed : date.size();
}

void imapmes::assign(std::string_view folder, std::string_view name, std::string_view message,
                     std::string_view date) {
  rebuild(shared_folder(folder), name, message, date);
}

void imapmes::set_side(std::string_view folder, std::string_view name) {
  // The message path is read out in full under the old folder, so it does not follow the side
  // file: moving "a/1.eml.hdr" to folder "b" leaves "a/1.eml", which is no longer derived and gets
  // stored.
  rebuild(shared_folder(folder), name, pathname(), InternalDate());
}

void imapmes::set_fname(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos)
    return set_side(path.substr(0, slash), path.substr(slash + 1));
  rebuild(nullptr, path, pathname(), InternalDate());
}

void imapmes::set_pathname(std::string_view path) {
  rebuild(folder_, side_name(), path, InternalDate());
}

void imapmes::set_InternalDate(std::string_view date) {
  // pathname() yields a string of its own, while side_name() is a view of the buffer being
  // replaced.
  rebuild(folder_, side_name(), pathname(), date);
}
