// The IMAP command parser (no I/O; see imap_parser.h).
#include "servers/imap/imap_parser.h"

namespace {

using status = imap_parse_status;

constexpr uint64_t kSaturated = 100000000000000000ull;  // 10^17: n * 10 + 9 still fits

// Makes one pass from the first byte of the buffer and keeps nothing between calls: after
// kNeedMore or kNeedLiteral the command is read again from its start, with the same literal
// numbering. The read_ methods move pos_ past what they took and fill out_; when one returns
// false, run() hands on result_.
class line_parser {
 public:
  line_parser(std::string_view buf, const imap_parse_limits &limits, imap_command &out)
      : buf_(buf), limits_(limits), out_(out) {}

  imap_parse_result run();

 private:
  bool at_end() const { return pos_ >= buf_.size(); }
  // Ends with kError; when the line end is in the buffer everything up to it is consumed.
  imap_parse_result error(const std::string &text);
  imap_parse_result need_more(size_t need = 0);
  bool count_line_byte();
  // Each returns true when the item is complete; false leaves a result in result_.
  bool read_tag();
  bool read_command();
  bool read_quoted();
  bool read_literal();
  bool read_atom();

  std::string_view buf_;
  const imap_parse_limits &limits_;
  imap_command &out_;
  size_t pos_ = 0;
  size_t line_bytes_ = 0;
  size_t literals_ = 0;
  size_t args_start_ = 0;
  imap_parse_result result_;
};

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

imap_parse_result line_parser::error(const std::string &text) {
  imap_parse_result r;
  r.status = status::kError;
  r.tag = out_.tag;
  r.error = text;
  // The search starts at pos_, so an LF inside a literal already read is not taken for the end of
  // the line.
  const size_t lf = buf_.find('\n', pos_);
  if (lf == std::string_view::npos) {
    r.consumed = buf_.size();
    r.skip_line = true;
  } else {
    r.consumed = lf + 1;
  }
  return r;
}

imap_parse_result line_parser::need_more(size_t need) {
  imap_parse_result r;
  r.status = status::kNeedMore;
  // With no size known it asks for one byte more than the buffer holds, so waiting for need always
  // brings progress.
  r.need = need ? need : buf_.size() + 1;
  return r;
}

// Counts one byte of the line outside literals against the line limit.
bool line_parser::count_line_byte() {
  // Has to run before pos_ moves past the byte, which is read here and from which error() looks
  // for the LF.
  if (++line_bytes_ > limits_.max_line) {
    result_ = error("Command line too long");
    return false;
  }
  if (buf_[pos_] == '\0') {
    result_ = error("NUL byte in command");
    return false;
  }
  return true;
}

bool line_parser::read_tag() {
  while (!at_end() && buf_[pos_] != ' ' && !is_line_end(buf_[pos_])) {
    const char c = buf_[pos_];
    if (!count_line_byte()) return false;
    if (c == '"' || c == '{' || c == '(' || c == ')' || c == '*' || c == '%' ||
        static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      // Cleared first because error() copies the tag into the result, and this reply must be
      // untagged.
      out_.tag.clear();
      result_ = error("Syntax error");
      return false;
    }
    out_.tag += c;
    ++pos_;
  }
  if (at_end()) {
    result_ = need_more();
    return false;
  }
  if (buf_[pos_] != ' ' || out_.tag.empty()) {
    out_.tag.clear();
    result_ = error("Syntax error");
    return false;
  }
  ++pos_;
  return true;
}

// Leaves pos_ on the blank or line end, where run() goes on. A second blank after the tag gives an
// empty word and so an error.
bool line_parser::read_command() {
  while (!at_end() && buf_[pos_] != ' ' && !is_line_end(buf_[pos_])) {
    if (!count_line_byte()) return false;
    out_.command += buf_[pos_++];
  }
  if (at_end()) {
    result_ = need_more();
    return false;
  }
  if (out_.command.empty()) {
    result_ = error("Syntax error");
    return false;
  }
  return true;
}

bool line_parser::read_quoted() {
  ++pos_;  // the opening quote
  std::string text;
  for (;;) {
    if (at_end()) {
      result_ = need_more();
      return false;
    }
    if (!count_line_byte()) return false;
    const char c = buf_[pos_];
    if (is_line_end(c)) {
      result_ = error("Unterminated quoted string");
      return false;
    }
    ++pos_;
    if (c == '"') break;
    if (c == '\\') {
      if (at_end()) {
        result_ = need_more();
        return false;
      }
      const char e = buf_[pos_];
      if (e != '"' && e != '\\') {
        result_ = error("Invalid escape in quoted string");
        return false;
      }
      if (!count_line_byte()) return false;
      ++pos_;
      text += e;
      continue;
    }
    text += c;
  }
  // The text "b") gives the quoted argument b, and the bracket is then read as an atom of its own.
  // At the end of the buffer the argument is taken and run() asks for more.
  if (!at_end() && buf_[pos_] != ' ' && buf_[pos_] != ')' && !is_line_end(buf_[pos_])) {
    result_ = error("Arguments are invalid");
    return false;
  }
  out_.argv.push_back({imap_arg::kQuoted, std::move(text)});
  return true;
}

bool line_parser::read_literal() {
  ++pos_;  // "{"
  const uint64_t limit =
      imap_word_equal(out_.command, "APPEND") ? limits_.max_append_literal : limits_.max_literal;
  uint64_t n = 0;
  size_t digits = 0;
  while (!at_end() && buf_[pos_] >= '0' && buf_[pos_] <= '9') {
    if (!count_line_byte()) return false;
    // Counts past any limit stay at kSaturated: the count can never overflow.
    n = n > kSaturated ? n : n * 10 + static_cast<uint64_t>(buf_[pos_] - '0');
    ++pos_;
    ++digits;
  }
  const bool synchronising = at_end() || buf_[pos_] != '+';
  if (!synchronising) ++pos_;
  if (at_end()) {
    result_ = need_more();
    return false;
  }
  if (digits == 0 || buf_[pos_] != '}') {
    result_ = error("Invalid literal");
    return false;
  }
  ++pos_;
  if (!at_end() && buf_[pos_] == '\r') ++pos_;
  if (at_end()) {
    result_ = need_more();
    return false;
  }
  if (buf_[pos_] != '\n') {
    result_ = error("Invalid literal");
    return false;
  }
  ++pos_;
  // {n+} is not offered, and a literal over the limit is refused. A client that waits for
  // the continuation sends nothing more; the bytes of a {n+} literal come anyway and are
  // never to be read as commands.
  if (n > limit || !synchronising) {
    result_ = error(n > limit ? "Literal too large" : "Invalid literal");
    // error() looked for the next LF, which may lie in the literal's own data, so its values are
    // replaced. With a limit of 8192, {9000} leaves nothing to drop, as the client is still
    // waiting, while {9000+} leaves 9000 bytes and then the rest of the line.
    result_.consumed = pos_;
    result_.skip_line = !synchronising;
    result_.skip_literal = synchronising ? 0 : n;
    result_.close = !synchronising && n > limits_.max_skipped_literal;
    return false;
  }
  const size_t size = static_cast<size_t>(n);
  // The literal counts as complete only with a byte after it: a client that waits for the
  // continuation request has sent nothing after "{0}" yet.
  if (buf_.size() - pos_ <= size) {
    result_ = imap_parse_result();
    result_.status = status::kNeedLiteral;
    result_.literal_index = literals_;
    // After "a LOGIN {3}" and CR LF pos_ is 13, so need is 18: three bytes of data and a closing
    // CR LF. With 17 bytes in the buffer the literal would already be taken.
    result_.need = pos_ + size + 2;
    result_.tag = out_.tag;
    return false;
  }
  out_.argv.push_back({imap_arg::kLiteral, std::string(buf_.substr(pos_, size))});
  pos_ += size;
  ++literals_;
  return true;
}

// Parentheses are ordinary characters here: (FLAGS UID) gives the atoms "(FLAGS" and "UID)", while
// BODY[HEADER.FIELDS (FROM TO)] stays one atom. A line end stops the atom even when a bracket is
// open.
bool line_parser::read_atom() {
  std::string text;
  int brackets = 0;
  while (!at_end()) {
    const char c = buf_[pos_];
    if (is_line_end(c) || (c == ' ' && brackets == 0)) break;
    if (!count_line_byte()) return false;
    if (c == '[') ++brackets;
    if (c == ']' && brackets > 0) --brackets;
    text += c;
    ++pos_;
  }
  if (at_end()) {
    result_ = need_more();
    return false;
  }
  out_.argv.push_back({imap_arg::kAtom, std::move(text)});
  return true;
}

imap_parse_result line_parser::run() {
  out_ = imap_command();
  if (!read_tag() || !read_command()) return result_;
  args_start_ = pos_;
  for (;;) {
    while (!at_end() && buf_[pos_] == ' ') {
      if (!count_line_byte()) return result_;
      ++pos_;
    }
    if (at_end()) return need_more();
    const char c = buf_[pos_];
    if (c == '\r' || c == '\n') {
      // end stays on the CR or LF while pos_ moves past the line end, so args holds neither. A
      // lone LF ends a command too, but a CR must have an LF after it.
      size_t end = pos_;
      if (c == '\r') {
        if (pos_ + 1 >= buf_.size()) return need_more();
        if (buf_[pos_ + 1] != '\n') return error("Syntax error");
        ++pos_;
      }
      ++pos_;
      std::string_view raw = buf_.substr(args_start_, end - args_start_);
      while (!raw.empty() && raw.front() == ' ') raw.remove_prefix(1);
      out_.args.assign(raw);
      imap_parse_result r;
      r.status = status::kComplete;
      r.consumed = pos_;
      r.tag = out_.tag;
      return r;
    }
    // Tested after the line end, so a command with exactly max_args arguments still passes.
    if (out_.argv.size() >= limits_.max_args) return error("Too many arguments");
    bool ok = c == '"' ? read_quoted() : c == '{' ? read_literal() : read_atom();
    if (!ok) return result_;
  }
}

}  // namespace

imap_parse_result parse_command(std::string_view buffer, const imap_parse_limits &limits,
                                imap_command &out) {
  line_parser parser(buffer, limits, out);
  return parser.run();
}

// Folds a to z by subtracting 32, whatever the locale; other bytes must be equal as they are.
bool imap_word_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

namespace {

constexpr size_t kTailKept = 32;  // "{" + digits + "+}" CRLF of a literal at the line's end

// The count of a {n+} literal that ends the line (its CR LF already cut off); false when the
// line does not end in one.
bool trailing_nonsync_literal(std::string_view line, uint64_t &n) {
  // The shortest marker is "{0+}", four bytes. The size test also keeps the start given to substr
  // from wrapping below zero.
  if (line.size() < 4 || line.substr(line.size() - 2) != "+}") return false;
  line.remove_suffix(2);
  const size_t open = line.rfind('{');
  if (open == std::string_view::npos || open + 1 == line.size()) return false;
  n = 0;
  for (const char c : line.substr(open + 1)) {
    if (c < '0' || c > '9') return false;
    n = n > kSaturated ? n : n * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

// close is not carried over and has to be read from the parse result.
imap_refused imap_refusal(const imap_parse_result &r) {
  imap_refused state;
  state.literal = r.skip_literal;
  state.line = r.skip_line;
  return state;
}

// Expects the consumed bytes to be gone from pending, and drops the literal before the line. With
// literal 5, line set and pending "hello {3+}" CR LF "abc" CR LF "b NOOP" CR LF, it drops "hello",
// finds the marker at the line's end, drops "abc" and the empty rest of that line, and leaves "b
// NOOP" with its CR LF.
imap_drop_status imap_drop_refused(std::string &pending, imap_refused &state,
                                   const imap_parse_limits &limits) {
  while (state.active()) {
    if (state.literal != 0) {
      const size_t n =
          static_cast<size_t>(state.literal < pending.size() ? state.literal : pending.size());
      pending.erase(0, n);
      state.literal -= n;
      if (state.literal != 0) return imap_drop_status::kNeedMore;
      state.tail.clear();
      continue;
    }
    const size_t lf = pending.find('\n');
    state.tail.append(pending, 0, lf == std::string::npos ? pending.size() : lf);
    // The tail lives in state, so a marker split between two reads is still recognised, and
    // trimming it keeps it from growing with the line.
    if (state.tail.size() > kTailKept) state.tail.erase(0, state.tail.size() - kTailKept);
    if (lf == std::string::npos) {
      pending.clear();
      return imap_drop_status::kNeedMore;
    }
    pending.erase(0, lf + 1);
    state.line = false;
    std::string_view line = state.tail;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    uint64_t n = 0;
    if (trailing_nonsync_literal(line, n)) {
      if (n > limits.max_skipped_literal) return imap_drop_status::kClose;
      state.literal = n;
      // The command goes on after the literal, so its next line end has to be found as well; with
      // {0+} that search starts at once.
      state.line = true;
    }
    state.tail.clear();
  }
  return imap_drop_status::kDone;
}
