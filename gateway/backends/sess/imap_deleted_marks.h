// The server messages of a folder whose \Deleted this gateway set or took over, kept in
// "<folder>/deleted.lst" with the name of each one's side file. The mark is the flag's last
// agreed state: a local copy that has lost \Deleted while its mark is set was cleared by a
// client, and the next pass clears the server's flag (UID STORE -FLAGS) instead of mirroring
// the server's older \Deleted back over it. A server \Deleted without a mark is news from the
// server and is mirrored.
//
// Text form: "uidvalidity <n>\n", then one "<uid> <side-file name>\n" per mark. A file of
// another UIDVALIDITY, a damaged one or one over the limit reads as no marks (the server's
// \Deleted is then mirrored, as before any mark was kept).
//
// A mark is agreed once the server was seen holding the flag (its +FLAGS answered OK, or its
// list showed it): a server that lacks \Deleted under an agreed mark while the local copy
// keeps the flag was cleared there by another client, and the clear comes down instead of
// the flag going up again. A mark not yet agreed (the +FLAGS may never have arrived) sends
// the flag up again. An agreed mark is kept as "=<uid> <side-file name>\n".
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace imap_sync {

constexpr char kDeletedMarksName[] = "deleted.lst";
constexpr size_t kMaxDeletedMarks = 4'000'000;  // outside input: a file

// The name a mark keeps for a side file: its name in the folder, a hidden one's without ".hid".
std::string mark_name(const std::string &side_path);

class deleted_marks {
 public:
  // Reads the folder's marks kept under this UIDVALIDITY.
  void load(const std::string &folder, uint32_t uidvalidity);
  bool has(const std::string &uid) const { return marks_.count(uid) != 0; }
  // side: the side file's name in the folder (a hidden one's without ".hid").
  void add(const std::string &uid, const std::string &side);
  void erase(const std::string &uid);
  // The server was seen holding the flag of a marked message.
  void agree(const std::string &uid);
  bool agreed(const std::string &uid) const { return agreed_.count(uid) != 0; }
  const std::map<std::string, std::string> &all() const { return marks_; }
  // Writes the marks when they changed since the last load or save, made durable before the
  // call returns when a mark was added: 0 or the failure.
  uint32_t save();

  std::string format() const;
  // false when the text is not one whole list of marks.
  static bool parse(std::string_view text, uint32_t &uidvalidity,
                    std::map<std::string, std::string> &out, std::set<std::string> &agreed);

 private:
  std::string path_;
  uint32_t uidvalidity_ = 0;
  std::map<std::string, std::string> marks_;  // uid -> side-file name
  std::set<std::string> agreed_;              // uids of agreed marks
  bool dirty_ = false;
  bool added_ = false;  // a mark was added since the last load or save
};

}  // namespace imap_sync
