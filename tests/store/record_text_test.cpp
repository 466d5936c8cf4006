// The message record's compact paths and date: every form set comes back byte for byte,
// whatever order the parts are set in, through copies and after the other parts change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/imap_store.h"
#include "store/packed_date.h"

namespace {

// One row: the three texts set on a record and expected back byte for byte, each of which may be
// empty; what only names the row in failure messages.
struct parts {
  const char *what;
  std::string side, message, date;
};

// 300 characters is more than a length held in one byte could count (255). It serves as a folder
// name, a file name and, in the last row, as a date.
const std::string kLong(300, 'n');

const std::vector<parts> &cases() {
  // Built once, at the first call, so the returned reference stays valid for the loops of all the
  // tests.
  static const std::vector<parts> all = {
      {"usual form", "/s/u/INBOX/m-1.eml.hdr", "/s/u/INBOX/m-1.eml", "04-Mar-2024 10:00:00 +0300"},
      {"message in another folder", "/s/u/INBOX/m.eml.hdr", "/s/u/Sent/m.eml",
       "17-Dec-2026 02:00:00 -0000"},
      {"other name, same folder", "/s/u/INBOX/a.eml.hdr", "/s/u/INBOX/b.eml", ""},
      {"hidden side file", "/s/u/INBOX/m.eml.hdr.hid", "/s/u/INBOX/m.eml.hdr",
       " 4-Mar-2024 10:00:00 +0300"},
      {"side file without .hdr", "/s/u/INBOX/m.eml.side", "/s/u/INBOX/m.eml", "x"},
      {"message one character short", "/s/u/INBOX/m.eml.hdr", "/s/u/INBOX/m.em", ""},
      {"folder differs in case", "/s/u/INBOX/m.eml.hdr", "/s/u/inbox/m.eml", ""},
      {"no folder", "m.eml.hdr", "m.eml", "01-Jan-1970 00:00:00 +0000"},
      {"root folder", "/m.eml.hdr", "/m.eml", "31-Dec-9999 23:59:59 -9959"},
      {"empty message path", "/s/u/INBOX/m.eml.hdr", "", ""},
      {"empty side path", "", "/s/u/INBOX/m.eml", "04-Mar-2024 10:00:00 +0300"},
      {"backslashes kept", "C:\\s\\INBOX\\m.eml.hdr", "C:\\s\\INBOX\\m.eml", ""},
      {"windows-1251 names",
       "/s/u/\xc2\xf5\xee\xe4\xff\xf9\xe8\xe5/\xef\xe8\xf1\xfc\xec\xee.eml.hdr",
       "/s/u/\xc2\xf5\xee\xe4\xff\xf9\xe8\xe5/\xef\xe8\xf1\xfc\xec\xee.eml",
       "04-Mar-2024 10:00:00 +0300"},
      {"UTF-8 names", "/s/u/\xd0\x92\xd1\x85/\xd0\xbf.eml.hdr",
       "/s/u/\xd0\x92\xd1\x85/\xd0\xbf.eml", ""},
      {"long names", "/s/" + kLong + "/" + kLong + ".eml.hdr", "/s/" + kLong + "/" + kLong + ".eml",
       "04-Mar-2024 10:00:00 +0300"},
      {"long message elsewhere", "/s/a.eml.hdr", "/t/" + kLong + ".eml", kLong},
  };
  return all;
}

// Uses EXPECT, not ASSERT, so one wrong part does not hide the others or stop the remaining rows.
void expect_parts(const imapmes &m, const parts &p, const char *how) {
  EXPECT_EQ(m.fname(), p.side) << p.what << ", " << how;
  EXPECT_EQ(m.pathname(), p.message) << p.what << ", " << how;
  EXPECT_EQ(m.InternalDate(), p.date) << p.what << ", " << how;
  // With no '/' rfind gives npos, and npos + 1 wraps to 0, so "m.eml.hdr", a backslash path or an
  // empty path is expected back whole. For "/m.eml.hdr" the slash is at 0 and the name starts at
  // 1.
  EXPECT_EQ(m.side_name(), p.side.substr(p.side.rfind('/') + 1)) << p.what << ", " << how;
}

// A record whose parts are set one by one, the side file first.
imapmes side_file_first(const parts &p) {
  imapmes m;
  m.set_fname(p.side);
  m.set_pathname(p.message);
  m.set_InternalDate(p.date);
  return m;
}

TEST(RecordText, EveryFormComesBackAsSetInAnyOrder) {
  for (const parts &p : cases()) {
    expect_parts(side_file_first(p), p, "side file first");
    // The reverse order: the message path arrives while the side path is still empty, so it cannot
    // yet be expressed relative to it, and the later set_fname must leave it intact.
    imapmes b;
    b.set_InternalDate(p.date);
    b.set_pathname(p.message);
    b.set_fname(p.side);
    expect_parts(b, p, "message path first");
    imapmes c;
    const size_t slash = p.side.rfind('/');
    // assign takes folder and name apart, so rows without a '/' are skipped. "/m.eml.hdr" gives an
    // empty folder and "m.eml.hdr", and fname() must still return the leading slash.
    if (slash != std::string::npos) {
      c.assign(p.side.substr(0, slash), p.side.substr(slash + 1), p.message, p.date);
      expect_parts(c, p, "assigned at once");
    }
  }
}

TEST(RecordText, CopiesAndMovesKeepEveryPart) {
  for (const parts &p : cases()) {
    imapmes m = side_file_first(p);
    m.uid = 7;
    imapmes copy(m);
    expect_parts(copy, p, "copied");
    imapmes assigned;
    // The target already holds a side path, so an assignment that only filled empty parts or kept
    // old text would fail here.
    assigned.set_fname("/other/z.eml.hdr");
    assigned = copy;
    expect_parts(assigned, p, "copy-assigned");
    imapmes moved(std::move(copy));
    expect_parts(moved, p, "moved");
    EXPECT_EQ(moved.uid, 7u);
    // Checked after copy has been moved from: a copy sharing its text with m would show damage
    // here.
    expect_parts(m, p, "source after copies");
    imapmes move_assigned;
    move_assigned.set_fname("/other/z.eml.hdr");
    move_assigned = std::move(moved);
    expect_parts(move_assigned, p, "move-assigned");
  }
}

// A record moved from (a list's element moved out, a vector's tail after a shift) is an empty
// record again, as strings moved from were: it can be read, copied and given new parts.
TEST(RecordText, RecordMovedFromIsEmptyAndUsable) {
  const parts empty{"empty", "", "", ""};
  for (const parts &p : cases()) {
    imapmes m;
    m.set_fname(p.side);
    m.set_pathname(p.message);
    m.set_InternalDate(p.date);
    imapmes taken(std::move(m));
    // Reading m after the move is intended: the record promises to be empty then, not merely valid
    // but unspecified.
    expect_parts(m, empty, "moved from");
    const imapmes copy(m);
    expect_parts(copy, empty, "copy of a record moved from");
    imapmes other;
    other = std::move(taken);
    expect_parts(taken, empty, "move-assigned from");
    // Refilled message path first, unlike the first filling; other is compared last, so it must
    // not change when m is reused.
    m.set_pathname(p.message);
    m.set_fname(p.side);
    m.set_InternalDate(p.date);
    expect_parts(m, p, "set again after the move");
    expect_parts(other, p, "moved twice");
  }
}

TEST(RecordText, ChangingOnePartKeepsTheOthers) {
  imapmes m;
  m.set_pathname("/s/INBOX/m.eml");
  m.set_fname("/s/INBOX/m.eml.hdr");
  m.set_InternalDate("04-Mar-2024 10:00:00 +0300");
  // The side file moves (a rename to .hid): the message path stays what it was.
  m.set_fname("/s/INBOX/m.eml.hdr.hid");
  // Cutting four characters off the new side path would give "/s/INBOX/m.eml.hdr", so the message
  // path must not be derived from the side path once they stop matching.
  EXPECT_EQ(m.pathname(), "/s/INBOX/m.eml");
  m.set_fname("/s/Trash/m.eml.hdr");
  EXPECT_EQ(m.pathname(), "/s/INBOX/m.eml");
  EXPECT_EQ(m.fname(), "/s/Trash/m.eml.hdr");
  m.set_pathname("/s/Trash/m.eml");
  // Replaces a date of the packable form with text that has to be kept as it is; the paths must
  // survive that switch.
  m.set_InternalDate("not a date");
  EXPECT_EQ(m.fname(), "/s/Trash/m.eml.hdr");
  EXPECT_EQ(m.pathname(), "/s/Trash/m.eml");
  EXPECT_EQ(m.InternalDate(), "not a date");
  m.set_InternalDate("");
  EXPECT_EQ(m.InternalDate(), "");
}

TEST(RecordText, AppendersAddToWhatIsThere) {
  imapmes m;
  m.set_fname("/s/INBOX/m.eml.hdr");
  m.set_pathname("/s/INBOX/m.eml");
  // Starts non-empty, so an appender that assigned instead would lose "x:" or the first path.
  std::string out = "x:";
  m.append_fname(out);
  out += '|';
  m.append_pathname(out);
  EXPECT_EQ(out, "x:/s/INBOX/m.eml.hdr|/s/INBOX/m.eml");
}

TEST(PackedDate, PacksOnlyTheExactFormAndGivesItBack) {
  const std::vector<std::string> packed = {
      "04-Mar-2024 10:00:00 +0300", " 4-Mar-2024 10:00:00 +0300", "31-Dec-9999 23:59:59 -9959",
      "00-Jan-0000 00:00:00 +0000", "99-Sep-2026 99:99:99 -0000", "17-Nov-2026 02:03:04 -1130"};
  for (const std::string &text : packed) {
    const uint64_t p = packed_date::pack(text);
    // 0 is the answer for text that cannot be packed, so even "00-Jan-0000 00:00:00 +0000" must
    // give another value. Digits are not checked against the calendar: day 99 and 99:99:99 pack
    // too.
    EXPECT_NE(p, 0u) << text;
    std::string back;
    packed_date::append(p, back);
    EXPECT_EQ(back, text);
  }
  const std::vector<std::string> text_kept = {
      "",
      "4-Mar-2024 10:00:00 +0300",    // 25 characters
      "04-mar-2024 10:00:00 +0300",   // month in another case
      "04-Mrz-2024 10:00:00 +0300",   // no such month
      "04-Mar-2024 10:00:00 0300",    // no sign
      "04-Mar-2024 10:00:00 +0300 ",  // trailing space
      "04-Mar-2024T10:00:00 +0300",   // another separator
      "04-Mar-2024 10:00:00 *0300",   // another sign
      "x4-Mar-2024 10:00:00 +0300",   // letter for a digit
      "04-Mar-2024 10:0a:00 +0300",
      "Mon, 4 Mar 2024 10:00:00 +0300",  // message header form
  };
  // Refusal must be exact: a near miss that packed would come back in the normal form, with its
  // original bytes lost.
  for (const std::string &text : text_kept) EXPECT_EQ(packed_date::pack(text), 0u) << text;
}

}  // namespace
