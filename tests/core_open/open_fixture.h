// A gateway over a scratch store with real GOST keys for two users of the test PKI (alice and
// bob, both with their keys in MY and their crypto contexts made by the session), the UI
// module headless, and helpers to make protected messages and store them in a mailbox.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cfg_params.h"
#include "core/session.h"
#include "store/imap_store.h"

namespace open_test {

// A session with nothing to synchronise or submit: the opening needs only the session base.
class TestSession : public CSession {
 public:
  using CSession::CSession;
  uint32_t SyncFolders() override { return 0; }
  uint32_t SyncFolder(const std::string &) override { return 1168; }
  uint32_t PrepareUsers() override { return 0; }
  uint32_t Submit() override { return 0; }
};

// One file of a plain message.
struct File {
  std::string name, data, content_id;
};

// What the sender writes.
struct Plain {
  std::string subject = "Plan";
  std::string body = "Hello Bob,\r\nsee the notes.\r\n";
  std::string html;
  std::vector<File> files = {{"notes.txt", "attachment bytes\r\nline two", ""}};
  // An attached message (from carol@test.local) with this subject, body and file, when set.
  std::string inner_subject, inner_body;
  File inner_file;
};

extern const char kAlice[];  // alice@test.local
extern const char kBob[];    // bob@test.local

class Gateway {
 public:
  // settings: [TmrSmime] numbers besides the defaults (all 0).
  explicit Gateway(const std::map<std::string, uint32_t> &settings = {});
  ~Gateway();

  // Changes a [TmrSmime] number of the main file (read afresh by every opening).
  void set(const std::string &key, uint32_t value);
  // <users folder><email>/<name>
  std::string folder(const std::string &email, const std::string &name) const;
  // The S/MIME package of plain from sender to the recipient with the encode flags.
  std::string package(const std::string &sender, const std::string &recipient, const Plain &plain,
                       uint32_t flags);
  // A whole message whose one attachment (named container) is that package, with a
  // Received, a References and a Reply-To field in front.
  std::string protected_mime(const std::string &sender, const std::string &recipient,
                             const Plain &plain, uint32_t flags,
                             const std::string &container = "smime.p7m");
  // The same message in clear (what the sender wrote, as MIME).
  std::string plain_mime(const std::string &sender, const std::string &recipient,
                         const Plain &plain);
  // Stores text as <folder>/<name>.eml with its side file and returns the record.
  imapmes store(const std::string &folder, const std::string &name, const std::string &text,
                uint32_t flags, uint32_t uid = 1);

  std::string dir;
  std::unique_ptr<CfgParams> cfg;
  std::unique_ptr<TestSession> session;

 private:
  std::string store_dir_, config_;
};

// text with its From field (not the first line) replaced by field, as someone on the way
// could put another sender over a signed package; "" when text has no such field.
std::string with_outer_from(const std::string &text, const std::string &field);

// Stack texts of the calling thread (stacks left as they are).
std::string stack_texts(int which);
// [Message] key of a side file; "" / 0xFFFFFFFF when missing.
std::string side_string(const std::string &side_file, const char *key);
uint32_t side_number(const std::string &side_file, const char *key);

}  // namespace open_test
