// LOGIN: the user's folder, the password verifier in the user file, subscriptions and the
// alias lists of the special folders.
#include <openssl/crypto.h>

#include <chrono>
#include <thread>

#include "core/process_globals.h"
#include "core/shared/conf_file.h"
#include "core/shared/cs_lock.h"
#include "core/shared/func_trace.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_commands.h"
#include "servers/imap/imap_password.h"
#include "store/attr_file.h"
#include "store/store_text.h"
#include "zcom_base.h"
#include "zcom_sock.h"

namespace {

// A login name usable as one folder name.
bool login_name_ok(const std::string &name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// A refused login is answered late, the later the more logins this connection has got wrong,
// so that guessing passwords is slow. Only this connection's thread waits, holding no lock;
// the stop flag ends the wait.
constexpr uint32_t kFirstFailureDelayMs = 500;
constexpr uint32_t kMaxFailureDelayMs = 4000;
constexpr uint32_t kDelayStepMs = 100;

void wait_after_failure(thread_imap_ctx &ctx) {
  if (ctx.login_failures < 32) ++ctx.login_failures;
  const uint64_t grown = uint64_t{kFirstFailureDelayMs} << (ctx.login_failures - 1);
  uint64_t left = grown < kMaxFailureDelayMs ? grown : kMaxFailureDelayMs;
  while (left > 0 && !ZSOCK_GetStop()) {
    const uint64_t step = left < kDelayStepMs ? left : kDelayStepMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    left -= step;
  }
}

int refuse(thread_imap_ctx &ctx, const imap_command &cmd) {
  wait_after_failure(ctx);
  return ctx.reply(cmd, "NO Invalid password or user name");
}

bool clear_text_equal(const std::string &a, const std::string &b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

enum class check { kOk, kWrong, kUnreadable, kUnwritable };

// Checks (or, the first time, sets) the password; fills the subscriptions on success.
check check_user_file(thread_imap_ctx &ctx, const std::string &password) {
  cs_lock guard(&gw::g_cs_userinfo);
  const std::string path = ctx.user_path + "user";
  conf_file cf(path.c_str(), conf_file::if_exists);
  if (cf.status < 0) return check::kUnreadable;
  std::string stored;
  if (ZV_FAILED(cf.GetString("info", "password", stored))) {
    ZMSTACK_Clear(3);
    stored.clear();
  }
  if (stored.empty()) {
    const std::string verifier = make_password_verifier(password);
    uint32_t rc = verifier.empty() ? 0x80004005u : cf.PutString("info", "password", verifier);
    if (!ZV_FAILED(rc)) rc = cf.Save(path.c_str());
    if (ZV_FAILED(rc)) {
      store_text::push_step(rc, "conf_file::PutString", "imap_login");
      return check::kUnwritable;
    }
    jlvl(1, "The local password of %s was set", ctx.user_name.c_str());
  } else if (is_password_verifier(stored)) {
    if (!check_password_remembered(stored, password)) return check::kWrong;
  } else {
    // A password an earlier version kept in clear: replaced by its verifier on a match.
    if (!clear_text_equal(stored, password)) return check::kWrong;
    const std::string verifier = make_password_verifier(password);
    if (!verifier.empty() && !ZV_FAILED(cf.PutString("info", "password", verifier)))
      cf.Save(path.c_str());
  }
  ctx.subscriptions.clear();
  conf_list subs;
  ReadConfList(cf, "Subscriptions", "s_", subs);
  ctx.subscriptions.assign(subs.begin(), subs.end());
  return check::kOk;
}

// Reads [aliases] of one special folder; false when its attr file cannot be opened.
bool load_aliases(thread_imap_ctx &ctx, int which) {
  const std::string folder = ctx.user_path + kSpecialNames[which];
  const std::string attr = folder + "/attr";
  if (!store_text::exists(attr)) return false;  // no lock, so no entry for a missing folder
  syncmbox lock(folder);
  conf_file cf(attr.c_str());
  if (cf.status < 0) return false;
  conf_list list;
  attr_file::read_aliases(cf, list);
  ctx.aliases[which].assign(list.begin(), list.end());
  return true;
}

}  // namespace

int imap_login(thread_imap_ctx &ctx, const imap_command &cmd) {
  func_trace trace("imap_login", 1);
  if (ctx.state != kImapNotAuthenticated) return ctx.bad_state(cmd);
  if (cmd.argv.size() != 2) return ctx.reply(cmd, "BAD Arguments are invalid");
  const std::string &name = cmd.argv[0].text;
  const std::string &password = cmd.argv[1].text;
  ctx.user_name = name;
  jlvl(4, "Users folder: %s; email: %s", ctx.cfg.users_folder.c_str(), name.c_str());
  bool dir = false;
  const std::string path = ctx.cfg.users_folder + name;
  if (ctx.cfg.users_folder.empty() || !login_name_ok(name) ||
      !store_text::exists(path, &dir) || !dir)
    return refuse(ctx, cmd);
  jlvl(4, "User path: %s", path.c_str());
  ctx.user_path = path + "/";
  switch (check_user_file(ctx, password)) {
    case check::kUnreadable:
      ctx.user_path.clear();
      return ctx.reply(cmd, "NO Cannot access user info file");
    case check::kUnwritable:
      ctx.user_path.clear();
      return ctx.reply(cmd, "NO User info file could not be written");
    case check::kWrong:
      ctx.user_path.clear();
      return refuse(ctx, cmd);
    case check::kOk:
      break;
  }
  for (auto &list : ctx.aliases) list.clear();
  if (!load_aliases(ctx, kSpecialInbox)) {
    ZMSTACK_Clear(3);
    ctx.user_path.clear();
    return ctx.reply(cmd, "NO Cannot get 'INBOX' attributes");
  }
  for (int i = kSpecialSent; i < kSpecialCount; ++i) load_aliases(ctx, i);
  ZMSTACK_Clear(3);
  ctx.state = kImapAuthenticated;
  return ctx.reply(cmd, "OK LOGIN completed");
}
