// conf_file: the object over one configuration file. It reads and parses the file once,
// lets the caller read and change keys in its parsed copy and writes the file back on Save()
// or, after a change, when it is destroyed.
//
// Other writers (threads, the crypto modules' key-value layer, the settings dialogs in
// another process) may change the same file while an object is open. So every change made
// through the object is also recorded, and Save() to the object's own file replays the
// recorded changes on the file as it is at that moment, under the configuration writers'
// lock, and replaces it atomically: keys the object did not touch keep what others wrote.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "zcom_conf.h"

using conf_list = std::list<std::string>;

// Values of GetValues: one entry per requested name, in the order of the names.
struct conf_values {
  std::vector<std::string> texts;
  std::vector<uint32_t> numbers;
  std::vector<std::vector<uint8_t>> bins;
};

// One recorded change of the parsed copy.
struct conf_change {
  enum Kind { kPut, kDeleteKey, kDeleteSection, kRenameSection, kAddIndexed, kRemoveFromList };
  Kind kind;
  std::string section, key, value;
  int key_type = 0;
};

class conf_file {
 public:
  struct if_exists_t {};
  static constexpr if_exists_t if_exists{};

  conf_file();
  explicit conf_file(const char *path);
  // Opens the file only when it exists; a missing file leaves an empty object (status 0)
  // whose Save() creates the file.
  conf_file(const char *path, if_exists_t);
  static conf_file conf_file_if_exists(const char *path) { return conf_file(path, if_exists); }
  ~conf_file();
  conf_file(const conf_file &) = delete;
  conf_file &operator=(const conf_file &) = delete;

  // 0x80070057 (not pushed) for a null path or one of 260 characters or more.
  uint32_t open_once(const char *path);
  // open_once, retried up to three times while the file is being written (0x80070020).
  uint32_t open(const char *path);

  uint32_t GetULONG(const char *section, const char *key, uint32_t *value) const;
  uint32_t GetString(const char *section, const char *key, std::string &out) const;
  uint32_t PutULONG(const char *section, const char *key, uint32_t value);
  uint32_t PutString(const char *section, const char *key, const char *value);
  uint32_t PutString(const char *section, const char *key, const std::string &value);
  uint32_t PutBin(const char *section, const char *key, const uint8_t *data, int length);
  uint32_t PutBin(const char *section, const char *key, const std::vector<uint8_t> &data);
  uint32_t DeleteSection(const char *section);
  uint32_t DeleteKey(const char *section, const char *key);
  uint32_t RenameSection(const char *section, const char *new_name);
  uint32_t RenameKey(const char *section, const char *key, const char *new_key);
  // Puts value under the first missing key name0, name1, ...; 183 when it is already there.
  uint32_t AddIndexed(const char *section, const char *name, const std::string &value);

  // Removes every numbered entry equal to value and renumbers the rest (the section is
  // rewritten); 1168 when value is not there. RemoveFromConfList calls it.
  uint32_t RemoveFromList(const char *section, const char *name, const std::string &value);

  // The count key as a number, then the keys prefix0 .. prefix<count-1>.
  uint32_t GetStringList(const char *section, const char *count_key, const char *prefix,
                         conf_list &out) const;
  // "num" of count_section, then key of the sections prefix0 .. prefix<num-1>.
  uint32_t GetSectionValues(const char *count_section, const char *section_prefix, const char *key,
                            conf_list &out) const;
  // Every named key of the section; unreadable keys give "", 0xFFFFFFFF or no bytes.
  void GetValues(const char *section, const std::vector<std::string> &text_keys,
                 const std::vector<std::string> &number_keys,
                 const std::vector<std::string> &bin_keys, conf_values &out) const;

  uint32_t Save(const char *path);
  uint32_t Save();
  // Save without waiting for the disk: a crash of the process leaves the old or the new file,
  // a power loss may lose the change. For changes that may be lost (message flags), or whose
  // sync the caller owes itself (zv::PendingSync).
  uint32_t SaveNoSync(const char *path);
  uint32_t SaveNoSync();

  // The parsed copy as the text Save would write for it (not merged with the file on disk).
  uint32_t Assemble(std::string &out) const;

  const char *path() const { return path_; }
  // The parsed copy; it belongs to the object.
  ConfigNode *parsed() { return &parsed_; }
  const ConfigNode *parsed() const { return &parsed_; }

  int32_t modified = 0;
  int32_t status = 0;

 private:
  uint32_t apply(const conf_change &change);
  uint32_t save(const char *path, uint32_t flags);
  uint32_t save_merged(const char *path, uint32_t flags);
  uint32_t save_whole(const char *path, uint32_t flags);
  static ResultCode replay(ConfigNode *head, void *self);

  char path_[ZCONF_MAX_PATH] = {};
  ConfigNode parsed_{};
  // The file the parsed copy came from (or will be created as): Save() there merges.
  std::string base_path_;
  std::vector<conf_change> journal_;
};

// Numbered key lists name0, name1, ... in one section.
void ReadConfList(conf_file &file, const char *section, const char *name, conf_list &out);
// Removes every entry equal to value and renumbers the rest; 1168 when value is not there.
uint32_t RemoveFromConfList(conf_file &file, const char *section, const char *name,
                            const std::string &value);

namespace conf_detail {
// The same operations on a parsed configuration (used for the object and its replay).
uint32_t add_indexed(ConfigNode *head, const char *section, const char *name,
                     const std::string &value);
uint32_t remove_from_list(ConfigNode *head, const char *section, const char *name,
                          const std::string &value);
void read_list(const ConfigNode *head, const char *section, const char *name, conf_list &out);
}  // namespace conf_detail
