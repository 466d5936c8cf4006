// The parked IMAP connection of a session (see imap_parking.h).
#include "backends/sess/imap_parking.h"

#include "jlog/jlog.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace imap_parking {

std::string key_of(const UserParams &user) {
  return user.server + "\n" + std::to_string(user.port) + "\n" + user.username + "\n" +
         std::to_string(store_text::crc32(user.password)) + "\n" +
         std::to_string(user.usetlsin.load());
}

namespace {

bool error_stacks_empty() {
  int32_t count1 = 0, count2 = 0;
  ErrorEntry *entries1 = nullptr, *entries2 = nullptr;
  ZMSTACK_Read(3, &count1, &entries1, &count2, &entries2);
  return count1 == 0 && count2 == 0;
}

}  // namespace

// The lot goes with its session, after a start that may have failed: the entries of that
// failure are still to be shown, so only a logout's own entries are dropped, and only when
// nothing was pending before it.
lot::~lot() {
  if (!cli_) return;
  const bool nothing_pending = error_stacks_empty();
  cli_->quit();
  if (nothing_pending) ZMSTACK_Clear(3);
}

void lot::park(std::unique_ptr<zvcli::IMAPCLI> cli, const std::string &key, selected_ahead ahead) {
  std::unique_ptr<zvcli::IMAPCLI> old;
  {
    std::lock_guard<std::mutex> guard(lock_);
    old = std::move(cli_);
    cli_ = std::move(cli);
    key_ = key;
    ahead_ = std::move(ahead);
    since_ = std::chrono::steady_clock::now();
  }
  if (old) {
    old->quit();
    ZMSTACK_Clear(3);
  }
}

std::unique_ptr<zvcli::IMAPCLI> lot::take(const std::string &key, selected_ahead *ahead) {
  std::unique_ptr<zvcli::IMAPCLI> cli;
  selected_ahead selected;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!cli_) return nullptr;
    fresh = std::chrono::steady_clock::now() - since_ <= kMaxParked;
    if (fresh && key_ != key) return nullptr;  // another account's: it stays for that one
    cli = std::move(cli_);
    selected = std::move(ahead_);
    ahead_ = selected_ahead();
  }
  std::vector<std::string> news;
  if (fresh && cli->connected() && cli->noop(news) == 0) {
    jlvl(8, "IMAP connection taken over from the folder mirror");
    // Anything the server tells of the selected folder since (new messages, flags, expunges)
    // makes the answer of its SELECT old.
    if (ahead && news.empty()) *ahead = std::move(selected);
    return cli;
  }
  cli->quit();
  ZMSTACK_Clear(3);
  return nullptr;
}

}  // namespace imap_parking
