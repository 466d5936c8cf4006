// IMAPCLI: the commands. Each builds its line, sends it and reads the tagged reply.
#include <string_view>

#include "client_codes.h"
#include "imapcli.h"

namespace zvcli {
namespace {

// Turns IMAP commands into tagged lines, sends them and reads the tagged replies. Commands that
// fit on one line go through command() and finish_reply(), which can split the untagged responses
// out for the caller. login() and append_many() send their lines themselves because literals may
// interrupt them. login() also records the capabilities found in its reply, and append_many()
// reads literal_plus_ to decide whether to wait for a "+", so login comes first.
constexpr std::uint64_t kSmallReply = 16 * 1024;
constexpr std::uint64_t kListReply = 32 * 1024;
constexpr ResultCode kBadArgument = 0xE0640001u;

// Arguments go into one command line: CR, LF and NUL would end or split it.
bool line_safe(std::string_view s) {
  // The explicit length 3 is needed: without it the view would end at the NUL and leave that byte
  // unchecked.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos;
}

}  // namespace

ResultCode IMAPCLI::finish_reply(const char *name, std::uint64_t initial,
                                 std::vector<std::string> *out) {
  std::string reply;
  ResultCode rc = multiline_read(reply, initial);
  if (ZV_FAILED(rc)) {
    push_step(rc, "multiline_read", name);
    return rc;
  }
  if (out != nullptr) {
    // make_tag() still yields the tag of the command just sent. A reply that does not begin with
    // "*" fails here even after an OK, so callers passing out expect at least one untagged
    // response.
    rc = get_untagged_responses(reply, make_tag(), *out);
    if (ZV_FAILED(rc)) {
      push_step(rc, "get_untagged_responses", name);
      return rc;
    }
  }
  return 0;
}

ResultCode IMAPCLI::command(const char *name, const std::string &text, std::uint64_t initial,
                            std::vector<std::string> *out) {
  if (!line_safe(text)) {
    push_step(kBadArgument, "line", name);
    return kBadArgument;
  }
  // initial bounds the command line as well as sizing the reply. The 16 spare bytes cover the tag,
  // space and CRLF, at most 12 together; with kSmallReply a text of 16368 bytes still passes. Both
  // checks run before next_tag(), so a refused command uses up no tag.
  if (text.size() + 16 > initial) {
    push_step(kLineTooLong, "line", name);
    return kLineTooLong;
  }
  std::string line = next_tag() + " " + text + "\r\n";
  ResultCode rc = send_line(line, false, name);
  if (ZV_FAILED(rc)) return rc;
  return finish_reply(name, initial, out);
}

ResultCode IMAPCLI::starttls() { return command("starttls", "STARTTLS", kSmallReply, nullptr); }
ResultCode IMAPCLI::logout() { return command("logout", "LOGOUT", kSmallReply, nullptr); }
ResultCode IMAPCLI::close() { return command("close", "CLOSE", kListReply, nullptr); }
ResultCode IMAPCLI::noop() { return command("noop", "NOOP", kListReply, nullptr); }

ResultCode IMAPCLI::noop(std::vector<std::string> &out) {
  // Sent without command(), because finish_reply() would treat a lone tagged OK as a failure when
  // a list is wanted.
  ResultCode rc = send_line(next_tag() + " NOOP\r\n", false, "noop");
  if (ZV_FAILED(rc)) return rc;
  std::string reply;
  rc = multiline_read(reply, kListReply);
  if (ZV_FAILED(rc)) {
    push_step(rc, "multiline_read", "noop");
    return rc;
  }
  if (reply.empty() || reply[0] != '*') return 0;  // "OK" alone: nothing to tell
  rc = get_untagged_responses(reply, make_tag(), out);
  if (ZV_FAILED(rc)) push_step(rc, "get_untagged_responses", "noop");
  return rc;
}

ResultCode IMAPCLI::list(const std::string &arguments, std::vector<std::string> &out) {
  return command("list", "LIST " + arguments, kListReply, &out);
}

ResultCode IMAPCLI::select(const std::string &mailbox, std::vector<std::string> &out,
                           bool condstore) {
  std::string arg;
  // command() sends a single line and cannot pause for a "+", so a name that needs a literal is
  // refused.
  if (imap_mailbox_arg(mailbox, arg) == ImapStringForm::kLiteral) {
    push_step(kBadArgument, "mailbox", "select");
    return kBadArgument;
  }
  return command("select", "SELECT " + arg + (condstore ? " (CONDSTORE)" : ""), kListReply, &out);
}

ResultCode IMAPCLI::expunge(std::vector<std::string> &out) {
  return command("expunge", "EXPUNGE", kListReply, &out);
}

ResultCode IMAPCLI::uid(const std::string &cmd, const std::string &arguments,
                        std::uint32_t expected, std::vector<std::string> &out) {
  // kSmallReply is 64 bits wide, so the sum cannot wrap even when expected is 0xFFFFFFFF.
  return command("uid", "UID " + cmd + " " + arguments, expected + kSmallReply, &out);
}

ResultCode IMAPCLI::store(const std::string &set, const std::string &arguments,
                          std::vector<std::string> &out) {
  return command("store", "STORE " + set + " " + arguments, kListReply, &out);
}

ResultCode IMAPCLI::fetch(const std::string &set, std::vector<std::string> &items,
                          std::uint32_t expected, std::vector<std::string> &out) {
  std::string text = "FETCH " + set + " (";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ' ';
    text += items[i];
  }
  text += ')';
  // Emptied before sending, so the caller's list is gone even when the command fails. Items UID
  // and FLAGS for set 3 have by now become "FETCH 3 (UID FLAGS)".
  items.clear();
  return command("fetch", text, expected + kSmallReply, &out);
}

ResultCode IMAPCLI::send_literal(const char *name, const char *data, std::size_t size,
                                 bool secret) {
  // Any line not starting with "+" ends the attempt before a byte of data is sent. size must equal
  // the number announced in the line just sent, and the caller still has to finish the command
  // line afterwards.
  ResultCode rc = line_read('+');
  if (ZV_FAILED(rc)) {
    push_step(rc, "line_read", name);
    return rc;
  }
  trace_out(std::string_view(data, size), secret);
  rc = send_bytes(data, size);
  if (ZV_FAILED(rc)) {
    push_step(rc, "out", name);
    return kConnProblems;
  }
  return 0;
}

ResultCode IMAPCLI::login() {
  // Login and password go as atoms, quoted strings or literals, so any byte works.
  std::string user, pass;
  ImapStringForm uf = imap_quote(login_, true, user);
  ImapStringForm pf = imap_quote(password_, true, pass);
  std::string tag = next_tag();
  std::string first = tag + " LOGIN " + user;
  ResultCode rc = 0;
  if (uf == ImapStringForm::kLiteral) {
    rc = send_line(first + "\r\n", true, "login");
    if (rc == 0) rc = send_literal("login", login_.data(), login_.size(), true);
    // After a literal the command line simply continues, so the next piece must be only a space
    // and the password, without tag or LOGIN.
    first.clear();
  }
  if (rc == 0) rc = send_line(first + " " + pass + "\r\n", true, "login");
  if (rc == 0 && pf == ImapStringForm::kLiteral) {
    rc = send_literal("login", password_.data(), password_.size(), true);
    // The literal's bytes do not end the command; this CRLF does.
    if (rc == 0) rc = send_line("\r\n", false, "login");
  }
  if (ZV_FAILED(rc)) return rc;
  std::string reply;
  rc = multiline_read(reply, kSmallReply);
  if (ZV_FAILED(rc)) {
    push_step(rc, "multiline_read", "login");
    return rc;
  }
  // Only the LOGIN reply is searched. If it announces nothing the flags become false, and appends
  // then wait for the server's "+".
  literal_plus_ = imap_reply_has_capability(reply, "LITERAL+");
  multiappend_ = imap_reply_has_capability(reply, "MULTIAPPEND");
  condstore_ = imap_reply_has_capability(reply, "CONDSTORE");
  uidplus_ = imap_reply_has_capability(reply, "UIDPLUS");
  return 0;
}

ResultCode IMAPCLI::append(std::string &mailbox, const std::string &flags, const std::string &date,
                           std::uint32_t size, const char *data, std::vector<std::string> &out) {
  if (size > 0 && data == nullptr) {
    push_step(kBadArgument, "arguments", "append");
    return kBadArgument;
  }
  // A null pointer with size 0 becomes an empty message, announced as a literal of 0 bytes.
  return append_many(mailbox, {{flags, date, std::string_view(data ? data : "", size)}}, out);
}

ResultCode IMAPCLI::append_many(std::string &mailbox, const std::vector<append_item> &items,
                                std::vector<std::string> &out) {
  std::string arg;
  bool bad = items.empty() || imap_mailbox_arg(mailbox, arg) == ImapStringForm::kLiteral;
  std::uint64_t total = 0;
  // Every item is checked before anything is sent, since stopping at a later one would leave a
  // half-sent command on the connection. A quote in the date would end its quoted string early.
  for (const append_item &item : items) {
    bad = bad || !line_safe(item.flags) || !line_safe(item.date) ||
          item.date.find('"') != std::string::npos || item.data.size() > 0xFFFFFFFFu;
    total += item.data.size();
  }
  if (bad) {
    push_step(kBadArgument, "arguments", "append");
    return kBadArgument;
  }
  // Changed only once the checks have passed, so a refused call leaves the caller's name as it
  // was.
  mailbox = arg;
  std::string line = next_tag() + " APPEND " + mailbox;
  for (const append_item &item : items) {
    // Each message's arguments follow the previous literal on the same command line.
    if (!item.flags.empty()) {
      // Flags may come with or without their leading space. For "(\Seen)", no date and 5 bytes,
      // the part after the mailbox is " (\Seen) {5}", or "{5+}" with literal_plus_.
      if (item.flags[0] != ' ') line += ' ';
      line += item.flags;
    }
    line += ' ';
    if (!item.date.empty()) line += "\"" + item.date + "\" ";
    line += "{" + std::to_string(item.data.size()) + (literal_plus_ ? "+}\r\n" : "}\r\n");
    ResultCode rc = send_line(line, false, "append");
    if (ZV_FAILED(rc)) return rc;
    if (!literal_plus_) {
      rc = line_read('+');
      if (ZV_FAILED(rc)) {
        push_step(rc, "line_read", "append");
        // The server refused the literal: its tagged reply is already read; nothing more
        // comes, and nothing of the command was stored.
        return rc;
      }
    }
    // A placeholder is traced so that the message text stays out of the trace.
    trace_out("<message data>", false);
    rc = send_bytes(item.data.data(), item.data.size());
    if (ZV_FAILED(rc)) {
      push_step(rc, "out", "append");
      return kConnProblems;
    }
    // The next item's line must begin with its own arguments, not repeat the tag, APPEND and
    // mailbox.
    line.clear();
  }
  ResultCode rc = send_line("\r\n", false, "append");
  if (ZV_FAILED(rc)) return rc;
  std::string reply;
  rc = multiline_read(reply, total + kSmallReply);
  if (ZV_FAILED(rc)) {
    push_step(rc, "multiline_read", "append");
    return rc;
  }
  // The result is ignored on purpose: the server has already said OK, and a reply holding only the
  // completion line is normal here. An APPENDUID code in that line is reached through
  // last_completion().
  get_untagged_responses(reply, make_tag(), out);
  return 0;
}

}  // namespace zvcli
