/*
 * Builds a complete working environment in a temporary folder for tests that open and deliver
 * mail, and makes the messages they use. The Gateway constructor copies a shared test PKI, writes
 * the configuration, registers two users and starts a session; the destructor undoes the
 * process-wide part and removes the folder. Messages start as a Plain description: package runs it
 * through the S/MIME encoder, protected_mime puts the result into an outer mail, and plain_mime
 * writes the same content without protection. The session pointer, crypto contexts and environment
 * variables are global, so one Gateway should exist at a time.
 */
#include "open_fixture.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "capi/certificate.h"
#include "core/crypto/cryptoctx.h"
#include "core/mime/mfmessage.h"
#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "support/scratch.h"
#include "tmrsmime.h"
#include "zcom.h"
#include "zcom_conf.h"

namespace fs = std::filesystem;

namespace open_test {

const char kAlice[] = "alice@test.local";
const char kBob[] = "bob@test.local";

namespace {

// The test PKI of the crypto tests, made once per build folder (shared with them).
std::string pki_dir() {
  // A static local, so the shell command runs once per process, at first use.
  static const std::string dir = [] {
    std::string d = std::string(ZV_BINARY_DIR) + "/tests/zdms_crypto/pki";
    std::string src = std::string(ZV_SOURCE_DIR) + "/tests/fixtures/";
    std::string a = src + "make_gost_pki.sh", b = src + "make_gost_pki_crypto.sh";
    // flock keeps test programs that run at once from building the same folder together. The PKI
    // is made again when the "done" file is missing or no newer than either script. That file is
    // touched last, so a build that broke off halfway is not taken for a finished one.
    std::string cmd = "mkdir -p " + std::string(ZV_BINARY_DIR) + "/tests/zdms_crypto && flock " +
                      d + ".lock sh -c 'if [ ! " + d + "/done -nt " + a + " ] || [ ! " + d +
                      "/done -nt " + b + " ]; then rm -rf " + d + " && mkdir -p " + d + " && sh " +
                      a + " " + d + " 0 >" + d + ".log 2>&1 && sh " + b + " " + d + " >>" + d +
                      ".log 2>&1 && touch " + d + "/done; fi'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "test PKI failed, see %s.log\n", d.c_str());
      // No test can work without the PKI, so the whole process stops here.
      std::abort();
    }
    return d;
  }();
  return dir;
}

zv::capi::Certificate certificate(const std::string &user) {
  std::string pem = zvtest::slurp(pki_dir() + "/pki/" + user + ".pem");
  auto cert = zv::capi::Certificate::decode(reinterpret_cast<const uint8_t *>(pem.data()), pem.size());
  // The certificate is encoded and decoded once more, so the returned object comes from the DER
  // bytes and not from the PEM text.
  auto der = cert.encoded();
  return zv::capi::Certificate::decode(der.data(), der.size());
}

void write(const std::string &path, const std::string &data, unsigned mode = 0644) {
  // The temporary stream is closed at the end of this statement, so the data is on file before
  // chmod sets the exact mode, whatever the umask.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
  ::chmod(path.c_str(), mode);
}

// The user's certificate and key in MY, and the certificate remembered for the address.
void add_user(const std::string &store, const std::string &config, const std::string &email,
              const std::string &user) {
  auto cert = certificate(user);
  // The certificate and its key share a name made from the thumbprint and differ in the extension
  // only.
  const std::string my = store + "/CurrentUser/MY/" + cert.thumbprint();
  write(my + ".cer", zvtest::slurp(pki_dir() + "/pki/" + user + ".pem"));
  write(my + ".key", zvtest::slurp(pki_dir() + "/pki/" + user + ".key"), 0600);
  // The serial number, low byte first, and the DER issuer together identify a certificate. They
  // are stored under the address, which ties the user to the files written above.
  auto sn = cert.serial_le();
  auto is = cert.issuer_der();
  ASSERT_EQ(ZCONF_SetBin(nullptr, config.c_str(), email.c_str(), "CertSerialNumber", sn.data(),
                         int(sn.size())),
            0u);
  ASSERT_EQ(ZCONF_SetBin(nullptr, config.c_str(), email.c_str(), "CertIssuer", is.data(),
                         int(is.size())),
            0u);
}

// Keeps the texts of the encoder's items alive.
struct ItemTexts {
  // Adding to a list doesn't move its other elements, so pointers from keep stay valid until this
  // object is destroyed. It must therefore outlive the encoding.
  std::list<std::vector<char>> texts;
  char *keep(const std::string &s) {
    texts.emplace_back(s.begin(), s.end());
    // The zero ends the text for fields that take a C string. It isn't part of the lengths, which
    // callers take from the original string. The pointer is read after this step, since the append
    // may move the buffer.
    texts.back().push_back('\0');
    return texts.back().data();
  }
};

}  // namespace

// The order of the steps counts: the configuration file has to exist before the users are added to
// it, and everything it describes has to be ready before the settings and the session are created.
Gateway::Gateway(const std::map<std::string, uint32_t> &settings) {
  // A writable array, because mkdtemp puts the final name in place of the X characters.
  char tmpl[] = "/tmp/zv_open_XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  dir = tmpl;
  store_dir_ = dir + "/certstore";
  // A private copy of the store, so the user files added below don't change the PKI that other
  // tests share.
  std::system(("cp -r " + pki_dir() + "/certstore " + store_dir_).c_str());
  ::setenv("ZOLTAVEN_CERTSTORE", store_dir_.c_str(), 1);
  config_ = dir + "/tmrdrq.cfg";
  std::map<std::string, uint32_t> smime = {{"CertificateFlags", 1}, {"OutputMessageFlags", 0},
                                           {"InputMessageFlags", 0}, {"InSaveType", 0},
                                           {"NotifyFlags", 0}};
  // Values from the caller replace the defaults above or add new keys.
  for (auto &s : settings) smime[s.first] = s.second;
  // Each entry is written as name, type letter and value: S for a string, U for an unsigned
  // number.
  std::string text = "[Log]\nFileName|S=" + dir + "/log/\ndbglvl|U=0\n[Init]\nprofile|S=work\n"
                     "profile_type|S=SMTP\nroot_dir|S=" + dir + "/store\nsubject_prefix|S=[ok]\n"
                     "[TmrSmime]\nPath|S=" + dir + "\n";
  for (auto &s : smime) text += s.first + "|U=" + std::to_string(s.second) + "\n";
  text += std::string("[") + kAlice + "]\nenabled|U=1\n[" + kBob + "]\nenabled|U=1\n";
  write(config_, text);
  write(dir + "/work.cfg", "[Users]\nnum|U=0\n");
  ::setenv("TMRDRQ_CONF", dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  ZCONF_PutParam(nullptr, config_.c_str(), nullptr, nullptr);
  // Must follow the write of the configuration, which truncates the file and would wipe out the
  // certificate entries made here.
  add_user(store_dir_, config_, kAlice, "alice");
  add_user(store_dir_, config_, kBob, "bob");
  // CfgParams is created without arguments, so the path has to be in the global before that.
  std::strcpy(gw::g_confpath, config_.c_str());
  cfg = std::make_unique<CfgParams>();
  EXPECT_EQ(cfg->status, 0);
  session = std::make_unique<TestSession>(cfg.get());
  g_pSess = session.get();
  for (const char *email : {kAlice, kBob}) {
    for (const char *name : {"INBOX", "Sent", "Drafts", "Deleted"}) {
      fs::create_directories(folder(email, name));
      // Each folder starts with its own state file: not deleted, and both uid values at 1.
      write(folder(email, name) + "/attr", "[status]\ndeleted|U=0\n[uids]\nnuid|U=1\nuidv|U=1\n");
    }
    // Needs the certificate entries from add_user. An address without this call has no context,
    // which package answers with an empty string.
    EXPECT_EQ(session->InitCryptoContext(email), 0u) << stack_texts(1);
  }
  ZMSTACK_Clear(3);
}

Gateway::~Gateway() {
  // The global goes first, so it never points to a destroyed session. The session goes before cfg,
  // whose pointer it was given.
  g_pSess = nullptr;
  g_cryptoctxlist.clear();
  clear_glelist();
  session.reset();
  cfg.reset();
  ZCONF_PutParam(nullptr, nullptr, nullptr, nullptr);
  ::unsetenv("TMRDRQ_CONF");
  ZMSTACK_Clear(3);
  std::error_code ignored;
  // The form with an error code doesn't throw, which matters in a destructor.
  fs::remove_all(dir, ignored);
}

void Gateway::set(const std::string &key, uint32_t value) {
  // Works on the file through an object of its own; the settings already held in cfg aren't
  // touched here.
  conf_file cf(config_.c_str());
  ASSERT_FALSE(ZV_FAILED(cf.PutULONG("TmrSmime", key.c_str(), value)));
  ASSERT_FALSE(ZV_FAILED(cf.Save()));
}

std::string Gateway::folder(const std::string &email, const std::string &name) const {
  // The address follows directly, so users_folder has to end with a slash.
  return cfg->users_folder + email + "/" + name;
}

// Describes the message as a flat list of items, with begin and end items as brackets, then feeds
// the list to the encoder in order. The result is the raw container, or an empty string when the
// sender has no context or the encoding fails.
std::string Gateway::package(const std::string &sender, const std::string &recipient,
                             const Plain &plain, uint32_t flags) {
  cryptoctx *crypto = FindCryptoContext(sender);
  if (!crypto) return {};
  ItemTexts t;
  std::vector<MHA_OBJECT> items;
  // Returns a reference into the vector, which the next add may move. Each reference is therefore
  // filled in before add is called again.
  auto add = [&](int type) -> MHA_OBJECT & {
    items.push_back(MHA_OBJECT{});
    items.back().Type = type;
    return items.back();
  };
  add(MHD_BEGIN_MAIN_MESSAGE);
  add(MHD_FROM).From = {t.keep("SMTP"), t.keep("Alice"), t.keep(sender)};
  add(MHD_TO).To = {t.keep("SMTP"), t.keep("Bob"), t.keep(recipient)};
  UnixTimeToFileTime(1765000000, &add(MHD_DATE).Date);
  add(MHD_SUBJECT).Subject = t.keep(plain.subject);
  MHA_OBJECT &body = add(MHD_BODY);
  body.Body = t.keep(plain.body);
  body.LengthBody = DWORD(plain.body.size());
  if (!plain.html.empty()) {
    MHA_OBJECT &html = add(MHD_HTML);
    html.Html = reinterpret_cast<BYTE *>(t.keep(plain.html));
    html.LengthHtml = DWORD(plain.html.size());
  }
  // Files are numbered from 0 and the embedded message takes the next number: with two files it
  // gets position 2.
  int position = 0;
  for (const File &f : plain.files) {
    MHA_OBJECT &a = add(MHD_ATTACHMENT);
    a.NameAttachment = t.keep(f.name);
    a.DataAttachment = reinterpret_cast<BYTE *>(t.keep(f.data));
    a.LengthAttachment = DWORD(f.data.size());
    a.PositionAttachment = position++;
    a.MethodAttachment = 1;
    a.ContentIdAttachment = f.content_id.empty() ? nullptr : t.keep(f.content_id);
  }
  if (!plain.inner_subject.empty()) {
    // From here to the matching end item, the sender, subject, body and file belong to the inner
    // message and not to the main one.
    add(MHD_BEGIN_ATTACH_MESSAGE).PositionMessage = position++;
    add(MHD_FROM).From = {t.keep("SMTP"), t.keep("Carol"), t.keep("carol@test.local")};
    add(MHD_TO).To = {t.keep("SMTP"), t.keep("Alice"), t.keep(sender)};
    UnixTimeToFileTime(1764000000, &add(MHD_DATE).Date);
    add(MHD_SUBJECT).Subject = t.keep(plain.inner_subject);
    MHA_OBJECT &inner_body = add(MHD_BODY);
    inner_body.Body = t.keep(plain.inner_body);
    inner_body.LengthBody = DWORD(plain.inner_body.size());
    MHA_OBJECT &a = add(MHD_ATTACHMENT);
    a.NameAttachment = t.keep(plain.inner_file.name);
    a.DataAttachment = reinterpret_cast<BYTE *>(t.keep(plain.inner_file.data));
    a.LengthAttachment = DWORD(plain.inner_file.data.size());
    a.MethodAttachment = 1;
    add(MHD_END_ATTACH_MESSAGE);
  }
  add(MHD_END_MAIN_MESSAGE);
  // The calls below build up one message inside the shared context, so the lock is held until the
  // result has been copied and freed.
  std::lock_guard<std::mutex> lock(crypto->lock());
  // The first error stays in rc and skips the remaining calls, so the check below reports the call
  // that failed.
  int rc = MHA_encode_init(crypto->ctx, flags);
  for (const MHA_OBJECT &o : items)
    if (rc == 0) rc = MHA_encode_add(crypto->ctx, &o);
  MHA_SMIME *out = nullptr;
  if (rc == 0) rc = MHA_encode_final(crypto->ctx, &out);
  EXPECT_EQ(rc, 0) << stack_texts(1);
  // Copied into a string before the encoder's buffer is released.
  std::string data = out ? std::string(reinterpret_cast<char *>(out->Data), out->Length) : "";
  MHA_smime_free(crypto->ctx, out);
  return data;
}

namespace {

// The date and the message id are fixed, so the same input gives the same outer header on each
// run.
nfmessage outer(const std::string &sender, const std::string &recipient, const std::string &subject) {
  nfmessage m;
  m.sendername = "Alice";
  m.senderaddr = sender;
  m.senderaddrtype = "SMTP";
  m.subject = subject;
  m.date = 1765000000;
  m.message_id = "<outer-1@test.local>";
  nfrecipient r;
  r.name = "Bob";
  r.address = recipient;
  r.addrtype = "SMTP";
  r.kind = 1;
  m.recips.push_back(r);
  return m;
}

// Placed in front of the writer's output, each line with its CR LF, so they become the first
// fields of the same header.
const char kExtraFields[] =
    "Received: from mx.test.local by mail.test.local; Wed, 16 Dec 2026 10:00:00 +0000\r\n"
    "References: <earlier-1@test.local>\r\n"
    "Reply-To: Alice <alice-replies@test.local>\r\n";

}  // namespace

std::string Gateway::protected_mime(const std::string &sender, const std::string &recipient,
                                    const Plain &plain, uint32_t flags,
                                    const std::string &container) {
  nfmessage m = outer(sender, recipient, plain.subject);
  m.atts.emplace_back();
  m.atts.back().allocSimple();
  // Filled in directly in the list's element; the container is the only attachment and the outer
  // mail has no body.
  nfattSimple &att = *m.atts.back().simple;
  att.filename = container;
  att.mimetype = "application";
  att.subtype = "octet-stream";
  // The flags pass through to the encoder, and the subject inside is the same as the one outside.
  att.data = package(sender, recipient, plain, flags);
  mfmessage mfm;
  EXPECT_EQ(mfm.nf2mf(m), 0u);
  return kExtraFields + mfm.text();
}

std::string Gateway::plain_mime(const std::string &sender, const std::string &recipient,
                                const Plain &plain) {
  nfmessage m = outer(sender, recipient, plain.subject);
  m.textbody = plain.body;
  m.htmlbody = plain.html;
  for (const File &f : plain.files) {
    m.atts.emplace_back();
    m.atts.back().allocSimple();
    nfattSimple &att = *m.atts.back().simple;
    att.filename = f.name;
    att.mimetype = "application";
    att.subtype = "octet-stream";
    // A file with an id goes next to the HTML body when there is one; otherwise it is written as
    // an ordinary attachment.
    att.contentid = f.content_id;
    att.data = f.data;
  }
  mfmessage mfm;
  EXPECT_EQ(mfm.nf2mf(m), 0u);
  return kExtraFields + mfm.text();
}

// Writes the pair of files that make up a stored message, the text and its side file, and returns
// a record with the same values, so tests can pass it on without reading the side file.
imapmes Gateway::store(const std::string &folder, const std::string &name,
                       const std::string &text, uint32_t flags, uint32_t uid) {
  imapmes r;
  r.set_pathname(folder + "/" + name + ".eml");
  // The side file's name is the whole message name plus ".hdr": a message called m1 gives m1.eml
  // and m1.eml.hdr.
  r.set_fname(r.pathname() + ".hdr");
  r.set_InternalDate("16-Dec-2026 10:00:00 -0000");
  r.size = uint32_t(text.size());
  r.uid = uid;
  r.flags = flags;
  write(r.pathname(), text);
  write(r.fname(), "[Message]\npathname|S=" + r.pathname() +
                       "\nInternalDate|S=" + r.InternalDate() +
                       "\nsize|U=" + std::to_string(r.size) + "\nuid|U=" + std::to_string(uid) +
                       "\nflags|U=" + std::to_string(flags) + "\n");
  return r;
}

std::string with_outer_from(const std::string &text, const std::string &field) {
  // Looks for a line break before the name, so From must not be the first field; the extra fields
  // in front of the messages made here see to that. The first hit belongs to the outer header, as
  // nested ones come later.
  const size_t at = text.find("\r\nFrom: ");
  if (at == std::string::npos) return {};
  // Skips the CR LF before the field, which stays, as does the one after it. The new field is
  // given with its name and without a line end, and the old one is expected on a single line.
  const size_t from = at + 2;
  std::string out = text;
  out.replace(from, out.find("\r\n", from) - from, field);
  return out;
}

std::string stack_texts(int which) {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  // Reads both stacks at once and then uses one: the first for 1, the second for any other value.
  ZMSTACK_Read(3, &n1, &e1, &n2, &e2);
  std::string out;
  int32_t n = which == 1 ? n1 : n2;
  ErrorEntry *e = which == 1 ? e1 : e2;
  for (int32_t i = 0; i < n; ++i) {
    char code[16];
    // Eight hex digits, a space and the closing zero take 10 bytes of the 16.
    std::snprintf(code, sizeof code, "%08X ", e[i].code);
    out += code + std::string(e[i].text ? e[i].text : "") + "\n";
  }
  return out;
}

std::string side_string(const std::string &side_file, const char *key) {
  conf_file cf(side_file.c_str());
  std::string v;
  cf.GetString("Message", key, v);
  // Clears the message stack, so a test that wants its texts has to call stack_texts before this.
  ZMSTACK_Clear(3);
  return v;
}

uint32_t side_number(const std::string &side_file, const char *key) {
  conf_file cf(side_file.c_str());
  // Set beforehand so that a number the side file doesn't supply can be told from a stored 0.
  uint32_t v = 0xFFFFFFFFu;
  cf.GetULONG("Message", key, &v);
  ZMSTACK_Clear(3);
  return v;
}

}  // namespace open_test
