// The per-connection session of the local IMAP server (`thread_imap_ctx`), what every
// command handler shares, and the handler signature.
//
// A command handler is one function per command in a file of its own:
//   int imap_xxx(thread_imap_ctx &ctx, const imap_command &cmd);
// It checks the state and its arguments first, then does the work, then sends its tagged
// reply. It returns the result of its last send: 0 or more when the command is over, a
// negative result code when the connection must end. New commands are added as one file
// and one row of the command table (imap_command_table.cpp); the loop is not touched.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "servers/imap/file_identity.h"
#include "servers/imap/imap_message_view.h"
#include "servers/imap/imap_parser.h"
#include "store/flag_journal.h"
#include "store/imap_store.h"
#include "zcom_sock.h"

// Connection states.
constexpr int32_t kImapNotAuthenticated = 0;
constexpr int32_t kImapAuthenticated = 1;
constexpr int32_t kImapSelected = 2;

// Access modes of the selection.
constexpr int32_t kImapReadOnly = 1;
constexpr int32_t kImapReadWrite = 3;

// The special folders in the order of the alias lists.
enum imap_special { kSpecialInbox, kSpecialSent, kSpecialDrafts, kSpecialDeleted, kSpecialJunk,
                    kSpecialCount };
extern const char *const kSpecialNames[kSpecialCount];

// What a connection takes from the configuration when it starts.
struct imap_settings {
  std::string users_folder;        // ends with "/"
  uint32_t timeout = 15;           // seconds per socket read or write
  uint32_t msg_size_limit = 20u << 20;
  std::string hostname;
};

// A message as the read path serves it.
struct served_message {
  std::shared_ptr<const std::string> text;   // the served text; null when not read
  std::shared_ptr<const message_view> view;  // null when the file could not be read
  file_identity id;                          // the file version both belong to
};

class thread_imap_ctx {
 public:
  thread_imap_ctx(SOCKET socket, const imap_settings &settings);
  ~thread_imap_ctx();
  thread_imap_ctx(const thread_imap_ctx &) = delete;
  thread_imap_ctx &operator=(const thread_imap_ctx &) = delete;

  // Wire -------------------------------------------------------------------------------
  // Responses are collected and go out together (untagged lines with their tagged line in
  // one write where they fit): at the end of each command, before every read from the
  // client (a continuation request included) and whenever more than kOutputFlushAt bytes
  // wait. A piece larger than that is written at once without a copy.
  static constexpr size_t kOutputFlushAt = 64 * 1024;
  // Queues (or writes) the text whole: its length, or a negative result code of a write.
  int send_response(std::string_view text);
  // The same for a piece of a literal's data sent after its "{n}" line: traced only as
  // "<message data>", never as text.
  int send_literal_data(std::string_view data);
  // Writes what is queued: 0, or a negative result code.
  int flush_output();
  // tag + " " + text + CRLF.
  int reply(const imap_command &cmd, const std::string &text);
  // The state refusal: tag + " BAD " + command word + " cannot be issued in this state".
  int bad_state(const imap_command &cmd);
  // Writes the queued responses, then reads what the socket has (at most 4096 bytes) and
  // appends it to pending: the byte count or a negative result code (ZE_SOCK_TIMEOUT after
  // the configured time without data).
  int command_read();

  // Unsolicited updates of the selected mailbox -----------------------------------------
  int update_selected(const imap_command &cmd);
  int report_expunges(const imap_command &cmd, int silent);
  int report_new_messages(const imap_command &cmd, int silent);
  int report_flag_changes(const imap_command &cmd, int silent);
  // Drops the selection (state back to authenticated).
  void unselect();

  // Messages ---------------------------------------------------------------------------
  // A message as the commands see it: the one place message files are read. want_text:
  // the served text is needed; otherwise the view alone is enough when it is cached (the
  // file is then only stat-ed). A file that cannot be read gives neither (the failure is on
  // stack 1); a failed opening serves the stored text without a view.
  served_message read_served(const imapmes &message, bool want_text);
  // The served text alone; empty when there is none.
  std::string read_file(const imapmes &message);
  // Records the new flag words of messages of the selected folder, all in one write of the
  // folder's flag journal (caller holds the folder lock): 0, or the result of the failure
  // reply that was sent; nothing is recorded then.
  int ModifyFlags(const imap_command &cmd, const std::vector<flag_journal::change> &changes);

  // Names and folders -----------------------------------------------------------------
  // Folder path of a windows-1251 mailbox name (root mapped by RootToSpecial), or empty when
  // the name has no folder path (a "." or ".." component, ":", NUL or control bytes).
  std::string folder_path(const std::string &name) const;
  int mailbox_exists(const std::string &name) const;
  int mailbox_selectable(const std::string &name) const;
  // 1 when a subfolder of the mailbox is listed by LIST: it is active, or has such a
  // subfolder itself (a deleted mailbox stays visible only while it has inferiors).
  int has_listed_inferior(const std::string &name, int depth = 0) const;
  std::list<std::string> *special_alias_list(const std::string &canonical);
  void add_alias(const std::string &name);
  void remove_alias(const std::string &name);
  int register_alias(const std::string &name);
  int move_messages(const std::string &from, const std::string &to, const imap_command &cmd);
  int copy_mailbox(const std::string &from, const std::string &to, const imap_command &cmd);
  int delete_one_mailbox(const std::string &name, const imap_command &cmd, bool quiet);
  int rename_descendants(const std::string &from, const std::string &to,
                         const imap_command &cmd, int depth = 0);
  // 0 ready, 183 already there as it should be, 1 NO sent, negative: write failed.
  int create_mailbox(const std::string &name, const imap_command &cmd, bool folder_only);
  // Finds the loaded registry entry of a folder, loading it when the entry is missing or
  // was registered empty; false when the mailbox is absent, not selectable or deleted.
  bool open_registered(const std::string &folder, gle::position &pos);
  // Reads [Subscriptions] of the user file into subscriptions, so that a change another
  // connection made is seen (the caller holds g_cs_subscriptions). false when the file
  // cannot be read; the list is then left as it was.
  bool reload_subscriptions();
  // Reloads the registry entries of a folder and its descendants from disk.
  void reload_tree(const std::string &folder, int depth = 0);

  // State ------------------------------------------------------------------------------
  SOCKET sock;
  imap_settings cfg;
  int32_t state = kImapNotAuthenticated;
  int32_t access = 0;
  std::string user_name;
  std::string user_path;  // ends with "/"
  std::unique_ptr<imapbox> selected;
  gle::position selected_pos;
  std::list<std::string> subscriptions;
  std::list<std::string> aliases[kSpecialCount];
  std::string pending;       // bytes read and not yet parsed
  size_t continuations = 0;  // continuation requests sent for the command being read
  uint32_t bad_commands = 0;
  uint32_t login_failures = 0;  // refused LOGINs of this connection

 private:
  int write_all(const char *data, size_t size);
  // Queues the text (or writes it, with what waits, when the queue would pass
  // kOutputFlushAt): its length, or a negative result code of a write.
  int queue_output(std::string_view text);
  std::string out_;  // responses not yet written
};

using imap_handler = int (*)(thread_imap_ctx &ctx, const imap_command &cmd);

struct imap_command_def {
  const char *name;     // command word, compared without regard to case
  imap_handler handler;
  const char *trace;    // the handler's name in error-stack entries
};
// The row of a command word, or null.
const imap_command_def *find_imap_command(const std::string &word);

// Shared pieces of the handlers.
// The argument at index i, or null.
const imap_arg *imap_arg_at(const imap_command &cmd, size_t i);
// A client's modified UTF-7 name converted; on failure the tagged NO with the conversion's
// text is sent and false returned with *sent set to its result.
bool imap_name_from_client(thread_imap_ctx &ctx, const imap_command &cmd,
                           const std::string &utf7, std::string &name, int *sent);
