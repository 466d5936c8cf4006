// Real and fake peers for the mail-client tests: a private network namespace (so the fixed
// TLS ports 993, 995 and 465 are free), a test CA, Dovecot, the aiosmtpd sink and the small
// misbehaving servers of fake_server.py.
#ifndef ZV_TESTS_BACKENDS_CLIENTS_PEERS_H
#define ZV_TESTS_BACKENDS_CLIENTS_PEERS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace peers {

constexpr const char *kUser = "alice@test.local";

// Enters a private network namespace with loopback up (once per process). False with a
// reason when that is not possible (not root, no unshare).
bool enter_private_netns(std::string &why);

// A fresh temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// The test CA made once per process; SSL_CERT_FILE points at its root.
const std::string &ca_dir();

// A child process with a pipe on its stdin and stdout. Stopped (SIGTERM) at the end.
class Child {
 public:
  explicit Child(const std::vector<std::string> &argv);
  ~Child();
  // Reads stdout lines until one equals `line` (false at end of output).
  bool wait_line(const std::string &line);
  void stop();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

class Dovecot {
 public:
  // cert: stem in the CA folder ("srv", "wronghost", ...). Ports default to the standard ones.
  // imaps_port 0 leaves implicit TLS for IMAP off.
  explicit Dovecot(const std::string &password, const std::string &cert = "srv",
                   int imaps_port = 993, const std::string &separator = "/");
  ~Dovecot();
  bool ok() const { return ok_; }
  std::string maildir() const { return dir_.path() + "/mail/alice/Maildir"; }
  // Puts a message into INBOX (Maildir/cur, seen by Dovecot at the next scan).
  void put_message(const std::string &name, const std::string &text) const;
  // The stored files of a mailbox ("INBOX", "Sent", ...), sorted by file name.
  std::vector<std::string> stored_texts(const std::string &mailbox) const;
  // "doveadm search" count of a query in a mailbox.
  int count(const std::string &mailbox, const std::string &query) const;
  std::string conf() const { return dir_.path() + "/dovecot.conf"; }

 private:
  TempDir dir_;
  bool ok_ = false;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
// Runs a shell command; its stdout.
std::string run(const std::string &cmd, int *status = nullptr);
std::string fixture(const std::string &name);  // tests/fixtures/<name>
std::string here(const std::string &name);     // tests/backends_clients/<name>

}  // namespace peers

#endif
