// IMAPCLI: the gateway's IMAP4rev1 client towards an account's mail server. One object per
// piece of work: start (connect in the account's mode and LOGIN), commands, quit.
// Untagged responses are handed out as texts beginning with "*", without their final CRLF;
// literal bytes stay inside. Every reply is bounded: a reply may exceed its expected size by
// at most the message size limit (0: no limit, but never past 32-bit counts).
#ifndef ZV_BACKENDS_IMAPCLI_H
#define ZV_BACKENDS_IMAPCLI_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client_conn.h"
#include "imap_reply_parser.h"

namespace zvcli {

class IMAPCLI : public MailConn {
 public:
  IMAPCLI(const char *server, const char *login, const char *password, int port,
          std::uint32_t timeout, std::uint32_t size_limit, int use_tls, const char *subject);
  ~IMAPCLI() override = default;

  // Connects by m_use_tls and logs in. 0 or the failing step's code.
  ResultCode start();
  // LOGOUT (when the connection is sound), then closes. The LOGOUT result.
  ResultCode quit() override;
  // LOGOUT sent (when the connection is sound) and the connection closed without waiting for
  // the server's BYE and tagged OK: for the end of a piece of work whose every command has
  // already been answered, where nothing depends on the answer. 0 or the send's failure.
  ResultCode leave();

  ResultCode starttls();
  ResultCode login();
  ResultCode logout();
  ResultCode close();
  ResultCode noop();
  // NOOP with its untagged answer (what the server tells of the selected folder since; none
  // when it answered "OK" alone, which is success here).
  ResultCode noop(std::vector<std::string> &out);
  // "LIST <arguments>": arguments as given (reference and pattern).
  ResultCode list(const std::string &arguments, std::vector<std::string> &out);
  // SELECT; with condstore the "(CONDSTORE)" parameter, for a server that announced it, so
  // that the answer carries the folder's HIGHESTMODSEQ.
  ResultCode select(const std::string &mailbox, std::vector<std::string> &out,
                    bool condstore = false);
  ResultCode expunge(std::vector<std::string> &out);
  // "UID <command> <arguments>" (FETCH, STORE, SEARCH, COPY ...); expected: bytes the caller
  // expects in the reply (a message size), which sizes the first buffer.
  ResultCode uid(const std::string &command, const std::string &arguments, std::uint32_t expected,
                 std::vector<std::string> &out);
  // "UID FETCH <arguments>" read one response at a time: each untagged response (without
  // its final CRLF, literal bytes inside) goes to each as soon as it is whole, so a batch's
  // reply is never held at once; cap bounds one response. 0 on "OK"; kServerError on another
  // completion; kConnProblems or kSecInsufficientMemory (the connection is then unusable); or
  // each's first failure (the rest of the reply is left unread: the connection is given up).
  ResultCode uid_fetch_each(const std::string &arguments, std::uint64_t cap,
                            const std::function<ResultCode(std::string_view)> &each);
  // "STORE <set> <arguments>", e.g. set "3", arguments "+FLAGS (\Deleted)".
  ResultCode store(const std::string &set, const std::string &arguments,
                   std::vector<std::string> &out);
  // "FETCH <set> (<items>)"; the items are consumed (the list is emptied).
  ResultCode fetch(const std::string &set, std::vector<std::string> &items, std::uint32_t expected,
                   std::vector<std::string> &out);
  // "APPEND <mailbox> [flags] ["date"] {size}" and the data. mailbox is changed to the form
  // sent (quoted when it needs quoting). A server that announced LITERAL+ with its LOGIN
  // answer gets the data at once ("{size+}"), without waiting for its "+".
  ResultCode append(std::string &mailbox, const std::string &flags, const std::string &date,
                    std::uint32_t size, const char *data, std::vector<std::string> &out);
  // One message of an APPEND: its flag list (may be empty), date (may be empty) and text.
  struct append_item {
    std::string flags;
    std::string date;
    std::string_view data;
  };
  // One APPEND of several messages (MULTIAPPEND, for a server that announced it with its
  // LOGIN answer): the server stores all of them or none. Each literal waits for the
  // server's "+" unless it announced LITERAL+. mailbox as for append.
  ResultCode append_many(std::string &mailbox, const std::vector<append_item> &items,
                         std::vector<std::string> &out);
  bool multiappend() const { return multiappend_; }
  // The server announced CONDSTORE with its LOGIN answer (modification sequences).
  bool condstore() const { return condstore_; }
  // The server announced UIDPLUS with its LOGIN answer: an APPEND tells the uid it gave.
  bool uidplus() const { return uidplus_; }
  // The completion line of the last command whose reply was read whole (empty before one).
  const std::string &last_completion() const { return completion_; }

  // Tags: "n" and the counter as "%04lx".
  std::string next_tag();
  std::string make_tag() const;
  std::uint32_t tag_counter() const { return tag_counter_; }

 protected:
  ResultCode implicit_routine() override;
  ResultCode upgrade_routine() override;
  ResultCode plain_routine() override;
  const char *implicit_name() const override { return "tls993"; }
  const char *upgrade_name() const override { return "tls_starttls"; }

 private:
  ResultCode line_read(char expected);
  // Reads the whole reply of the current tag into reply. 0 on "OK", kServerError on another
  // completion, kConnProblems on a read failure, kSecInsufficientMemory past the cap.
  ResultCode multiline_read(std::string &reply, std::uint64_t initial);
  // Sends "<tag> <text>\r\n", reads the reply, optionally splits it.
  ResultCode command(const char *name, const std::string &text, std::uint64_t initial,
                     std::vector<std::string> *out);
  ResultCode finish_reply(const char *name, std::uint64_t initial, std::vector<std::string> *out);
  // Sends a literal announced at the end of the line just sent: waits for "+", then the bytes.
  ResultCode send_literal(const char *name, const char *data, std::size_t size, bool secret);

  std::string login_;
  std::string password_;
  std::uint32_t size_limit_;
  std::uint32_t tag_counter_ = 0;
  std::string line_;           // last line read by line_read
  std::string completion_;     // last completion line read by multiline_read
  bool literal_plus_ = false;  // the server takes literals without waiting ("{n+}")
  bool multiappend_ = false;   // the server takes several messages in one APPEND
  bool condstore_ = false;     // the server keeps modification sequences (CONDSTORE)
  bool uidplus_ = false;       // an APPEND's answer names the uid it gave (UIDPLUS)
};

}  // namespace zvcli

#endif
