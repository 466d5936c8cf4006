#include "mailbox_roots.h"

#include <sys/stat.h>

#include <ctime>

#include "core/cfg_params.h"
#include "core/text_case.h"
#include "find_handle.h"
#include "fs/file_ops.h"
#include "fs/path_text.h"
#include "jlog/jlog.h"
#include "zcom.h"

namespace mailbox_roots {
namespace {

// The folder, beside the users folder, that keeps mailbox roots of users that are gone:
// local mail is never deleted because a user left the configuration or the profile.
constexpr char kAsideFolder[] = "aside";

bool is_folder(const std::string &path) {
  struct stat st;
  return zv::stat_path(path, st) && S_ISDIR(st.st_mode);
}

std::string time_tag() {
  char text[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm_utc{};
  gmtime_r(&now, &tm_utc);
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm_utc);
  return text;
}

// Writes one line to the event log (through stack 1) and the debug log.
void log_event(const std::string &line) {
  jlvl(1, "%s", line.c_str());
  ZMSTACK_Write(ZMSTACK_LOG, ZI_INFO_TEXT, line.c_str());
  ZMSTACK_Out(ZMSTACK_LOG, nullptr);
}

// Moves the mailbox root <users folder><name> to <profile folder>aside/<name>.<time>.
void set_aside_root(const CfgParams &cfg, const std::string &name, const char *op) {
  const std::string aside = cfg.profile_folder + kAsideFolder;
  if (!is_folder(aside)) zv::make_dir(aside, 0700);
  const std::string from = cfg.users_folder + name;
  std::string to = aside + "/" + name + "." + time_tag();
  uint32_t rc = zv::rename_no_replace(from, to);
  for (int n = 1; rc == 0x80070050u && n < 100; ++n)
    rc = zv::rename_no_replace(from, to + "." + std::to_string(n));
  if (rc != 0) {
    jlvl(1, "Could not set aside %s: 0x%X", from.c_str(), rc);
    ZMSTACK_Write(ZMSTACK_LOG, ZE_STEP_FAILED, rc, "rename_no_replace", op);
    ZMSTACK_Out(ZMSTACK_LOG, nullptr);
    return;
  }
  log_event("Mailbox root of an account that is no longer configured set aside: " + from + " -> " +
            to);
}

}  // namespace

void set_aside_unknown(const CfgParams &cfg, const std::vector<std::string> &known,
                       const char *op) {
  std::vector<std::string> unknown;
  {
    find_handle fh(cfg.users_folder + "*@*");
    if (!fh.found()) {
      jlvl(1, "No subfolders found in %s", cfg.users_folder.c_str());
      return;
    }
    do {
      if ((fh.data.dwFileAttributes & zv::kFileAttributeDirectory) == 0) continue;
      const std::string name = fh.data.cFileName;
      bool is_known = false;
      for (const std::string &address : known)
        if (gw::equal_nocase_1251(address, name)) is_known = true;
      if (!is_known) unknown.push_back(name);
    } while (fh.next());
  }
  for (const std::string &name : unknown) set_aside_root(cfg, name, op);
}

}  // namespace mailbox_roots
