// The text of a message as FETCH and SEARCH see it, through the two read caches.
//
// A message file version (path, inode, size, change and modification time) is opened at
// most once while its view stays cached: the view says whether the served text is the
// stored one (a plain message, served from its file) or cleartext (kept in the text cache
// as long as its bound allows, else made again). A message whose side file says it is not
// protected is served as stored without the opening pass. Nothing of the cleartext is
// written anywhere: both caches are memory only.
#include <sys/stat.h>

#include "core/open/openctx.h"
#include "core/shared/conf_file.h"
#include "fs/file_ops.h"
#include "jlog/jlog.h"
#include "servers/imap/imap_read_cache.h"
#include "servers/imap/imap_session.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace {

// Protection flags of [Message] crflags.
constexpr uint32_t kCrEncrypted = 0x1;
constexpr uint32_t kCrSigned = 0x2;
constexpr uint32_t kFileNotFound = 0x80070002u;
constexpr uint32_t kPathNotFound = 0x80070003u;

// A failed opening: both error stacks written out (stack 1 to the event log, the stack-2
// text to the debug log).
void report_open_failure(uint32_t rc) {
  store_text::push_step(rc, "InProc", "read_file");
  char *text = nullptr;
  ZMSTACK_Out(ZMSTACK_USER, &text);
  if (text) {
    jlvl(1, "%s", text);
    ZMEM_free(text);
  }
  ZMSTACK_Out(ZMSTACK_LOG, nullptr);
}

// True when the side file records that the message is neither encrypted nor signed (the
// synchroniser's header scan at download). A side file without the key says nothing.
bool side_says_unprotected(const std::string &side_file) {
  conf_file side(side_file.c_str(), conf_file::if_exists);
  uint32_t crflags = 0;
  if (ZV_FAILED(uint32_t(side.status)) ||
      ZV_FAILED(side_file::get_crflags(side, &crflags))) {
    ZMSTACK_Clear(3);
    return false;
  }
  return (crflags & (kCrEncrypted | kCrSigned)) == 0;
}

}  // namespace

served_message thread_imap_ctx::read_served(const imapmes &message, bool want_text) {
  served_message out;
  struct ::stat st;
  if (!want_text) {
    if (!zv::stat_path(message.pathname(), st)) return out;
    out.id = identity_of(message.pathname(), st);
    out.view = message_view_cache().find(out.id);
    if (out.view) return out;
  }
  auto stored = std::make_shared<std::string>();
  const uint32_t rc = zv::read_file_stat(message.pathname(), *stored, st);
  if (rc != 0) {
    // A file gone (another session expunged the message) is the caller's to tell apart.
    if (rc == kFileNotFound || rc == kPathNotFound) return served_message();
    const std::string step = "KXCOM_ReadFileEx(" + message.pathname() + ")";
    store_text::push_step(rc, step.c_str(), "read_file");
    return served_message();
  }
  out.id = identity_of(message.pathname(), st);
  out.view = message_view_cache().find(out.id);
  if (out.view && out.view->as_stored) {
    out.text = std::move(stored);
    return out;
  }
  if (out.view) {
    out.text = decoded_text_cache().find(out.id);
    if (out.text) return out;
  }
  uint32_t open_rc = 0;
  std::shared_ptr<const std::string> served = stored;
  bool as_stored = true;
  if (out.view || !side_says_unprotected(message.fname())) {
    // The record is a copy: the read pass changes nothing in the mailbox.
    imapmes record = message;
    auto decoded = std::make_shared<std::string>();
    open_rc = InProc(*stored, *decoded, &record, 0);
    if (ZV_FAILED(open_rc) && !store_text::exists(message.fname())) {
      // Another session expunged the message meanwhile (its side file went): there is
      // nothing to serve, and its stored form is not what the client is to see.
      ZMSTACK_Clear(3);
      return served_message();
    }
    if (ZV_FAILED(open_rc)) report_open_failure(open_rc);
    if (!decoded->empty()) {
      decoded_text_cache().put(out.id, decoded, decoded->size());
      served = std::move(decoded);
      as_stored = false;
    }
  }
  out.text = std::move(served);
  // A failed opening is tried again at the next read; its view is not kept.
  if (!out.view && !ZV_FAILED(open_rc) && !out.text->empty()) {
    out.view = make_message_view(*out.text, as_stored, open_rc);
    message_view_cache().put(out.id, out.view, out.view->bytes());
  }
  return out;
}

std::string thread_imap_ctx::read_file(const imapmes &message) {
  const served_message served = read_served(message, true);
  return served.text ? *served.text : std::string();
}
