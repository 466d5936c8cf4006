/*
 * Makes the 16-byte ids that name stores, folders, messages and profiles, packs them into entry
 * ids, and builds the paths under the home folder. An id from new_id becomes a file or folder name
 * through id_hex, and id_from_hex turns such a name back into an id. The path functions only join
 * text and touch no disk.
 */
#include "mapi/store_layout.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fs/data_folder.h"

namespace zv::mapi {

ObjectId new_id() {
  ObjectId id{};
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t ns =
      static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  for (int k = 7; k >= 0; --k, ns >>= 8) id[k] = static_cast<uint8_t>(ns);
  size_t got = 0;
  // getrandom may return fewer bytes than asked or fail, so the loop goes on at 8 + got until all
  // eight are filled.
  while (got < 8) {
    ssize_t n = getrandom(id.data() + 8 + got, 8 - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return id;
}

std::string id_hex(const ObjectId &id) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : id) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

bool id_from_hex(std::string_view hex, ObjectId &id) {
  if (hex.size() != 32) return false;
  for (size_t k = 0; k < 32; ++k) {
    char c = hex[k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    // For "a7" the even digit stores 0xA0 and the odd one ORs in 7. A bad digit further on returns
    // false with id already partly overwritten.
    if (k % 2 == 0)
      id[k / 2] = static_cast<uint8_t>(d << 4);
    else
      id[k / 2] |= static_cast<uint8_t>(d);
  }
  return true;
}

std::string make_entryid(EntryKind kind, const ObjectId &store, const ObjectId &object,
                         uint32_t flags) {
  std::string e(kEntryIdSize, '\0');
  // The offsets 0, 4, 20 and 21 must match parse_entryid; flags go in the machine's byte order.
  std::memcpy(e.data(), &flags, 4);
  std::memcpy(e.data() + 4, store.data(), 16);
  e[20] = static_cast<char>(kind);
  std::memcpy(e.data() + 21, object.data(), 16);
  return e;
}

bool parse_entryid(const void *bytes, size_t cb, EntryRef &out) {
  if (!bytes || cb != kEntryIdSize) return false;
  const auto *b = static_cast<const uint8_t *>(bytes);
  // Checked before out is touched, so a refused entry id leaves out as it was.
  if (b[20] < 1 || b[20] > 4) return false;
  out.kind = static_cast<EntryKind>(b[20]);
  std::memcpy(out.store.data(), b + 4, 16);
  std::memcpy(out.object.data(), b + 21, 16);
  return true;
}

std::string mapix_home() {
  const char *env = std::getenv("MAPIX_HOME");
  // A variable that is set but empty counts as unset.
  if (env && *env) return env;
  return zv::data_folder() + "/mapi";
}

std::string profiles_dir(const std::string &home) { return home + "/profiles"; }
std::string profile_dir(const std::string &home, const ObjectId &p) {
  return profiles_dir(home) + "/" + id_hex(p);
}
std::string store_dir(const std::string &home, const ObjectId &s) {
  return home + "/stores/" + id_hex(s);
}
std::string folder_dir(const std::string &sd, const ObjectId &f) {
  return sd + "/folders/" + id_hex(f);
}
std::string message_path(const std::string &sd, const ObjectId &f, const ObjectId &m) {
  return folder_dir(sd, f) + "/messages/" + id_hex(m) + ".json";
}
std::string addrbook_path(const std::string &home) { return home + "/addrbook.json"; }

}  // namespace zv::mapi
