/*
 * Builds message items and a ready user context for the tests, and reads back what the module
 * produced. Items collects objects whose pointers lead into buffers it owns, so it must live as
 * long as they are used. SmimeUser writes the settings first and then opens the context and its
 * profile; its encode passes the items through init, add and final. The remaining helpers run the
 * package tool, handle files and turn the error stacks into codes or text.
 */
#include "smime_fixture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "smime_clock.h"
#include "text_codings.h"
#include "tmr_conf.h"
#include "zcom.h"

namespace smime_test {

// Returns a pointer that stays valid while more texts are added: when texts_ grows, its inner
// vectors are moved and keep their heap buffers. A std::string could hold a short text inside
// itself and would not give that. The added NUL is not counted in the lengths the callers store.
char *Items::keep(const std::string &s) {
  texts_.emplace_back(s.begin(), s.end());
  texts_.back().push_back('\0');
  return texts_.back().data();
}

// Appends a zeroed object, so fields not set later are null or 0. The other builders call this
// first and then fill objects_.back().
Items &Items::kind(int type) {
  MHA_OBJECT o = {};
  o.Type = type;
  objects_.push_back(o);
  return *this;
}

Items &Items::begin_nested(int position) {
  kind(MHD_BEGIN_ATTACH_MESSAGE);
  objects_.back().PositionMessage = position;
  return *this;
}

// The type also picks the member that receives the address; anything other than From, To and Cc
// lands in Bcc.
Items &Items::address(int type, const std::string &t, const std::string &n, const std::string &a) {
  kind(type);
  MHA_ADDRESS addr = {keep(t), keep(n), keep(a)};
  MHA_OBJECT &o = objects_.back();
  (type == MHD_FROM ? o.From : type == MHD_TO ? o.To : type == MHD_CC ? o.Cc : o.Bcc) = addr;
  return *this;
}

Items &Items::date(int64_t unix_seconds) {
  kind(MHD_DATE);
  objects_.back().Date = smime::unix_to_filetime(unix_seconds);
  return *this;
}

Items &Items::subject(const std::string &text) {
  kind(MHD_SUBJECT);
  objects_.back().Subject = keep(text);
  return *this;
}

Items &Items::body(const std::string &text) {
  kind(MHD_BODY);
  objects_.back().Body = keep(text);
  objects_.back().LengthBody = DWORD(text.size());
  return *this;
}

Items &Items::html(const std::string &text) {
  kind(MHD_HTML);
  objects_.back().Html = reinterpret_cast<BYTE *>(keep(text));
  objects_.back().LengthHtml = DWORD(text.size());
  return *this;
}

Items &Items::attachment(const std::string &name, const std::string &data, int position, int method,
                         const std::string &content_id) {
  kind(MHD_ATTACHMENT);
  MHA_OBJECT &o = objects_.back();
  o.NameAttachment = keep(name);
  o.DataAttachment = reinterpret_cast<BYTE *>(keep(data));
  o.LengthAttachment = DWORD(data.size());
  o.PositionAttachment = position;
  o.MethodAttachment = method;
  // No content id is passed as a null pointer, not as an empty text.
  o.ContentIdAttachment = content_id.empty() ? nullptr : keep(content_id);
  return *this;
}

Items &Items::mime(const std::string &message) {
  kind(MHD_MIME_MESSAGE);
  objects_.back().MimeMessage = reinterpret_cast<BYTE *>(keep(message));
  objects_.back().LengthMimeMessage = DWORD(message.size());
  return *this;
}

// Adds no begin or end item; a caller that needs them puts them around this call.
Items &standard_headers(Items &items) {
  items.address(MHD_FROM, "smtp", "Alice", "alice@test.local")
      .address(MHD_TO, "SMTP", "Bob", "bob@test.local")
      .address(MHD_TO, "SMTP", "", "ex@test.local")
      .address(MHD_CC, "SMTP", "Alice", "alice@test.local")
      .date(1578219072)
      .subject("Plan");
  return items;
}

// The order matters: the clock, the configuration folder and the settings must be in place before
// the context and its profile start.
SmimeUser::SmimeUser(std::vector<std::pair<std::string, uint32_t>> settings)
    : ws({"alice"}, {"alice"}) {
  smime::set_test_clock(1578219072);  // Sun, 5 Jan 2020 10:11:12 GMT
  // The key-value layer takes TMRDRQ_CONF as the folder of tmrdrq.cfg.
  setenv("TMRDRQ_CONF", ws.dir().c_str(), 1);
  set("CertificateFlags", 1);
  set("OutputMessageFlags", 0);
  // Runs after the two defaults, so a test's own CertificateFlags or OutputMessageFlags replaces
  // them.
  for (auto &s : settings) set(s.first, s.second);
  ws.remember(email, "alice");
  EXPECT_EQ(MHA_create_context(&ctx), 0);
  MHA_set_email_to_context(ctx, email.c_str());
  init_result = MHA_zcert_init_profile(ctx, "profile");
  EXPECT_EQ(init_result, 0) << stack_texts(1);
}

// Releases the certificate before the context that holds it, while ws still exists, and leaves the
// clock and the error stacks reset for the next test.
SmimeUser::~SmimeUser() {
  MHA_zcert_final(ctx);
  MHA_close_context(ctx);
  smime::set_test_clock(0);
  ZMSTACK_Clear(3);
}

// ASSERT needs a function returning void; a failure leaves this function only, and the calling
// test goes on.
void SmimeUser::set(const std::string &key, uint32_t value) {
  ASSERT_EQ(TMR_ConfPutDWORD("TmrSmime", key.c_str(), value, nullptr), 0u) << key;
}

void SmimeUser::set_text(const std::string &key, const std::string &value) {
  ASSERT_EQ(TMR_ConfPutValue("TmrSmime", key.c_str(), value.c_str(), uint32_t(value.size() + 1),
                             TMR_CONF_STRING, nullptr),
            0u)
      << key;
}

// Stops at the first non-zero result: the remaining items are skipped and MHA_encode_final is not
// called. With record given, a successful call hands the package over and the caller must release
// it with MHA_smime_free; on failure *record is not touched.
std::string SmimeUser::encode(const Items &items, uint32_t flags, int *rc, MHA_SMIME **record) {
  int result = MHA_encode_init(ctx, flags);
  for (const MHA_OBJECT &o : items.objects())
    if (result == 0) result = MHA_encode_add(ctx, &o);
  MHA_SMIME *out = nullptr;
  if (result == 0) result = MHA_encode_final(ctx, &out);
  if (rc != nullptr) *rc = result;
  if (result != 0 || out == nullptr) return std::string();
  std::string text(reinterpret_cast<char *>(out->Data), out->Length);
  if (record != nullptr)
    *record = out;
  else
    MHA_smime_free(ctx, out);
  return text;
}

// The line goes through the shell, so args must come already quoted. A tool ended by a signal
// gives status -1; if popen fails, status is left as it was.
std::string tool(const std::string &args, int *status) {
  std::string cmd =
      "python3 " + std::string(ZV_SOURCE_DIR) + "/tests/smime_encoder/package_tool.py " + args;
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string write_temp(crypto_test::Workspace &ws, const std::string &name,
                       const std::string &data) {
  std::string path = ws.file(name);
  crypto_test::write_file(path, crypto_test::to_bytes(data));
  return path;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<uint32_t> stack_codes(int which) {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(3, &n1, &e1, &n2, &e2);
  std::vector<uint32_t> out;
  int32_t n = which == 1 ? n1 : n2;
  ErrorEntry *e = which == 1 ? e1 : e2;
  for (int32_t i = 0; i < n; ++i) out.push_back(e[i].code);
  return out;
}

// Writes one line per entry, the code as eight hex digits, a space and the text, for example
// "E06E0010 /nowhere".
std::string stack_texts(int which) {
  int32_t n1 = 0, n2 = 0;
  ErrorEntry *e1 = nullptr, *e2 = nullptr;
  ZMSTACK_Read(3, &n1, &e1, &n2, &e2);
  std::string out;
  int32_t n = which == 1 ? n1 : n2;
  ErrorEntry *e = which == 1 ? e1 : e2;
  for (int32_t i = 0; i < n; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", e[i].code);
    out += code + std::string(e[i].text != nullptr ? e[i].text : "") + "\n";
  }
  return out;
}

}  // namespace smime_test
