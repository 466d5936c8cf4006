// The gateway's loaded configuration (`CfgParams`) and one mail account of profile type
// "SMTP" (`UserParams`). Texts are windows-1251 path and value text as read from the files.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "core/shared_mode.h"

class conf_file;

// One server folder of an IMAP account: the local name (special folders mapped), the server
// name in windows-1251 with "/" separators, and the local folder path.
struct smtpfolder {
  int32_t status = 0;
  std::string name;
  std::string alias;
  std::string localpath;
  // The server's own name as LIST gave it (modified UTF-7, the server's separator): SELECT
  // and APPEND send it, so a server whose separator is not "/" finds its folder.
  std::string srvname;
};

// One [user<n>] account of the profile file. A new record has empty texts, both ports 0 and
// the three modes -1 (choose automatically).
struct UserParams {
  std::string conntype;  // "POP3" or "IMAP"
  std::string email;
  std::string username;  // login name; the e-mail address when not configured
  std::string server;    // incoming server
  std::string outserver; // outgoing server; the incoming one when not configured
  std::string password;  // held unscrambled, in memory only; never traced
  int32_t port = 0;      // incoming port
  int32_t outport = 0;   // outgoing port
  // 0 none, 1 STARTTLS/STLS, 2 implicit TLS, -1 automatic. The fetch and the submit thread
  // store the mode that worked, so later connections of the run use it: shared, atomic.
  shared_mode usetlsin = -1;
  shared_mode usetlsout = -1;
  int32_t auth = -1;     // 0 none, 1 LOGIN, 2 PLAIN, other automatic
  std::list<smtpfolder> folders;  // filled by the IMAP folder mirror
  bool folders_mirrored = false;  // the mirror ran to its end (the table may still be empty)
};

// The loaded main configuration file and, for profile type "SMTP", the accounts of the
// profile file. One object lives from start-up to shutdown; its values do not change after
// loading, except the accounts' connection modes (shared_mode) and the IMAP folder tables
// (built by the fetch thread). A negative status after construction means the configuration
// is unusable.
class CfgParams {
 public:
  CfgParams();   // empties every field and runs ReloadParams()
  ~CfgParams();  // closes the main file
  CfgParams(const CfgParams &) = delete;
  CfgParams &operator=(const CfgParams &) = delete;

  // Loads the main file; then the profile file through ReloadParams(profile_file).
  void ReloadParams();
  // Loads the host name and, for profile type "SMTP", the accounts.
  void ReloadParams(const std::string &profile_file_path);

  uint32_t dbglvl = 0;          // [Log] dbglvl, handed to the debug log
  uint32_t dbgmaxsize = 0;      // [Log] dbgmaxsize, bytes at which the debug log is rotated
  uint32_t imap_port = 0;       // [Init] imap_port (143 when missing)
  uint32_t smtp_port = 0;       // [Init] smtp_port (25 when missing)
  std::string log_prefix;       // [Log] FileName followed by "tmrdrq"
  std::string profile_file;     // folder of the main file + profile + ".cfg"
  std::string profile;          // [Init] profile
  std::string profile_type;     // [Init] profile_type; "EX" when missing or empty
  std::string profile_folder;   // [Init] root_dir + profile + separator
  std::string out_folder;       // profile folder + "out" + separator
  std::string users_folder;     // profile folder + "users" + separator
  // Where spare files for the outbound folder and the filing folders are made before they
  // are moved in (zv::keep_spares): profile folder + "~spares", which nothing lists.
  std::string spare_workshop() const { return profile_folder + "~spares"; }
  std::string subject_prefix;   // [Init] subject_prefix
  char hostname[260] = {};      // host name up to its first "."
  uint32_t timeout = 0;         // [Init] timeout, seconds (15 when missing)
  uint32_t msg_size_limit = 0;  // [Init] msg_size_limit in bytes (20 MB when missing); 0 no limit
  uint32_t sync_batch = 50;     // [Init] sync_batch: messages downloaded and flushed together (1..1000)
  uint32_t sync_batch_bytes = 8u << 20;  // [Init] sync_batch_mb in bytes (8 MB when missing)
  uint32_t submit_threads = 0;  // [Init] submit_threads: threads protecting a submit pass's messages (1..16; 0 when missing: by the processors)
  uint32_t view_cache_mb = 64;   // [Init] view_cache_mb: bound of the IMAP message-view cache
  uint32_t text_cache_mb = 256;  // [Init] text_cache_mb: bound of the decoded-text cache
  // [Init] queue_cut_age: seconds after which a queued message whose side file is not whole
  // (cut by a crash before the message was accepted) is removed (3600 when missing; 60 at least)
  uint32_t queue_cut_age = 3600;
  int32_t status = 0;           // result of the last load
  const char *confpath = nullptr;       // the 260-byte path of the main file
  std::list<UserParams> users;          // accounts in the profile file's order
  std::unique_ptr<conf_file> cf;        // the main file, open for the object's life
  int64_t users_folder_created = 0;     // Unix time this load created the users folder, else 0

 private:
  bool LoadFolders();  // root, profile, outbound and users folders (created when missing)
  void LoadLimits();   // time-out, size limit, ports, subject prefix
  uint32_t LoadUser(conf_file &profile, uint32_t n, UserParams &user);
};

// The stored-password scrambler (shared with the configuration module).
#include "password_scrambler.h"

// The loaded configuration, read by the local servers under g_cs_cfg.
extern CfgParams *g_pCfg;
