#include "startup.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cfg_params.h"
#include "conf_file.h"
#include "console.h"
#include "crash_dump.h"
#include "crypto/cryptoctx_final.h"
#include "fs/spare_files.h"
#include "gateway_texts.h"
#include "jlog/jlog.h"
#include "process_globals.h"
#include "session.h"
#include "startup_hooks.h"
#include "store/imap_store.h"
#include "unwritten_log.h"
#include "worker_threads.h"
#include "zcom.h"

namespace gw {
namespace {

using namespace std::chrono_literals;

constexpr char kConfigRelative[] = "config/tmrdrq.cfg";
constexpr char kConfigName[] = "tmrdrq.cfg";
constexpr unsigned kErrorBox = ZCOM_MB_ICONERROR | ZCOM_MB_SETFOREGROUND;

void init_failed(const char *step, uint32_t code) {
  ZMSTACK_Write(3, ZE_FREE_TEXT, texts::kInitFailed);
  ZMSTACK_Write(1, ZE_STEP_FAILED, code, step, "dothejob");
}

// The program's own path: the kernel's link when it can be read, else argument 0.
std::string program_path(const char *argv0) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

// g_confpath from TMRDRQ_CONF or beside the program; false when the path does not fit.
bool find_config_path(const char *argv0) {
  char env[kMaxPath] = {};
  const uint32_t rc = ZCONF_getenv("TMRDRQ_CONF", env, sizeof env);
  ZMSTACK_Clear(2);
  if (ZV_SUCCEEDED(rc) && env[0] != '\0') {
    std::string path = env;
    if (path.back() != '/') path += '/';
    path += kConfigName;
    if (path.size() + 1 > kMaxPath) return false;
    std::memcpy(g_confpath, path.c_str(), path.size() + 1);
    return true;
  }
  // A value too long for the buffer is refused like a program path that is too long.
  if (rc == ZE_BUFFER_TOO_SMALL) return false;
  const std::string exe = program_path(argv0);
  if (exe.size() + sizeof kConfigRelative > kMaxPath) return false;
  if (exe_folder(exe.c_str(), g_confpath, kMaxPath) != 0) return false;
  std::strcat(g_confpath, kConfigRelative);
  return true;
}

void show_remaining_errors() {
  char *text = nullptr;
  ZMSTACK_Out(3, &text);
  if (text != nullptr) {
    jlvl(1, "%s", text);
    ZCOM_MessageBox(nullptr, text, texts::kCaption, kErrorBox);
    ZMEM_free(text);
  }
}

// Runs the session's start-up steps and the console; the session is made and destroyed by
// the caller.
uint32_t run_session(CSession &session, const SessionStartup &startup) {
  const std::string prefix = startup.step_prefix + ".";
  uint32_t rc = 0;
  if (startup.first_step) {
    ConsolePrint(startup.first_text.c_str());
    rc = startup.first_step(session);
    if (ZV_FAILED(rc)) {
      init_failed((prefix + startup.first_name).c_str(), rc);
      return rc;
    }
    ConsolePrint("Done\n");
  }
  ConsolePrint("Syncronizing folders ... ");
  rc = session.SyncFolders();
  if (ZV_FAILED(rc)) {
    init_failed((prefix + "SyncFolders").c_str(), rc);
    return rc;
  }
  ConsolePrint("Done\nPreparing user accounts ... ");
  rc = session.PrepareUsers();
  if (ZV_FAILED(rc)) {
    init_failed((prefix + "PrepareUsers").c_str(), rc);
    return rc;
  }
  ConsolePrint("Done\nStarting threads ...\n");
  return run_console();
}

uint32_t start_listener(SOCKET &listener, uint32_t port, ZSOCK_ConnectionProc proc) {
  if (proc == nullptr) return ZE_STEP_FAILED;
  return ZSOCK_StartServer(&listener, static_cast<uint16_t>(port), 1, "127.0.0.1", proc);
}

void start_everything(std::thread &fetch, std::thread &submit, std::thread &showres) {
  if (ZV_FAILED(DRQ_StartFetch(fetch))) ZSOCK_SetStop();
  if (!ZSOCK_GetStop() && ZV_FAILED(DRQ_StartSubmit(submit))) ZSOCK_SetStop();
  if (!ZSOCK_GetStop() && ZV_FAILED(DRQ_StartShowRes(showres))) ZSOCK_SetStop();
  if (!ZSOCK_GetStop() && start_listener(g_imap_listen, g_pCfg->imap_port, LocalImapProc()) != 0)
    ZSOCK_SetStop();
  // The queue's spares, and what a kill left as spares, are taken over before the local SMTP
  // server takes a message: a kill between a queued file's rename to a spare name and its cut
  // leaves its text there, which is cut now instead of at the first connection.
  zv::keep_spares(g_pCfg->out_folder, g_pCfg->spare_workshop());
  ZCONF_KeepSpares(g_pCfg->out_folder.c_str(), g_pCfg->spare_workshop().c_str());
  if (!ZSOCK_GetStop() && start_listener(g_smtp_listen, g_pCfg->smtp_port, LocalSmtpProc()) != 0)
    ZSOCK_SetStop();
}

void console_loop() {
  ConsoleRawMode();
  while (!ZSOCK_GetStop()) {
    if (ConsoleReadKey() == 27) break;
    for (int i = 0; i < 10 && !ZSOCK_GetStop(); ++i) std::this_thread::sleep_for(100ms);
  }
  ConsoleRestore();
}

void wait_until_zero(const std::atomic<int32_t> &counter) {
  while (counter.load() != 0) std::this_thread::sleep_for(1000ms);
}

void shutdown(std::thread &fetch, std::thread &submit, std::thread &showres) {
  ZSOCK_SetStop();
  if (g_smtp_listen != INVALID_SOCKET) ZSOCK_StopServer(&g_smtp_listen);
  if (g_imap_listen != INVALID_SOCKET) ZSOCK_StopServer(&g_imap_listen);
  ConsolePrint("Waiting for GUI thread to finish ... ");
  if (showres.joinable()) showres.join();
  ConsolePrint("Done\nWaiting for submit thread to finish ... ");
  if (submit.joinable()) submit.join();
  ConsolePrint("Done\nWaiting for fetch thread to finish ... ");
  if (fetch.joinable()) fetch.join();
  ConsolePrint("Done\nWaiting for imap server shutdown ... ");
  wait_until_zero(g_imap_sessions);
  ConsolePrint("Done\nWaiting for smtp server shutdown ... ");
  wait_until_zero(g_smtp_sessions);
  // Save threads of appended messages use the session too.
  wait_until_zero(g_session_users);
  ConsolePrint("Bye!\n");
}

}  // namespace

int exe_folder(const char *path, char *out, size_t size) {
  if (std::strlen(path) + 1 > size) return -1;
  const char *slash = std::strrchr(path, '/');
  const std::string folder = slash ? std::string(path, static_cast<size_t>(slash - path) + 1)
                                   : std::string("./");
  if (folder.size() + 1 > size) return -1;
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return 0;
}

uint32_t run_console() {
  std::thread fetch, submit, showres;
  start_everything(fetch, submit, showres);
  uint32_t rc = 0;
  if (ZSOCK_GetStop()) {
    ZCOM_MessageBox(nullptr, texts::kInitFailed, texts::kCaption, kErrorBox);
    ZMSTACK_Write(1, ZI_INFO_TEXT, texts::kInitFailed);
    rc = ZE_STEP_FAILED;
  } else {
    ZCOM_MessageBox(nullptr, texts::kStarted, texts::kCaption, ZCOM_MB_SETFOREGROUND);
    ZMSTACK_Write(1, ZI_INFO_TEXT, texts::kStarted);
    ZMSTACK_Out(1, nullptr);
    ConsolePrint(texts::kPressEsc);
    console_loop();
  }
  shutdown(fetch, submit, showres);
  return rc;
}

uint32_t dothejob() {
  // POSIX sockets need no library start-up.
  auto cfg = std::make_unique<CfgParams>();
  if (cfg->status < 0) {
    init_failed("CfgParams C-tor", static_cast<uint32_t>(cfg->status));
    return static_cast<uint32_t>(cfg->status);
  }
  g_pCfg = cfg.get();
  jlvl(1, "Jlog check");
  ZCONF_PutParam(nullptr, g_confpath, cfg->cf->parsed(), 0);

  uint32_t rc = 0;
  SessionFactory factory = FindSessionType(cfg->profile_type);
  if (!factory) {
    ZMSTACK_Write(3, ZE_FREE_TEXT, texts::kInitFailed);
    ZMSTACK_Write(1, ZE_FREE_TEXT, texts::kUnknownProfileType);
    rc = ZE_FREE_TEXT;
  } else {
    const SessionStartup startup = FindSessionStartup(cfg->profile_type);
    // The guard (MAPI initialised) outlives the session: made before it, destroyed after it.
    std::shared_ptr<void> guard = startup.before ? startup.before() : nullptr;
    if (startup.before && !guard) {
      rc = ZE_STEP_FAILED;
    } else {
      std::unique_ptr<CSession> session(factory(cfg.get()));
      if (session == nullptr || session->status < 0) {
        rc = session ? static_cast<uint32_t>(session->status) : ZE_E_OUTOFMEMORY;
      } else {
        g_pSess = session.get();
        rc = run_session(*session, startup);
      }
      session.reset();
      g_pSess = nullptr;
    }
    guard.reset();
  }
  // Servers, worker threads and the session have ended: nothing uses the mailbox registry now.
  clear_glelist();
  ZCONF_PutParam(nullptr, nullptr, nullptr, 0);
  g_pCfg = nullptr;
  return rc;
}

int tmrdrq_main(int argc, char **argv) {
  InstallFatalSignalDumps();
  InstallStopSignals();
  int exit_code = 0;
  RunGuarded("main", [&] {
    ZMSTACK_Clear(3);
    if (!find_config_path(argc > 0 ? argv[0] : nullptr)) {
      ZCOM_MessageBox(nullptr, texts::kPathTooLong, texts::kCaption, kErrorBox);
      exit_code = 1;
      return;
    }
    ZLOG_DeleteOldLogs(g_confpath);
    if (ZV_FAILED(ZLOG_GetLogParamEx(g_confpath, "tmrdrq"))) {
      ZCOM_MessageBox(nullptr, texts::kLogInitFailed, texts::kCaption, kErrorBox);
      exit_code = 1;
      return;
    }
    KeepUnwrittenLogEntries();
    if (ZV_FAILED(dothejob())) exit_code = 1;
    // Every thread that used a crypto context has ended; close them while this thread's
    // error stacks still exist.
    FinalCryptoContexts();
    show_remaining_errors();
  });
  return exit_code;
}

}  // namespace gw
