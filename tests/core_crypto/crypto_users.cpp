/*
 * Builds a throwaway gateway for the crypto tests: a temporary folder with its own certificate
 * store and main configuration file, made known through environment variables and process-wide
 * settings, with a session on top. The shared test PKI must exist first, then the store, the
 * configuration text and the users' certificate identities, and only then are the configuration
 * and session loaded. The destructor takes this down again, contexts first. Since that state
 * belongs to the whole process, two live Users objects would overwrite each other's setup. The
 * free functions build a sample message, decode a package through a context already registered by
 * init, and turn the error stacks into text.
 */
#include "crypto_users.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "capi/certificate.h"
#include "core/crypto/cryptoctx.h"
#include "core/crypto/cryptoctx_final.h"
#include "core/crypto/encdecctx.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "support/scratch.h"
#include "zcom.h"

namespace crypto_users {
namespace {

std::string pki_dir() { return std::string(ZV_BINARY_DIR) + "/tests/zdms_crypto/pki"; }

// The test PKI, made once per build folder (shared with the crypto module's tests).
void make_pki() {
  // Spares later calls in this process the shell; between processes the "done" file plays the same
  // part.
  static bool done = false;
  if (done) return;
  const std::string dir = pki_dir();
  const std::string src = std::string(ZV_SOURCE_DIR) + "/tests/fixtures/";
  const std::string a = src + "make_gost_pki.sh", b = src + "make_gost_pki_crypto.sh";
  // The "done" file is tested inside the lock, so a test process that waited finds the finished
  // PKI and does not build it twice. A missing "done", or one not newer than both scripts, causes
  // a rebuild. It is touched only after both scripts succeed, so a half-made PKI is made again
  // next time. The lock and the log lie beside the folder because the rebuild deletes the folder
  // itself.
  const std::string cmd = "flock " + dir + ".lock sh -c 'if [ ! " + dir + "/done -nt " + a +
                          " ] || [ ! " + dir + "/done -nt " + b + " ]; then rm -rf " + dir +
                          " && mkdir -p " + dir + " && sh " + a + " " + dir + " 0 >" + dir +
                          ".log 2>&1 && sh " + b + " " + dir + " >>" + dir + ".log 2>&1 && touch " +
                          dir + "/done; fi'";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "test PKI failed, see %s.log\n", dir.c_str());
    std::abort();
  }
  done = true;
}

zv::capi::Certificate cert_of(const std::string &user) {
  const std::string pem = zvtest::slurp(pki_file(user + ".pem"));
  return zv::capi::Certificate::decode(reinterpret_cast<const uint8_t *>(pem.data()), pem.size());
}

void copy_file(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

void write_text(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

// The scripts' output sits one level down, in a second "pki" folder. The name may also be a
// folder, as with "ica.ca" below.
std::string pki_file(const std::string &name) { return pki_dir() + "/pki/" + name; }

// The assignment in front applies to a single command. Callers with several steps therefore wrap
// them in one sh -c "...", whose openssl calls all inherit it. The result is -1 when the shell
// could not be run or was ended by a signal.
int pki_sh(const std::string &cmd) {
  const std::string full = "OPENSSL_CONF=" + pki_dir() + "/gost.cnf " + cmd;
  const int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Users::Users(const std::string &extra, const std::string &smime_keys) {
  make_pki();
  // The send-options question and result sheets answer without a display.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a
  // literal.
  char tmpl[] = "/tmp/zv_corecrypto_XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  dir_ = tmpl;
  const std::string store = dir_ + "/certstore";
  // A copy per object: revoke and issue change the store, and the shared one must stay as built.
  std::filesystem::copy(pki_dir() + "/certstore", store, std::filesystem::copy_options::recursive);
  setenv("ZOLTAVEN_CERTSTORE", store.c_str(), 1);
  const std::string my = store + "/CurrentUser/MY/";
  for (const char *user : {"alice", "bob"}) {
    // Store entries are named by thumbprint, and a key is paired with its certificate by having
    // the same base name.
    const std::string thumb = cert_of(user).thumbprint();
    copy_file(pki_file(std::string(user) + ".pem"), my + thumb + ".cer");
    copy_file(pki_file(std::string(user) + ".key"), my + thumb + ".key");
    std::filesystem::permissions(my + thumb + ".key", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
  }
  config_ = dir_ + "/tmrdrq.cfg";
  // smime_keys come straight after Path, so they land in [TmrSmime]. They must end with a newline,
  // or the next section header would join their last line. extra comes last and so has to open its
  // own section, unless it is meant to add keys to bob's.
  write_text(config_, "[TmrSmime]\nPath=" + dir_ + "\n" + smime_keys +
                          "[alice@test.local]\nenabled=1\n[bob@test.local]\nenabled=1\n" + extra);
  setenv("TMRDRQ_CONF", dir_.c_str(), 1);
  ZCONF_PutParam(nullptr, config_.c_str(), nullptr, nullptr);
  for (const char *user : {"alice", "bob"}) {
    // Each user's section gets the serial number and issuer of the certificate, in binary, to tie
    // the address to its entry in the store. This happens before reload(), so the loaded copy
    // holds them too.
    const zv::capi::Certificate cert = cert_of(user);
    const auto serial = cert.serial_le();
    const auto issuer = cert.issuer_der();
    const std::string email = std::string(user) + "@test.local";
    EXPECT_EQ(ZCONF_SetBin(nullptr, config_.c_str(), email.c_str(), "CertSerialNumber",
                           serial.data(), int(serial.size())),
              0u);
    EXPECT_EQ(ZCONF_SetBin(nullptr, config_.c_str(), email.c_str(), "CertIssuer", issuer.data(),
                           int(issuer.size())),
              0u);
  }
  gw::g_confpath[0] = '\0';
  cfg = std::make_unique<CfgParams>();  // no main file yet: loaded below
  ZMSTACK_Clear(3);
  std::snprintf(gw::g_confpath, sizeof gw::g_confpath, "%s", config_.c_str());
  cfg->confpath = gw::g_confpath;
  reload();
  session = std::make_unique<TestSession>(cfg.get());
}

// Contexts are finalised while the session, configuration and store files still exist. The session
// goes before cfg, whose raw pointer it was given. remove_all takes an error code so that a failed
// clean-up cannot throw out of the destructor.
Users::~Users() {
  FinalCryptoContexts();
  session.reset();
  cfg.reset();
  gw::g_confpath[0] = '\0';
  ZCONF_PutParam(nullptr, nullptr, nullptr, nullptr);
  unsetenv("TMRDRQ_CONF");
  ZMSTACK_Clear(3);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void Users::reload() {
  cfg->cf = std::make_unique<conf_file>(config_.c_str());
  ASSERT_GE(cfg->cf->status, 0);
}

// Changes the file through a conf_file of its own. The copy in cfg->cf keeps the old value until
// reload() is called.
void Users::set(const std::string &key, uint32_t value) {
  conf_file f(config_.c_str());
  ASSERT_EQ(f.PutULONG("TmrSmime", key.c_str(), value), 0u);
  ASSERT_EQ(f.Save(), 0u);
}

// sed points ca.cnf at the copied folder; otherwise openssl would still record the revocation in
// the shared CA. The new list is written aside and moved into the store only after every step
// before it has succeeded.
int Users::revoke(const std::string &user) {
  // The CA's openssl folder is copied, so the shared test PKI stays as it was made.
  const std::string ca = pki_file("ica.ca"), copy = dir_ + "/ica.ca";
  const std::string list = dir_ + "/certstore/LocalMachine/CA/ica.crl";
  return pki_sh("sh -c \"cp -r " + ca + " " + copy + " && sed -i 's#" + ca + "#" + copy + "#' " +
                copy + "/ca.cnf && openssl ca -config " + copy + "/ca.cnf -revoke " +
                pki_file(user + ".pem") + " && openssl ca -config " + copy + "/ca.cnf -gencrl -out " +
                dir_ + "/new.crl && mv " + dir_ + "/new.crl " + list + "\" >/dev/null 2>&1");
}

// The CA copy is made only if absent, so later certificates continue the same CA database. The
// address goes into subjectAltName, while name serves as common name and file name and is put into
// the shell line unquoted, so it must be a plain word. The doubled backslashes reach printf as \n
// and split the extension lines.
int Users::issue(const std::string &name, const std::string &email) {
  const std::string ca = pki_file("ica.ca"), copy = dir_ + "/ica.ca", own = dir_ + "/" + name;
  return pki_sh("sh -c \"{ [ -d " + copy + " ] || { cp -r " + ca + " " + copy + " && sed -i 's#" +
                ca + "#" + copy + "#' " + copy + "/ca.cnf; }; } && openssl genpkey -algorithm " +
                "gost2012_256 -pkeyopt paramset:A -out " + own + ".key && openssl req -new -key " +
                own + ".key -md_gost12_256 -subj /CN=" + name + " -out " + own +
                ".csr && printf 'subjectAltName=email:" + email +
                "\\nkeyUsage=critical,digitalSignature,keyEncipherment\\nextendedKeyUsage=" +
                "emailProtection\\n' > " + own + ".ext && openssl ca -batch -notext -config " +
                copy + "/ca.cnf -in " + own + ".csr -out " + own + ".pem -extfile " + own +
                ".ext && cp " + own + ".pem " + dir_ + "/certstore/CurrentUser/AddressBook/" +
                name + ".pem\" >/dev/null 2>&1");
}

uint32_t Users::init(const std::string &email) { return session->InitCryptoContext(email); }

nfmessage plain_message(const std::string &subject, const std::string &body) {
  nfmessage m;
  m.sendername = "Alice";
  m.senderaddr = kAlice;
  m.senderaddrtype = "SMTP";
  m.subject = subject;
  m.date = 1578219072;
  m.message_id = "<m1@test.local>";
  nfrecipient to;
  to.name = "Bob";
  to.address = kBob;
  to.addrtype = "SMTP";
  to.kind = 1;
  m.recips.push_back(to);
  m.textbody = body;
  nfatt att;
  EXPECT_EQ(att.allocSimple(), 0u);
  att.simple->filename = "notes.txt";
  att.simple->mimetype = "text";
  att.simple->subtype = "plain";
  att.simple->data = "attached notes\r\n";
  m.add_att(att);
  return m;
}

// Takes the context's lock for the whole decoding, so the caller must not already hold the lock of
// that same user. rc stays -1 when the address has no context.
Decoded decode_as(const std::string &email, const std::string &package) {
  Decoded d;
  cryptoctx *crypto = FindCryptoContext(email);
  if (crypto == nullptr) return d;
  std::lock_guard<std::mutex> hold(crypto->lock());
  // Declared after the guard, so it is destroyed while the lock is still held.
  encdecctx codec;
  codec.crypto = crypto;
  codec.flags = MHD_HIDE_SIGN_FILES;  // the encoder's own signature record is not a part
  // The record takes a writable pointer, so the decoder gets a private copy, which has to live
  // until DecodeFinal.
  std::string copy = package;
  MHA_SMIME record;
  std::memset(&record, 0, sizeof record);
  record.Data = reinterpret_cast<BYTE *>(copy.data());
  record.Length = static_cast<DWORD>(copy.size());
  MHA_SMIME *inner = nullptr;
  d.rc = codec.DecodeInit(&record, &inner);
  d.flags = codec.flags & 0xF;
  // Both results let the parts be read. After any other, rc and flags are still reported but the
  // lists stay empty.
  if (d.rc == 0 || d.rc == 1) {
    for (;;) {
      MHA_OBJECT *part = nullptr;
      if (codec.DecodeExtract(&part) != 0 || part == nullptr) break;
      d.kinds.push_back(part->Type);
      // Each body or subject replaces the one before, so with several such parts the last one
      // wins.
      if (part->Type == MHD_BODY && part->Body != nullptr)
        d.body.assign(part->Body, part->LengthBody);
      if (part->Type == MHD_SUBJECT && part->Subject != nullptr) d.subject = part->Subject;
      if (part->Type == MHD_ATTACHMENT && part->NameAttachment != nullptr) {
        d.attachments.push_back(part->NameAttachment);
        // A part without inline data adds an empty string, which keeps both lists matched by
        // index.
        d.attachment_data.emplace_back(
            part->DataAttachment != nullptr
                ? std::string(reinterpret_cast<const char *>(part->DataAttachment),
                              part->LengthAttachment)
                : std::string());
      }
      // Everything needed was copied above; the part's pointers must not be used after this.
      codec.ObjectFree(part);
    }
  }
  codec.DecodeFinal();
  return d;
}

// Any value other than 1 selects the second stack. A line is the code in eight hex digits, a space
// and the text, as in "E0640002 some text"; a missing text becomes empty.
std::string stack_texts(int which) {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(3, &n1, &e1, &n2, &e2);
  std::string out;
  const int32_t n = which == 1 ? n1 : n2;
  ErrorEntry *e = which == 1 ? e1 : e2;
  for (int32_t i = 0; i < n; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", e[i].code);
    out += code + std::string(e[i].text != nullptr ? e[i].text : "") + "\n";
  }
  return out;
}

}  // namespace crypto_users
