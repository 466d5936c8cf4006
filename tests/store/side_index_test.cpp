// The side-file index: its lines and seals, when the store load trusts it, and that a damaged
// index, a hand-edited side file or a writer killed at any moment never gives wrong records.
#include "store/side_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "core/shared/conf_file.h"
#include "fs/folder_handle.h"
#include "store/imap_store.h"
#include "store/side_file.h"
#include "store/store_text.h"
#include "zcom_base.h"

namespace fs = std::filesystem;

namespace {

// The CRC-32 that guards every line of the index (and of the other store files): the
// standard check value, and the bitwise definition for every length and alignment up to 40
// bytes, so that a line written before any change of its code is still read.
TEST(StoreCrc, IsTheStandardCrc32ForEveryLengthAndAlignment) {
  EXPECT_EQ(store_text::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(store_text::crc32(""), 0u);
  auto bitwise = [](std::string_view text) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : text) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
  };
  std::mt19937 gen(29);
  std::string buffer(48, '\0');
  for (auto &ch : buffer) ch = static_cast<char>(gen());
  for (size_t from = 0; from < 8; ++from)
    for (size_t len = 0; len <= 40; ++len) {
      const std::string_view text(buffer.data() + from, len);
      EXPECT_EQ(store_text::crc32(text), bitwise(text)) << from << "+" << len;
    }
}

side_index::entry sample(const std::string &name, uint32_t uid) {
  side_index::entry e;
  e.name = name;
  e.st = {1000u + uid, 120, 1700000000, 5, 1700000000, 7};
  e.f.pathname = "/s/" + name.substr(0, name.size() - 4);
  e.f.internal_date = "17-Dec-2026 02:00:00 -0000";
  e.f.size = 20 + uid;
  e.f.uid = uid;
  e.f.flags = kFlagSeen;
  e.f.crflags = 3;
  e.f.has_entryid = true;
  e.f.entryid = std::to_string(100 + uid);
  return e;
}

// The record of a side file as it was just written: its stat and the facts put in it.
side_index::entry recorded(const std::string &name, const std::string &pathname,
                           const struct ::stat &st, uint32_t uid, uint32_t flags) {
  side_index::entry e;
  e.name = name;
  e.st = side_index::stamp_of(st);
  e.f.pathname = pathname;
  e.f.internal_date = "17-Dec-2026 02:00:00 -0000";
  e.f.size = 20;
  e.f.uid = uid;
  e.f.flags = flags;
  e.f.has_entryid = true;
  e.f.entryid = std::to_string(uid + 500);
  return e;
}

bool same(const side_index::entry &a, const side_index::entry &b) {
  const auto &x = a.f, &y = b.f;
  return a.name == b.name && a.st == b.st && x.pathname == y.pathname &&
         x.internal_date == y.internal_date && x.size == y.size && x.uid == y.uid &&
         x.flags == y.flags && x.crflags == y.crflags && x.has_entryid == y.has_entryid &&
         x.entryid == y.entryid;
}

std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

TEST(SideIndexLines, OnlyWholeSealedLinesCountUpToTheFirstBadOne) {
  auto odd = sample("a%b\tc.eml.hdr", 1);  // every escaped byte, in the name and the values
  odd.f.pathname = "/s/50%\r\n\tx.eml";
  odd.f.has_entryid = false;
  odd.f.entryid.clear();
  const auto b = sample("b.eml.hdr", 2), c = sample("c.eml.hdr", 3);
  const std::string first = side_index::format_entry(odd) + side_index::format_entry(b) +
                            side_index::format_seal(1700000001, 9);
  const std::string text =
      first + side_index::format_entry(c) + side_index::format_seal(1700000002, 0);

  std::vector<side_index::sealed_entry> out;
  ASSERT_EQ(side_index::parse(text, out), text.size());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(same(out[0].e, odd));
  EXPECT_TRUE(same(out[1].e, b));
  EXPECT_TRUE(same(out[2].e, c));
  EXPECT_EQ(out[1].seal_s, 1700000001);
  EXPECT_EQ(out[1].seal_ns, 9);
  EXPECT_EQ(out[2].seal_s, 1700000002);

  // Every cut, as a kill during an append leaves it: only entries whose seal is whole count.
  for (size_t cut = 0; cut < text.size(); ++cut) {
    out.clear();
    const size_t valid = side_index::parse(std::string_view(text).substr(0, cut), out);
    const bool first_sealed = cut >= first.size();
    EXPECT_EQ(valid, first_sealed ? first.size() : 0u) << cut;
    EXPECT_EQ(out.size(), first_sealed ? 2u : 0u) << cut;
  }

  // A changed byte anywhere in a line ends the index there.
  struct damage {
    const char *what;
    size_t at;
    size_t entries;
  } rows[] = {{"first entry", 3, 0},
              {"first seal", first.size() - 12, 0},
              {"second entry", first.size() + 5, 2},
              {"second seal's crc", text.size() - 2, 2}};
  for (const auto &row : rows) {
    std::string bad = text;
    bad[row.at] = bad[row.at] == '1' ? '2' : '1';
    out.clear();
    side_index::parse(bad, out);
    EXPECT_EQ(out.size(), row.entries) << row.what;
  }
}

// The names read from an index text without parsing it (what the load stats while the text
// is parsed) stand in the places of the parsed entries: the k-th name is the k-th entry's, or
// empty for a name written escaped; over whole texts, every cut, damaged lines and a line
// that looks like a seal but is not one.
TEST(SideIndexLines, NamesReadAheadStandInThePlacesOfTheParsedEntries) {
  const auto odd = sample("a%b.eml.hdr", 1);
  const auto b = sample("b.eml.hdr", 2), c = sample("c.eml.hdr", 3), d = sample("d.eml.hdr", 4);
  const std::string text = side_index::format_entry(b) + side_index::format_entry(odd) +
                           side_index::format_seal(1700000001, 9) + side_index::format_entry(c) +
                           side_index::format_seal(1700000002, 0) + side_index::format_entry(d) +
                           side_index::format_seal(1700000003, 0);
  std::vector<std::string> texts = {text};
  for (size_t cut = 0; cut < text.size(); cut += 7) texts.push_back(text.substr(0, cut));
  for (size_t at = 0; at < text.size(); at += 11) {
    std::string bad = text;
    bad[at] = bad[at] == '1' ? '2' : '1';
    texts.push_back(bad);
  }
  // "S" lines with the wrong count of fields are entries to the parse, which fails on them.
  const size_t second = text.find('\n') + 1;
  texts.push_back(text.substr(0, second) + "S\t1\t2\t3\t00000000\n" + text.substr(second));
  for (const std::string &t : texts) {
    std::vector<side_index::sealed_entry> parsed;
    side_index::parse(t, parsed);
    const std::vector<std::string_view> names = side_index::entry_names(t);
    ASSERT_GE(names.size(), parsed.size()) << t;
    for (size_t k = 0; k < parsed.size(); ++k) {
      const bool escaped = parsed[k].e.name == odd.name;
      EXPECT_EQ(names[k], escaped ? std::string() : parsed[k].e.name) << k << " in " << t;
    }
  }
}

// A sealed entry whose field `field` (0 is the "E") reads `value`, its crc made right again.
std::string entry_with_field(size_t field, const std::string &value) {
  const std::string line = side_index::format_entry(sample("a.eml.hdr", 1));
  const std::string body = line.substr(0, line.rfind('\t'));
  std::vector<std::string> fields;
  for (size_t pos = 0;;) {
    const size_t tab = body.find('\t', pos);
    fields.push_back(body.substr(pos, tab - pos));
    if (tab == std::string::npos) break;
    pos = tab + 1;
  }
  fields.at(field) = value;
  std::string changed = fields[0];
  for (size_t i = 1; i < fields.size(); ++i) changed += "\t" + fields[i];
  char crc[16];
  std::snprintf(crc, sizeof crc, "\t%08x\n", store_text::crc32(changed));
  return changed + crc + side_index::format_seal(1700000001, 0);
}

TEST(SideIndexLines, NumbersOutOfTheirRangeEndTheIndex) {
  // A number too large for its field never reads as another value of it (an overflow that
  // wraps back into the range included).
  struct row {
    const char *what;
    size_t field;
    const char *value;
  } rows[] = {{"ino past 64 bits, wrapping to 13106511852580896768", 2, "50000000000000000000"},
              {"ino of 2^64", 2, "18446744073709551616"},
              {"mtime past 64 bits, wrapping into int64", 4, "25000000000000000000"},
              {"mtime past int64", 4, "9223372036854775808"},
              {"ctime nanoseconds of a second", 7, "1000000000"},
              {"uid past 32 bits", 8, "4294967296"}};
  std::vector<side_index::sealed_entry> out;
  ASSERT_GT(side_index::parse(entry_with_field(4, "1700000000"), out), 0u);
  ASSERT_EQ(out.size(), 1u);
  for (const auto &r : rows) {
    out.clear();
    EXPECT_EQ(side_index::parse(entry_with_field(r.field, r.value), out), 0u) << r.what;
    EXPECT_TRUE(out.empty()) << r.what;
  }
}

class SideIndexFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("sideindex" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folder = (root / "u" / "INBOX").string();
    fs::create_directories(folder);
    std::ofstream(folder + "/attr") << "[status]\ndeleted|U=0\n[uids]\nnuid|U=100\nuidv|U=7\n";
  }
  void TearDown() override {
    ZMSTACK_Clear(3);
    fs::remove_all(root);
  }
  // A message file and its side file with flags of two digits (so that an edit keeps the
  // length); returns the side file's path.
  std::string message(const std::string &name, uint32_t uid, uint32_t flags) {
    const std::string eml = folder + "/" + name + ".eml";
    std::ofstream(eml) << "Subject: x\r\n\r\nbody\r\n";
    write_side(eml + ".hdr", eml, uid, flags);
    return eml + ".hdr";
  }
  // Written in place (as an editor may) or, by default, replaced whole (as the store does).
  static void write_side(const std::string &side, const std::string &eml, uint32_t uid,
                         uint32_t flags, bool in_place = false) {
    char two[8];
    std::snprintf(two, sizeof two, "%02u", flags);
    const std::string target = in_place ? side : side + ".tmp";
    write_all(target, "[Message]\npathname|S=" + eml +
                          "\nInternalDate|S=17-Dec-2026 02:00:00 -0000\nsize|U=20\nuid|U=" +
                          std::to_string(uid) + "\nflags|U=" + two +
                          "\nentryid|S=" + std::to_string(uid + 500) + "\n");
    if (!in_place) fs::rename(target, side);
  }
  std::map<uint32_t, uint32_t> loaded_flags() {
    imapbox box;
    EXPECT_EQ(box.fill(folder), kStoreLoaded);
    std::map<uint32_t, uint32_t> out;
    for (const auto &m : box.m_messages) out[m.uid] = m.flags;
    return out;
  }
  std::string index() const { return folder + "/" + side_index::kFileName; }
  // Waits until the file clock has moved past the side files' change times, so that what
  // is recorded next is sealed after them.
  static void next_tick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

  fs::path root;
  std::string folder;
};

// The index is used (its facts win while the file is as recorded and sealed later), and only
// then: a file changed in any part of its identity, or a record sealed in the tick of the
// file's change, is read again.
TEST_F(SideIndexFolder, FactsAreTakenOnlyFromARecordOfTheFileAsItIsSealedAfterItsChange) {
  const std::string side = message("a", 1, kFlagSeen);
  struct ::stat st;
  ASSERT_EQ(::stat(side.c_str(), &st), 0);
  struct row {
    const char *what;
    int64_t ino_delta, bytes_delta, mtime_delta;
    bool seal_at_change;
    uint32_t expected;
  } rows[] = {
      {"as recorded, sealed later", 0, 0, 0, false, kFlagFlagged},
      {"sealed in the tick of the change", 0, 0, 0, true, kFlagSeen},
      {"another inode", 1, 0, 0, false, kFlagSeen},
      {"another length", 0, 1, 0, false, kFlagSeen},
      {"another modification time", 0, 0, 1, false, kFlagSeen},
  };
  for (const auto &r : rows) {
    side_index::entry e;
    e.name = "a.eml.hdr";
    e.st = side_index::stamp_of(st);
    e.st.ino += static_cast<uint64_t>(r.ino_delta);
    e.st.bytes += r.bytes_delta;
    e.st.mtime_ns = (e.st.mtime_ns + r.mtime_delta) % 1000000000;
    e.f.pathname = folder + "/a.eml";
    e.f.internal_date = "17-Dec-2026 02:00:00 -0000";
    e.f.size = 20;
    e.f.uid = 1;
    e.f.flags = kFlagFlagged;  // differs from the file: shows where the record came from
    const int64_t seal_s = r.seal_at_change ? st.st_ctim.tv_sec : st.st_ctim.tv_sec + 1;
    write_all(index(),
              side_index::format_entry(e) +
                  side_index::format_seal(seal_s, r.seal_at_change ? st.st_ctim.tv_nsec : 0));
    EXPECT_EQ(loaded_flags()[1], r.expected) << r.what;
  }
}

// Whether this file system gives a file changed again in the clock tick of its last change,
// after that change's time was read, a finer time than the tick (three tries, so that a
// tick ending between two writes is not taken for it).
bool finer_times_within_a_tick(const std::string &dir) {
  const std::string probe = dir + "/probe";
  bool finer = true;
  for (int i = 0; i < 3 && finer; ++i) {
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    struct ::stat a, b;
    finer = fd >= 0 && ::write(fd, "a", 1) == 1 && ::fstat(fd, &a) == 0 &&
            ::write(fd, "b", 1) == 1 && ::fstat(fd, &b) == 0 &&
            (a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec);
    if (fd >= 0) ::close(fd);
  }
  fs::remove(probe);
  return finer;
}

// Records written at once after their side files were placed (as a download does, in the
// clock tick of the renames, into an index last written in an earlier tick) are trusted by
// the next load, with the facts written: the seal is taken from a write the file system
// times after every recorded change, and the extra line does not add a name. Two appends,
// as two batches make them.
TEST_F(SideIndexFolder, RecordsWrittenInTheTickOfTheirFilesChangeAreTrustedNextTime) {
  if (!finer_times_within_a_tick(folder)) GTEST_SKIP() << "no finer times within a clock tick";
  std::vector<std::vector<side_index::entry>> batches(2);
  uint32_t uid = 0;
  ASSERT_EQ(side_index::append(folder, {sample("other.eml.hdr", 99)}), 0u);
  for (auto &batch : batches) {
    next_tick();
    for (int i = 0; i < 3; ++i) {
      ++uid;
      const std::string name = "m" + std::to_string(uid);
      const std::string side = message(name, uid, kFlagSeen);
      struct ::stat st;
      ASSERT_EQ(::stat(side.c_str(), &st), 0);
      batch.push_back(
          recorded(name + ".eml.hdr", folder + "/" + name + ".eml", st, uid, kFlagSeen));
    }
    ASSERT_EQ(side_index::append(folder, batch), 0u);
  }
  side_index::snapshot snap;
  snap.load(folder);
  EXPECT_EQ(snap.names(), 7u);
  for (const auto &batch : batches)
    for (const auto &e : batch) {
      struct ::stat st;
      ASSERT_EQ(::stat((folder + "/" + e.name).c_str(), &st), 0);
      const side_index::facts *f = snap.trusted(e.name, st);
      ASSERT_NE(f, nullptr) << e.name;
      EXPECT_EQ(f->uid, e.f.uid);
      EXPECT_EQ(f->entryid, e.f.entryid);
      EXPECT_EQ(f->pathname, e.f.pathname);
    }
}

// A load that reads side files its index does not hold records them without changing the
// folder's entries (the index grows in place), so that what it saw stays provably the
// folder's for the pass after it; the next load takes them from the index.
TEST_F(SideIndexFolder, RecordsOfSideFilesReadAtLoadAreAddedWithoutChangingTheFolder) {
  for (uint32_t uid = 1; uid <= 3; ++uid) message("m" + std::to_string(uid), uid, kFlagSeen);
  next_tick();
  EXPECT_EQ(loaded_flags().size(), 3u);  // the index made
  message("m4", 4, kFlagSeen);           // new since: the index does not hold it
  next_tick();
  struct ::stat before, after;
  ASSERT_EQ(::stat(folder.c_str(), &before), 0);
  EXPECT_EQ(loaded_flags().size(), 4u);
  ASSERT_EQ(::stat(folder.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  side_index::snapshot snap;
  snap.load(folder);
  struct ::stat st;
  ASSERT_EQ(::stat((folder + "/m4.eml.hdr").c_str(), &st), 0);
  const side_index::facts *f = snap.trusted("m4.eml.hdr", st);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->uid, 4u);
  EXPECT_EQ(f->flags, kFlagSeen);
}

// A load that takes every record from an index grown far past its files writes it anew;
// the new index and the mailbox records both keep each message's file and date.
TEST_F(SideIndexFolder, IndexWrittenAnewFromTrustedRecordsKeepsTheirMessageFilesAndDates) {
  for (uint32_t uid = 1; uid <= 3; ++uid) message("m" + std::to_string(uid), uid, kFlagSeen);
  next_tick();
  EXPECT_EQ(loaded_flags().size(), 3u);  // the index made
  const std::string once = read_all(index());
  std::string grown;
  for (int i = 0; i < 100; ++i) grown += once;  // 300 sealed lines for 3 files
  write_all(index(), grown);
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  ASSERT_EQ(box.m_messages.size(), 3u);
  side_index::snapshot snap;
  snap.load(folder);
  EXPECT_EQ(snap.lines(), 3u);  // written anew
  for (const auto &m : box.m_messages) {
    const std::string name = m.fname().substr(m.fname().find_last_of('/') + 1);
    const std::string eml = folder + "/" + name.substr(0, name.size() - 4);
    EXPECT_EQ(m.pathname(), eml);
    EXPECT_EQ(m.InternalDate(), "17-Dec-2026 02:00:00 -0000");
    struct ::stat st;
    ASSERT_EQ(::stat(m.fname().c_str(), &st), 0);
    const side_index::facts *f = snap.trusted(name, st);
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f->pathname, eml);
    EXPECT_EQ(f->internal_date, "17-Dec-2026 02:00:00 -0000");
    EXPECT_EQ(f->entryid, std::to_string(m.uid + 500));
  }
}

// The message paths the index records come back as written, whatever their form: beside
// the side file (kept by the snapshot as a mark, not a copy), in another folder, of another
// name in the same folder, and with characters the index escapes; through the records, the
// snapshot's look-ups, and the index when it is written anew.
TEST_F(SideIndexFolder, MessagePathsOfEveryFormComeBackFromTheIndex) {
  const std::string sent = (root / "u" / "Sent").string();
  fs::create_directories(sent);
  struct row {
    const char *what;
    std::string side, eml;
  } rows[] = {
      {"beside its side file", folder + "/a.eml.hdr", folder + "/a.eml"},
      {"in another folder", folder + "/b.eml.hdr", sent + "/b.eml"},
      {"another name in the folder", folder + "/c.eml.hdr", folder + "/c-other.eml"},
      {"escaped characters", folder + "/d%25 e.eml.hdr", folder + "/d%25 e.eml"},
      {"side name with .hdr inside", folder + "/e.hdr.eml.hdr", folder + "/e.hdr.eml"},
      // Written escaped, this path reads as the side file's path less ".hdr".
      {"escaped path like the side file's", folder + "/f%25g.eml.hdr", folder + "/f%g.eml"},
  };
  uint32_t uid = 1;
  for (const row &r : rows) {
    std::ofstream(r.eml) << "Subject: x\r\n\r\nbody\r\n";
    write_side(r.side, r.eml, uid++, kFlagSeen);
  }
  next_tick();
  ASSERT_EQ(loaded_flags().size(), std::size(rows));  // the index made from the side files
  const auto check = [&](const char *when) {
    imapbox box;
    ASSERT_EQ(box.fill(folder), kStoreLoaded) << when;
    side_index::snapshot snap;
    snap.load(folder);
    for (const row &r : rows) {
      const imapmes *m = nullptr;
      for (const auto &x : box.m_messages)
        if (x.fname() == r.side) m = &x;
      ASSERT_NE(m, nullptr) << r.what << ", " << when;
      EXPECT_EQ(m->pathname(), r.eml) << r.what << ", " << when;
      const std::string name = r.side.substr(folder.size() + 1);
      struct ::stat st;
      ASSERT_EQ(::stat(r.side.c_str(), &st), 0);
      const side_index::facts *f = snap.trusted(name, st);
      ASSERT_NE(f, nullptr) << r.what << ", " << when;
      EXPECT_EQ(f->pathname, r.eml) << r.what << ", " << when;
      const side_index::entry *e = snap.carried(name);
      ASSERT_NE(e, nullptr) << r.what << ", " << when;
      EXPECT_EQ(e->f.pathname, r.eml) << r.what << ", " << when;
    }
    // What the file holds, parsed without a folder: every path in full.
    std::vector<side_index::sealed_entry> parsed;
    side_index::parse(read_all(index()), parsed);
    for (const row &r : rows) {
      const std::string name = r.side.substr(folder.size() + 1);
      bool found = false;
      for (const auto &p : parsed) {
        if (p.e.name != name) continue;
        found = true;
        EXPECT_EQ(p.e.f.pathname, r.eml) << r.what << ", " << when;
      }
      EXPECT_TRUE(found) << r.what << ", " << when;
    }
  };
  check("from the index");
  // Grown past twice the files, the index is written anew from the records and the snapshot.
  const std::string once = read_all(index());
  std::string grown;
  for (int i = 0; i < 100; ++i) grown += once;
  write_all(index(), grown);
  check("after the index was written anew");
  side_index::snapshot snap;
  snap.load(folder);
  EXPECT_EQ(snap.lines(), std::size(rows));
}

// A side file edited by hand after the index recorded it is read again, even when its
// length and modification time are put back; so is every side file behind a damaged index,
// which the load then writes anew.
TEST_F(SideIndexFolder, HandEditsAndDamagedIndexesAreReadAgainAndTheIndexRebuilt) {
  for (uint32_t uid = 1; uid <= 4; ++uid) message("m" + std::to_string(uid), uid, kFlagSeen);
  next_tick();
  EXPECT_EQ(loaded_flags().size(), 4u);  // reads each, writes the index
  side_index::snapshot snap;
  snap.load(folder);
  struct ::stat st;
  const std::string side = folder + "/m2.eml.hdr";
  ASSERT_EQ(::stat(side.c_str(), &st), 0);
  ASSERT_NE(snap.trusted("m2.eml.hdr", st), nullptr);  // recorded, sealed after the change

  write_side(side, folder + "/m2.eml", 2, kFlagFlagged, true);  // same inode and length
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, side.c_str(), times, 0), 0);
  EXPECT_EQ(loaded_flags()[2], kFlagFlagged);

  next_tick();
  loaded_flags();  // records the edit
  const std::string good = read_all(index());
  struct damage {
    const char *what;
    std::string text;
  } rows[] = {
      {"bytes overwritten in the middle",
       good.substr(0, good.size() / 2) + "xx" + good.substr(good.size() / 2 + 2)},
      {"cut in a line", good.substr(0, good.size() - 5)},
      {"empty", ""},
      {"not an index", std::string(300, '\0')},
  };
  for (const auto &r : rows) {
    write_all(index(), r.text);
    const auto flags = loaded_flags();
    EXPECT_EQ(flags, (std::map<uint32_t, uint32_t>{
                         {1, kFlagSeen}, {2, kFlagFlagged}, {3, kFlagSeen}, {4, kFlagSeen}}))
        << r.what;
    snap.load(folder);
    EXPECT_EQ(snap.names(), 4u) << r.what << ": written anew";
  }
}

// A process changing side files (in place or replaced whole) and recording them (appends and
// rewrites) is killed at random moments; after every kill, each side file the index trusts
// has exactly the facts the file holds.
TEST_F(SideIndexFolder, WriterKilledAtAnyMomentLeavesOnlyTrueTrustedRecords) {
  constexpr uint32_t kMessages = 20;
  for (uint32_t uid = 1; uid <= kMessages; ++uid) message("k" + std::to_string(uid), uid, 0);
  std::mt19937 random(12345);
  size_t trusted_seen = 0, killed = 0;
  for (int round = 0; round < 25; ++round) {
    const unsigned seed = random();
    // The child tells when it has written the whole index anew once (the first records that
    // can be trusted); the kill comes at a random moment after that, however slow the machine.
    int rewrote[2];
    ASSERT_EQ(::pipe(rewrote), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(rewrote[0]);
      std::mt19937 r(seed);
      for (uint64_t i = 0;; ++i) {
        const uint32_t uid = 1 + r() % kMessages;
        const std::string name = "k" + std::to_string(uid) + ".eml";
        const uint32_t flags = r() % 64;
        // In place too: a change in the tick of the recorded one keeps inode, length and times.
        write_side(folder + "/" + name + ".hdr", folder + "/" + name, uid, flags, r() % 2 == 0);
        struct ::stat st;
        if (::stat((folder + "/" + name + ".hdr").c_str(), &st) != 0) ::_exit(2);
        const side_index::entry e = recorded(name + ".hdr", folder + "/" + name, st, uid, flags);
        if (i % 7 == 6) {
          // The whole index written anew, from every side file as it reads now.
          std::vector<side_index::entry> all;
          for (uint32_t u = 1; u <= kMessages; ++u) {
            side_index::entry a;
            a.name = "k" + std::to_string(u) + ".eml.hdr";
            const std::string path = folder + "/" + a.name;
            const char *step = "";
            if (::stat(path.c_str(), &st) != 0) continue;
            a.st = side_index::stamp_of(st);
            conf_file cf(path.c_str());
            if (cf.status < 0 || ZV_FAILED(side_file::read_facts(cf, a.f, step))) continue;
            all.push_back(a);
          }
          if (side_index::rewrite(folder, all) != 0) ::_exit(3);
          if (rewrote[1] >= 0 && ::write(rewrote[1], "w", 1) == 1) {
            ::close(rewrote[1]);
            rewrote[1] = -1;
          }
        } else if (side_index::append(folder, {e}) != 0) {
          ::_exit(3);
        }
      }
    }
    ::close(rewrote[1]);
    struct pollfd once = {rewrote[0], POLLIN, 0};
    EXPECT_EQ(::poll(&once, 1, 60000), 1) << "the writer did not write the index in a minute";
    ::close(rewrote[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
    ++killed;
    side_index::snapshot snap;
    snap.load(folder);
    for (uint32_t uid = 1; uid <= kMessages; ++uid) {
      const std::string name = "k" + std::to_string(uid) + ".eml.hdr";
      struct ::stat st;
      ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0);
      const side_index::facts *f = snap.trusted(name, st);
      if (!f) continue;
      ++trusted_seen;
      conf_file cf((folder + "/" + name).c_str());
      side_index::facts real;
      const char *step = "";
      ASSERT_FALSE(ZV_FAILED(side_file::read_facts(cf, real, step))) << step;
      EXPECT_EQ(f->flags, real.flags) << name << " after kill " << killed;
      EXPECT_EQ(f->uid, real.uid) << name;
      EXPECT_EQ(f->entryid, real.entryid) << name;
    }
    next_tick();
  }
  EXPECT_EQ(killed, 25u);
  EXPECT_GT(trusted_seen, 0u) << "no record was ever trusted: the check saw nothing";
}

// The protection flags of a downloaded message (crflags, a number) reach the index the store
// load writes: the synchronisation passes hide or show the message by them.
TEST_F(SideIndexFolder, ProtectionFlagsOfASideFileReachTheIndex) {
  const std::string side = message("p", 1, kFlagSeen);
  std::ofstream(side, std::ios::app) << "crflags|U=3\n";
  conf_file cf(side.c_str());
  side_index::facts read;
  const char *step = "";
  ASSERT_FALSE(ZV_FAILED(side_file::read_facts(cf, read, step))) << step;
  EXPECT_EQ(read.crflags, 3u);

  loaded_flags();  // the load reads the side file and writes the index
  next_tick();
  side_index::snapshot snap;
  snap.load(folder);
  struct ::stat st;
  ASSERT_EQ(::stat(side.c_str(), &st), 0);
  const side_index::facts *f = snap.trusted("p.eml.hdr", st);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->crflags, 3u);
}

// A folder large enough to be surveyed on several threads: the first load (no index) stats its
// side files in slices after the listing, the next ones stat them in slices beside the
// listing from the index's names. Either way a side file changed behind the index, in place
// or replaced, at any place of a slice (its first and last, the folder's first and last) is
// read again, a removed one is gone and a new one is read.
TEST_F(SideIndexFolder, LargeFolderSurveyedOnThreadsBelievesOnlyUnchangedSideFiles) {
  constexpr int kCount = 2600;  // above the sizes where the load splits its survey
  auto name_of = [](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%04d", i);
    return std::string(name);
  };
  for (int i = 0; i < kCount; ++i) message(name_of(i), static_cast<uint32_t>(i + 1), kFlagSeen);
  std::map<uint32_t, uint32_t> first = loaded_flags();
  ASSERT_EQ(first.size(), static_cast<size_t>(kCount));
  for (const auto &[uid, flags] : first) ASSERT_EQ(flags, kFlagSeen) << uid;
  next_tick();
  ASSERT_GE(fs::file_size(index()), 512u * 1024) << "too small an index to be parsed apart";

  // Places in name order: each end of the folder, and each side of the edges of slices of a
  // third and of a quarter of it.
  const int in_place[] = {0,    1,    649,  650,  651,  866,  867, 868,
                          1299, 1300, 1733, 1734, 1950, 2598, 2599};
  const int replaced[] = {100, 2000};
  const int removed = 500;
  std::map<uint32_t, uint32_t> expected = first;
  for (int i : in_place) {
    const std::string eml = folder + "/" + name_of(i) + ".eml";
    write_side(eml + ".hdr", eml, static_cast<uint32_t>(i + 1), kFlagFlagged, true);
    expected[static_cast<uint32_t>(i + 1)] = kFlagFlagged;
  }
  for (int i : replaced) {
    const std::string eml = folder + "/" + name_of(i) + ".eml";
    write_side(eml + ".hdr", eml, static_cast<uint32_t>(i + 1), kFlagFlagged);
    expected[static_cast<uint32_t>(i + 1)] = kFlagFlagged;
  }
  fs::remove(folder + "/" + name_of(removed) + ".eml.hdr");
  fs::remove(folder + "/" + name_of(removed) + ".eml");
  expected.erase(static_cast<uint32_t>(removed + 1));
  message("n0001", 5000, kFlagFlagged);
  expected[5000] = kFlagFlagged;
  next_tick();
  EXPECT_EQ(loaded_flags(), expected) << "a changed side file was believed from the index";
  next_tick();
  EXPECT_EQ(loaded_flags(), expected) << "the records written again are not the files'";
  imapbox box;
  ASSERT_EQ(box.fill(folder), kStoreLoaded);
  for (const auto &m : box.m_messages) {
    const std::string side = m.fname();
    EXPECT_EQ(m.pathname(), side.substr(0, side.size() - 4)) << "a message path from the index";
  }
}

// A long index is parsed in pieces on a few threads: what it gives is what the line-by-line
// parse gives, whatever line ends it (a bad line just before or after a piece's start, an
// unsealed tail, a cut line) and wherever the entries of one seal are split between pieces.
TEST_F(SideIndexFolder, LongIndexParsedInPiecesGivesWhatTheLineParseGives) {
  std::string text;
  std::vector<size_t> line_starts;
  for (uint32_t i = 0; i < 6000; ++i) {
    side_index::entry e;
    e.name = "m" + std::to_string(i) + ".eml.hdr";
    e.st.ino = 1000 + i;
    e.st.bytes = 200;
    e.f.pathname = folder + "/m" + std::to_string(i) + ".eml";
    e.f.internal_date = "17-Dec-2026 02:00:00 -0000";
    e.f.uid = i + 1;
    e.f.has_entryid = true;
    e.f.entryid = std::to_string(i + 1);
    line_starts.push_back(text.size());
    text += side_index::format_entry(e);
    if (i % 7 == 6) {  // seals at uneven steps, so pieces split a seal's entries
      line_starts.push_back(text.size());
      text += side_index::format_seal(2000000000 + i, 5);
    }
  }
  ASSERT_GE(text.size(), 512u * 1024) << "too short to be parsed in pieces";
  const size_t lines = line_starts.size();
  struct row {
    const char *what;
    size_t damaged_line;  // a byte of it changed (lines: none)
    bool unsealed_tail, cut_last;
  } rows[] = {
      {"whole", lines, false, false},
      {"bad first line", 0, false, false},
      {"bad line near a third", lines / 3, false, false},
      {"bad line just after a third", lines / 3 + 1, false, false},
      {"bad line near two thirds", 2 * lines / 3, false, false},
      {"bad last line", lines - 1, false, false},
      {"unsealed tail", lines, true, false},
      {"last line cut", lines, false, true},
  };
  for (const auto &r : rows) {
    std::string t = text;
    if (r.damaged_line < lines) t[line_starts[r.damaged_line] + 2] ^= 0x01;
    if (r.unsealed_tail) {
      side_index::entry e;
      e.name = "tail.eml.hdr";
      t += side_index::format_entry(e);
    }
    if (r.cut_last) t.resize(t.size() - 3);
    std::vector<side_index::sealed_entry> expected;
    side_index::parse(t, expected);
    write_all(index(), t);
    side_index::snapshot snap;
    snap.load(folder);
    ASSERT_EQ(snap.entries(), expected.size()) << r.what;
    for (size_t k = 0; k < expected.size(); ++k) {
      ASSERT_EQ(snap.name_at(k), expected[k].e.name) << r.what << ", entry " << k;
      const side_index::entry *e = snap.carried(expected[k].e.name);
      ASSERT_NE(e, nullptr) << r.what << ", entry " << k;
      EXPECT_EQ(e->f.uid, expected[k].e.f.uid) << r.what;
      EXPECT_EQ(e->f.pathname, expected[k].e.f.pathname) << r.what;
    }
  }
}

// What a snapshot holds is what the line-by-line parse of the same text gives: the same
// entries in the same places, each one whole, sealed as parsed, and the last entry of each
// name found for it.
void expect_as_parsed(const side_index::snapshot &snap, std::string_view text,
                      const std::string &what) {
  std::vector<side_index::sealed_entry> expected;
  side_index::parse(text, expected);
  ASSERT_EQ(snap.entries(), expected.size()) << what;
  ASSERT_EQ(snap.lines(), expected.size()) << what;
  std::map<std::string, size_t> last;
  side_index::entry got;
  for (size_t k = 0; k < expected.size(); ++k) {
    const side_index::sealed_entry &x = expected[k];
    last[x.e.name] = k;
    ASSERT_EQ(snap.name_at(k), x.e.name) << what << ", entry " << k;
    snap.entry_at(k, got);
    EXPECT_TRUE(same(got, x.e)) << what << ", entry " << k;
    const bool sealed_after =
        x.e.st.ctime_s < x.seal_s || (x.e.st.ctime_s == x.seal_s && x.e.st.ctime_ns < x.seal_ns);
    EXPECT_EQ(snap.sealed_after_change_at(k), sealed_after) << what << ", entry " << k;
  }
  EXPECT_EQ(snap.names(), last.size()) << what;
  for (const auto &[name, at] : last) EXPECT_EQ(snap.place_of(name), at) << what << ": " << name;
}

// An index read in pieces, a chunk at a time, gives what the parse of the whole text gives
// however the pieces and chunks fall: over the whole text, at every cut (as a kill during an
// append leaves it), with a byte changed in each line, and with the longest line that can be
// valid beside one a byte longer; the entries in every form the snapshot keeps apart (message
// path beside the side file or elsewhere, escaped fields, a date not of the usual form or
// empty, no entry id, a name recorded again, an entry sealed in its change's tick).
TEST_F(SideIndexFolder, PiecesAndChunksOfAnySizeGiveWhatTheWholeTextParseGives) {
  side_index::entry beside = sample("b.eml.hdr", 1);
  beside.f.pathname = folder + "/b.eml";
  side_index::entry elsewhere = sample("c.eml.hdr", 2);
  elsewhere.f.pathname = folder + "/other/c.eml";
  side_index::entry escaped = sample("d%\t.eml.hdr", 3);
  escaped.f.pathname = folder + "/d%\t.eml";
  side_index::entry odd_date = sample("e.eml.hdr", 4);
  odd_date.f.pathname = folder + "/e.eml";
  odd_date.f.internal_date = "Thu, 17 Dec 2026 02:00:00 +0000";
  odd_date.f.has_entryid = false;
  odd_date.f.entryid.clear();
  side_index::entry no_date = sample("f.eml.hdr", 5);
  no_date.f.internal_date.clear();
  side_index::entry again = sample("b.eml.hdr", 6);
  again.f.pathname = folder + "/b.eml";
  again.st.ctime_s = 1700000003;  // sealed in the tick of its change: not trusted
  const std::string text = side_index::format_entry(beside) +
                           side_index::format_entry(elsewhere) +
                           side_index::format_seal(1700000001, 0) +
                           side_index::format_entry(escaped) +
                           side_index::format_seal(1700000002, 0) +
                           side_index::format_entry(odd_date) + side_index::format_entry(no_date) +
                           side_index::format_entry(again) +
                           side_index::format_seal(1700000003, 0);
  // The longest valid line: four fields of 4096 characters, each escaped threefold.
  side_index::entry longest = sample(std::string(4096, '%'), 7);
  longest.f.pathname = longest.f.internal_date = longest.f.entryid = std::string(4096, '\t');
  side_index::entry too_long = longest;
  too_long.f.entryid += '\t';
  const std::string seal = side_index::format_seal(1700000009, 0);

  struct text_case {
    std::string what, text;
  };
  std::vector<text_case> texts = {
      {"whole", text},
      {"longest line", text + side_index::format_entry(longest) + seal},
      {"a byte too long", text + side_index::format_entry(longest) + seal +
                              side_index::format_entry(too_long) + seal},
  };
  std::vector<side_index::sealed_entry> parsed;
  ASSERT_EQ(side_index::parse(texts[1].text, parsed), texts[1].text.size());
  ASSERT_EQ(parsed.size(), 7u) << "the longest line is not valid";
  for (size_t cut = 0; cut < text.size(); ++cut)
    texts.push_back({"cut at " + std::to_string(cut), text.substr(0, cut)});
  for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
    std::string bad = text;
    bad[start + 1] ^= 0x01;
    texts.push_back({"line at " + std::to_string(start) + " damaged", bad});
  }
  const side_index::reading readings[] = {
      {0, 1, 1}, {0, 2, 5}, {0, 3, 64}, {0, 4, 7}, {0, 4, 256}, {},
  };
  struct ::stat st{};
  for (const text_case &t : texts)
    for (const side_index::reading &how : readings) {
      const std::string what = t.what + ", " + std::to_string(how.pieces) +
                               " pieces of chunks of " + std::to_string(how.chunk);
      side_index::snapshot snap;
      snap.load_text(folder, t.text, st, how);
      expect_as_parsed(snap, t.text, what);
    }
  // Read from the file: the same.
  write_all(index(), texts[2].text);
  for (const side_index::reading &how : readings) {
    side_index::snapshot snap;
    snap.load(folder, nullptr, how);
    expect_as_parsed(snap, texts[2].text, "from the file, chunks of " + std::to_string(how.chunk));
  }
}

// The side files a snapshot's load stats as it parses their lines count as found only when
// the stat gives the stamp of the entry that counts for the name: not a side file replaced
// since, nor one removed, nor an earlier entry of a name recorded again; nothing is found so
// without a folder to stat in.
TEST_F(SideIndexFolder, StatsTakenAsLinesAreParsedFindOnlyTheFileAsRecorded) {
  std::string text;
  struct ::stat st;
  for (const char *name : {"same", "replaced", "removed", "again"}) {
    const std::string side = message(name, 1, kFlagSeen);
    ASSERT_EQ(::stat(side.c_str(), &st), 0);
    side_index::entry e = recorded(std::string(name) + ".eml.hdr", side.substr(0, side.size() - 4),
                                   st, 1, kFlagSeen);
    if (std::string(name) == "again") {
      side_index::entry earlier = e;
      earlier.st.bytes += 1;
      text += side_index::format_entry(earlier);
    }
    text += side_index::format_entry(e);
  }
  text += side_index::format_seal(st.st_ctim.tv_sec + 1, 0);
  write_all(index(), text);
  write_side(folder + "/replaced.eml.hdr", folder + "/replaced.eml", 1, kFlagFlagged);
  fs::remove(folder + "/removed.eml.hdr");
  zv::folder_handle handle;
  ASSERT_EQ(handle.open(folder), 0u);
  for (const side_index::reading &how : {side_index::reading{0, 3, 64}, side_index::reading{}}) {
    side_index::snapshot snap;
    snap.load(folder, &handle, how);
    ASSERT_EQ(snap.entries(), 5u);
    EXPECT_TRUE(snap.matched_at(snap.place_of("same.eml.hdr")));
    EXPECT_FALSE(snap.matched_at(snap.place_of("replaced.eml.hdr")));
    EXPECT_FALSE(snap.matched_at(snap.place_of("removed.eml.hdr")));
    EXPECT_FALSE(snap.matched_at(3)) << "the earlier entry of a name recorded again";
    EXPECT_TRUE(snap.matched_at(snap.place_of("again.eml.hdr")));
    snap.load(folder, nullptr, how);
    for (size_t k = 0; k < snap.entries(); ++k) EXPECT_FALSE(snap.matched_at(k)) << k;
  }
}

// Every name is found at the place of its last sealed entry, whatever its neighbours in the
// lookup table (thousands of names, some recorded up to three times); names never recorded,
// or only in entries no seal followed, are not found.
TEST_F(SideIndexFolder, EachNameIsFoundAtItsLastSealedEntry) {
  std::string text;
  std::map<std::string, size_t> last;  // name -> its last sealed place
  size_t place = 0;
  for (uint32_t i = 0; i < 5000; ++i) {
    side_index::entry e;
    const uint32_t n = i % 3 == 2 ? i / 3 : i;  // every third entry repeats an earlier name
    e.name = "vm-000000006b24d81f-" + std::to_string(n) + ".eml.hdr";
    e.f.uid = i + 1;
    text += side_index::format_entry(e);
    last[e.name] = place++;
    if (i % 10 == 9) text += side_index::format_seal(2000000000 + i, 0);
  }
  side_index::entry unsealed;
  unsealed.name = "only-unsealed.eml.hdr";
  text += side_index::format_entry(unsealed);
  write_all(index(), text);
  side_index::snapshot snap;
  snap.load(folder);
  ASSERT_EQ(snap.entries(), place);
  EXPECT_EQ(snap.names(), last.size());
  for (const auto &[name, at] : last) {
    ASSERT_EQ(snap.place_of(name), at) << name;
    ASSERT_NE(snap.carried(name), nullptr) << name;
    EXPECT_EQ(snap.carried(name)->f.uid, at + 1) << name;
  }
  for (const char *none : {"only-unsealed.eml.hdr", "vm-000000006b24d81f-5000.eml.hdr", "x"})
    EXPECT_EQ(snap.place_of(none), side_index::snapshot::npos) << none;
}

// Where no thread can be started (no address space left for a thread's stack), a large
// folder is loaded on the calling thread alone, with what the threads would have given.
TEST_F(SideIndexFolder, LargeFolderLoadsTheSameWhereNoThreadCanStart) {
  constexpr int kCount = 2600;  // above the sizes where the load splits its survey
  for (int i = 0; i < kCount; ++i)
    message("m" + std::to_string(i), static_cast<uint32_t>(i + 1), i % 3 ? kFlagSeen : 0);
  std::map<uint32_t, uint32_t> expected = loaded_flags();
  ASSERT_EQ(expected.size(), static_cast<size_t>(kCount));
  next_tick();
  ASSERT_GE(fs::file_size(index()), 512u * 1024) << "too small an index to be parsed apart";
  const std::string edited = folder + "/m1300.eml";
  write_side(edited + ".hdr", edited, 1301, kFlagFlagged, true);
  expected[1301] = kFlagFlagged;
  next_tick();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Threads made to need stacks larger than the address space left, which still has room
    // for the heap (stacks of ended threads, kept for new ones, are too small to be taken).
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 64u << 20) != 0 ||
        pthread_setattr_default_np(&attr) != 0)
      _exit(4);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (32u << 20);
    const struct rlimit limit = {room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
    try {
      std::thread([] {}).join();
      _exit(3);  // a thread could still start: the case is not shown
    } catch (const std::system_error &) {
    }
    imapbox box;
    const uint32_t rc = box.fill(folder);
    if (rc != kStoreLoaded) _exit(2);
    std::map<uint32_t, uint32_t> got;
    for (const auto &m : box.m_messages) got[m.uid] = m.flags;
    _exit(got == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the load died without its threads";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: loaded other flags, 2: load failed, 3: threads started";
  EXPECT_EQ(loaded_flags(), expected) << "what the load without threads recorded is not the files'";
}
