/*
 * Loads the gateway's settings in two stages and leaves the outcome in status, where a negative
 * value means the load stopped. The main file gives the log, the profile name, the folders and the
 * limits; the profile file beside it, named after the profile, gives the mail users. Logging is
 * set up first because the later steps report through it, and the folders are created from the
 * root downwards. A missing optional value falls back to a default and its error is cleared from
 * the stacks, while a missing required one ends the load.
 */
#include "cfg_params.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "conf_file.h"
#include "errors/win_error.h"
#include "fs/data_folder.h"
#include "fs/file_ops.h"
#include "func_trace.h"
#include "gateway_texts.h"
#include "jlog/jlog.h"
#include "process_globals.h"
#include "text/mailbox_names.h"
#include "zcom.h"

namespace {

constexpr uint32_t kDefaultTimeout = 15;
constexpr uint32_t kDefaultDebugLogSize = 50u * 1024 * 1024;
constexpr uint32_t kDefaultSizeLimitMb = 20;
constexpr uint32_t kMaxSizeLimitMb = 4095;  // larger values do not fit a 32-bit byte count
constexpr uint32_t kDefaultSyncBatch = 50;
constexpr uint32_t kMaxSyncBatch = 1000;  // uids and names of one batch fit one command line
constexpr uint32_t kDefaultSyncBatchMb = 8;
constexpr uint32_t kMaxSubmitThreads = 16;
constexpr uint32_t kDefaultViewCacheMb = 64;   // message views of the IMAP read path
constexpr uint32_t kDefaultTextCacheMb = 256;  // decoded texts of the IMAP read path
constexpr uint32_t kDefaultQueueCutAge = 3600;
constexpr uint32_t kMinQueueCutAge = 60;  // seconds: far beyond a side file's write
constexpr uint32_t kMaxCacheMb = 65535;
constexpr uint32_t kDefaultImapPort = 143;
constexpr uint32_t kDefaultSmtpPort = 25;

// A path that exists but is not a folder gives false, as does one that cannot be looked up.
bool is_folder(const std::string &path) {
  struct stat st;
  return zv::stat_path(path, st) && S_ISDIR(st.st_mode);
}

// Creates one folder level when it is missing; true when it exists afterwards.
bool ensure_folder(const std::string &path, bool *created = nullptr) {
  if (created) *created = false;
  if (is_folder(path)) return true;
  // Trailing slashes are removed for the call, but a lone "/" is kept. Parents are not created, so
  // callers must work from the top level down.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (zv::make_dir(p, 0700) != 0) return false;
  if (created) *created = true;
  return true;
}

// Names are appended to these folders by plain concatenation, so each must end in a slash; a path
// that already has one is left as it is.
void with_separator(std::string &path) {
  if (path.empty() || path.back() != '/') path += '/';
}

// A relative folder in the main file is taken relative to that file's folder, so a
// configuration keeps working whatever the current folder is.
std::string beside_main_file(const std::string &folder, const char *confpath) {
  // With the main file /etc/gw/main.cfg, "data" becomes /etc/gw/data and "/data" stays as it is.
  // When the main file's path has no slash, or is null, the folder is returned unchanged.
  if (folder.empty() || folder[0] == '/') return folder;
  const std::string main_path = confpath ? confpath : "";
  const size_t slash = main_path.find_last_of('/');
  return slash == std::string::npos ? folder : main_path.substr(0, slash + 1) + folder;
}

// The text of the failed read for the "%s. Using default ..." lines: the user's text when the
// read left one on stack 2, else its innermost stack-1 entry.
std::string user_text() {
  int32_t count1 = 0, count2 = 0;
  ErrorEntry *entries1 = nullptr, *entries2 = nullptr;
  ZMSTACK_Read(3, &count1, &entries1, &count2, &entries2);
  // Stack 2 is read from its last entry and stack 1 from its first. An entry without text is
  // passed over, and the result is then an empty string and not a null.
  if (count2 > 0 && entries2[count2 - 1].text) return entries2[count2 - 1].text;
  return count1 > 0 && entries1[0].text ? entries1[0].text : "";
}

// An optional number: the default (with the note) when it cannot be read.
uint32_t optional_ulong(conf_file &cf, const char *section, const char *key, uint32_t def,
                        const char *note_format, const char *note_arg = nullptr) {
  // With a null note_format the default is taken silently. Otherwise the format needs one %s for
  // the error text and, when note_arg is given, a second one for it.
  uint32_t value = def;
  if (ZV_FAILED(cf.GetULONG(section, key, &value))) {
    if (note_format) {
      // The text must be fetched before ZMSTACK_Clear below empties the stacks it comes from.
      const std::string text = user_text();
      if (note_arg)
        jlvl(1, note_format, text.c_str(), note_arg);
      else
        jlvl(1, note_format, text.c_str());
    }
    // Set again in case the failed read changed value.
    value = def;
    ZMSTACK_Clear(3);
  }
  return value;
}

int32_t optional_int(conf_file &cf, const char *section, const char *key, int32_t def,
                     const char *note_format) {
  // A negative default survives the trip through the unsigned type: -1 goes in as 4294967295 and
  // comes back as -1.
  return static_cast<int32_t>(
      optional_ulong(cf, section, key, static_cast<uint32_t>(def), note_format));
}

}  // namespace

// Construction does the whole load and reports no failure by itself, so the creator has to look at
// status before using the values.
CfgParams::CfgParams() { ReloadParams(); }

CfgParams::~CfgParams() = default;

// The order matters: the log settings come before the first jlvl call, the profile name before
// LoadFolders, which builds paths from it, and profile_type before the profile file, whose reading
// depends on it.
void CfgParams::ReloadParams() {
  confpath = gw::g_confpath;
  cf = std::make_unique<conf_file>(confpath);
  status = cf->status;
  if (status < 0) return;

  dbglvl = optional_ulong(*cf, "Log", "dbglvl", 0, nullptr);
  dbgmaxsize = optional_ulong(*cf, "Log", "dbgmaxsize", kDefaultDebugLogSize, nullptr);
  // A configured size of 0 means the default of 50 MB, not a log without a limit.
  if (dbgmaxsize == 0) dbgmaxsize = kDefaultDebugLogSize;
  std::string log_folder;
  if (ZV_FAILED(cf->GetString("Log", "FileName", log_folder)) || log_folder.empty()) {
    ZMSTACK_Clear(3);
    // The program-data folder itself may not exist yet on a new system.
    const std::string data = zv::data_folder();
    // Both levels are created here, the parent first, because ensure_folder makes one level at a
    // time. Their results are not looked at; a failure shows when the log folder itself cannot be
    // made.
    const size_t share = data.rfind('/');
    ensure_folder(data.substr(0, share));
    ensure_folder(data);
    log_folder = data + "/Log/";
  }
  log_folder = beside_main_file(log_folder, confpath);
  with_separator(log_folder);
  if (!ensure_folder(log_folder)) {
    // The log has no file name yet at this point, so the failure is shown in a message box
    // instead.
    ZCOM_MessageBox(nullptr, gw::texts::kLogFolderFailed, gw::texts::kCaption,
                    ZCOM_MB_ICONERROR | ZCOM_MB_SETFOREGROUND);
    status = -1;
    return;
  }
  log_prefix = log_folder + "tmrdrq";
  set_jlog_name_ext(log_prefix.c_str(), "", "jlog.txt");
  set_jlog_max_size(dbgmaxsize);
  set_jlvl(dbglvl);

  uint32_t rc = cf->GetString("Init", "profile", profile);
  if (ZV_FAILED(rc)) {
    // The unsigned result code is kept as a signed number, the form in which status is tested for
    // failure.
    status = static_cast<int32_t>(rc);
    return;
  }
  jlvl(1, "Profile name: %s", profile.c_str());
  // The type is optional: when it is missing or empty, "EX" is used, and the profile file is then
  // read without its user sections.
  if (ZV_FAILED(cf->GetString("Init", "profile_type", profile_type)) || profile_type.empty()) {
    ZMSTACK_Clear(3);
    profile_type = "EX";
  }
  jlvl(1, "Profile type: %s", profile_type.c_str());

  std::string mask;
  if (ZV_SUCCEEDED(cf->GetString("Init", "password_mask", mask)) && !mask.empty()) {
    if (!gw::SetPasswordMask(mask)) jlvl(1, "password_mask ignored: not 83 high bytes in hex");
  }
  // Clears what a missing password_mask left behind, so that a later note does not quote an old
  // error.
  ZMSTACK_Clear(3);

  if (!LoadFolders()) return;
  LoadLimits();

  // The profile file is looked for beside the main file: /etc/gw/main.cfg with the profile "p1"
  // gives /etc/gw/p1.cfg.
  std::string main_path = confpath;
  const size_t slash = main_path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : main_path.substr(0, slash + 1);
  ReloadParams(folder + profile + ".cfg");
  if (status < 0)
    ZMSTACK_Write(1, ZE_STEP_FAILED, static_cast<uint32_t>(status), "ReloadParams(profile)",
                  "ReloadParams()");
  else
    status = 0;
}

// Builds root, root/profile, and under the latter out and users, each made before the level below
// it. False means that status already holds the failure and the caller only has to return. The
// root's own parent must exist.
bool CfgParams::LoadFolders() {
  std::string root;
  uint32_t rc = cf->GetString("Init", "root_dir", root);
  if (ZV_FAILED(rc)) {
    status = static_cast<int32_t>(rc);
    return false;
  }
  root = beside_main_file(root, confpath);
  with_separator(root);
  if (!ensure_folder(root)) {
    jlvl(1, "Failed to create: %s", root.c_str());
    status = -1;
    return false;
  }
  profile_folder = root + profile;
  if (!ensure_folder(profile_folder)) {
    jlvl(1, "Failed to create: %s", profile_folder.c_str());
    status = -1;
    return false;
  }
  with_separator(profile_folder);
  jlvl(1, "Profile folder: %s", profile_folder.c_str());
  out_folder = profile_folder + "out";
  if (!ensure_folder(out_folder)) {
    jlvl(1, "Failed to create: %s", out_folder.c_str());
    status = -1;
    return false;
  }
  with_separator(out_folder);
  jlvl(1, "Folder for outbound messages: %s", out_folder.c_str());
  users_folder = profile_folder + "users";
  bool created = false;
  if (!ensure_folder(users_folder, &created)) {
    jlvl(1, "Failed to create: %s", users_folder.c_str());
    status = static_cast<int32_t>(ZE_STEP_FAILED);
    return false;
  }
  // The time is recorded only when this run made the folder; for a folder found in place the field
  // keeps its value.
  if (created) users_folder_created = static_cast<int64_t>(std::time(nullptr));
  with_separator(users_folder);
  // The store gets the path with its trailing slash, so this has to follow with_separator.
  set_store_root(users_folder);
  jlvl(1, "Folder for users: %s", users_folder.c_str());
  return true;
}

// Nothing here can fail the load: unreadable values become defaults, and the sizes, counts and
// ages with a bound are forced into range.
void CfgParams::LoadLimits() {
  timeout = optional_ulong(*cf, "Init", "timeout", kDefaultTimeout, nullptr);
  jlvl(1, "timeout: %u sec", timeout);
  uint32_t limit_mb = optional_ulong(*cf, "Init", "msg_size_limit", kDefaultSizeLimitMb,
                                     "%s. Using default message size limit.");
  jlvl(1, "msg size limit: %u Mb", limit_mb);
  // The cap keeps the shift below within 32 bits: 4095 << 20 is 4293918720, while 4096 << 20 would
  // wrap to 0. The line logged above shows the configured value, before the cap.
  if (limit_mb > kMaxSizeLimitMb) limit_mb = kMaxSizeLimitMb;
  msg_size_limit = limit_mb << 20;
  sync_batch = optional_ulong(*cf, "Init", "sync_batch", kDefaultSyncBatch, nullptr);
  // A batch has to hold at least one message, so 0 becomes 1; at the other end 5000 becomes 1000.
  if (sync_batch == 0) sync_batch = 1;
  if (sync_batch > kMaxSyncBatch) sync_batch = kMaxSyncBatch;
  uint32_t batch_mb = optional_ulong(*cf, "Init", "sync_batch_mb", kDefaultSyncBatchMb, nullptr);
  if (batch_mb > kMaxSizeLimitMb) batch_mb = kMaxSizeLimitMb;
  sync_batch_bytes = batch_mb << 20;
  jlvl(1, "sync batch: %u messages, %u Mb", sync_batch, batch_mb);
  // The default is 0, and a larger setting is cut to 16.
  submit_threads =
      std::min(optional_ulong(*cf, "Init", "submit_threads", 0, nullptr), kMaxSubmitThreads);
  view_cache_mb = std::min(optional_ulong(*cf, "Init", "view_cache_mb", kDefaultViewCacheMb, nullptr),
                           kMaxCacheMb);
  text_cache_mb = std::min(optional_ulong(*cf, "Init", "text_cache_mb", kDefaultTextCacheMb, nullptr),
                           kMaxCacheMb);
  jlvl(1, "read caches: views %u Mb, texts %u Mb", view_cache_mb, text_cache_mb);
  // Here the bound is a lower one: a setting of 10 seconds is raised to 60, so that a side file
  // still being written is not taken for a leftover.
  queue_cut_age = std::max(
      optional_ulong(*cf, "Init", "queue_cut_age", kDefaultQueueCutAge, nullptr), kMinQueueCutAge);
  jlvl(1, "queued side files not whole are removed after %u sec", queue_cut_age);
  imap_port = optional_ulong(*cf, "Init", "imap_port", kDefaultImapPort,
                             "%s. Listening on standard IMAP port.");
  jlvl(1, "imap port: %u", imap_port);
  smtp_port = optional_ulong(*cf, "Init", "smtp_port", kDefaultSmtpPort,
                             "%s. Listening on standard SMTP port.");
  jlvl(1, "smtp port: %u", smtp_port);
  if (ZV_FAILED(cf->GetString("Init", "subject_prefix", subject_prefix))) {
    subject_prefix.clear();
    ZMSTACK_Clear(3);
  }
  jlvl(1, "Subject prefix: %s", subject_prefix.c_str());
}

// The second stage. It relies on profile_type from the main file, and the host name is read before
// that type is tested, so it is set for every profile type.
void CfgParams::ReloadParams(const std::string &profile_file_path) {
  func_trace_ret trace("ReloadParams(conffile)", 1, &status);
  profile_file = profile_file_path;
  conf_file pf(profile_file.c_str());
  status = pf.status;
  if (status < 0) return;

  if (::gethostname(hostname, sizeof hostname - 1) != 0) {
    const unsigned long error = zv::hresult_from_errno(errno);
    jlvl(1, "gethostname error: 0x%lX", error);
    status = static_cast<int32_t>(ZE_STEP_FAILED);
    return;
  }
  // gethostname need not terminate a name it had to cut, so the last byte, kept free by the
  // shorter length above, is set here. The name is then cut at its first dot: mail.example.org
  // becomes mail.
  hostname[sizeof hostname - 1] = '\0';
  if (char *dot = std::strchr(hostname, '.')) *dot = '\0';
  jlvl(1, "Host name: %s", hostname);
  if (profile_type != "SMTP") {
    status = 0;
    return;
  }

  uint32_t num = 0;
  // The count is required, though it may be 0. The sections are numbered from zero, so num = 2
  // reads user0 and user1, and the first user that fails ends the load with its code.
  uint32_t rc = pf.GetULONG("Users", "num", &num);
  if (ZV_FAILED(rc)) {
    jlvl(1, "Can't get users number");
    status = static_cast<int32_t>(rc);
    return;
  }
  for (uint32_t n = 0; n < num; ++n) {
    UserParams user;
    rc = LoadUser(pf, n, user);
    if (ZV_FAILED(rc)) {
      status = static_cast<int32_t>(rc);
      return;
    }
    users.push_back(user);
  }
  status = 0;
}

// Reads one user section. The order of the keys matters, since some values are defaults for later
// ones: conntype decides the port, server stands in for outserver, and email for username.
uint32_t CfgParams::LoadUser(conf_file &pf, uint32_t n, UserParams &user) {
  const std::string section = "user" + std::to_string(n);
  const char *s = section.c_str();
  const long ln = static_cast<long>(n);
  // Reads a key the user cannot do without. On failure the read's own errors stay on the stack and
  // a further entry names the key; the code is returned for the caller to pass on.
  auto required = [&](const char *key, std::string &out, const char *what) -> uint32_t {
    uint32_t rc = pf.GetString(s, key, out);
    if (ZV_FAILED(rc)) {
      jlvl(1, "Couldn't get %s for user%ld", what, ln);
      ZMSTACK_Write(1, ZE_STEP_FAILED, rc, (std::string("cf.GetString(") + key + ")").c_str(),
                    "ReloadParams(conffile)");
    }
    return rc;
  };
  uint32_t rc = required("conntype", user.conntype, "connection type");
  if (ZV_FAILED(rc)) return rc;
  jlvl(1, "Connection type for user%ld: %s", ln, user.conntype.c_str());
  if (ZV_FAILED(rc = required("server", user.server, "mail server"))) return rc;
  jlvl(1, "mail server for user%ld: %s", ln, user.server.c_str());
  if (ZV_FAILED(pf.GetString(s, "outserver", user.outserver))) {
    user.outserver = user.server;
    ZMSTACK_Clear(3);
  }
  jlvl(1, "SMTP server for user%ld: %s", ln, user.outserver.c_str());
  // The comparison is exact, so only "POP3" gives 110; any other type, including "pop3", gives
  // 143.
  const uint32_t def_port = user.conntype == "POP3" ? 110 : 143;
  user.port = static_cast<int32_t>(optional_ulong(pf, s, "port", def_port,
                                                  "%s. Listening on standard %s port.",
                                                  user.conntype.c_str()));
  jlvl(1, "%s port: %d", user.conntype.c_str(), user.port);
  user.outport = static_cast<int32_t>(optional_ulong(pf, s, "outport", 25, nullptr));
  jlvl(1, "SMTP port for user%ld: %d", ln, user.outport);
  if (ZV_FAILED(rc = required("email", user.email, "email"))) return rc;
  jlvl(1, "user%ld email: %s", ln, user.email.c_str());
  if (ZV_FAILED(pf.GetString(s, "username", user.username))) {
    // Logged before the stacks are cleared, because user_text takes the reason from them.
    jlvl(1, "%s. Using email as login.", user_text().c_str());
    user.username = user.email;
    ZMSTACK_Clear(3);
  }
  jlvl(1, "login name: %s", user.username.c_str());
  // The stored form goes only to the conversion; unlike the other settings of the user, neither it
  // nor the result is logged.
  std::string stored;
  if (ZV_FAILED(rc = required("password", stored, "password"))) return rc;
  gw::PasswordFromStoredText(stored, user.password);
  // For this and the two settings below, -1 stands for automatic selection, so a missing key
  // leaves the choice to the connection code.
  user.usetlsin = optional_int(pf, s, "usetlsin", -1, "%s. Inbound TLS use is autoselect.");
  jlvl(1, "Inbound use tls: %d", user.usetlsin.load());
  user.usetlsout = optional_int(pf, s, "usetlsout", -1, "%s. Outbound TLS use is autoselect.");
  jlvl(1, "Outbound use tls: %d", user.usetlsout.load());
  user.auth = optional_int(pf, s, "auth", -1, "%s. auth type is autoselect.");
  jlvl(1, "auth type: %d", user.auth);
  return 0;
}
