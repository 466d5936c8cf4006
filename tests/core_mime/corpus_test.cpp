// Real-world and Cyrillic messages through mf2nf and nf2mf: the output re-parses cleanly
// with Python's email package (strict policy) and with GMime, keeps every part's decoded
// content, has the writer's byte form, and is the same text when converted again.
#include <gtest/gtest.h>
#include <glob.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <regex>
#include <set>
#include <strings.h>

#include "core/mime/mime_text.h"
#include "mime_test_support.h"

using namespace mimetest;

namespace {

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const char *pattern : {ZV_SOURCE_DIR "/tests/core_mime/corpus/*.eml",
                              "/usr/lib/python3*/test/test_email/data/msg_*.txt"}) {
    glob_t g{};
    if (glob(pattern, 0, nullptr, &g) == 0)
      for (size_t i = 0; i < g.gl_pathc; ++i) files.push_back(g.gl_pathv[i]);
    globfree(&g);
  }
  return files;
}

std::string sha256_hex(const std::string &data) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string collapse_space(const std::string &s) {
  std::string out;
  for (char c : s) {
    bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Every content a message holds: bodies and files, embedded messages included.
void contents(const nfmessage &m, std::multiset<std::string> &out) {
  if (!m.textbody.empty()) out.insert(sha256_hex(m.textbody));
  if (!m.htmlbody.empty()) out.insert(sha256_hex(m.htmlbody));
  for (const nfatt &a : m.atts) {
    if (a.simple) out.insert(sha256_hex(a.simple->data));
    if (a.embedded) contents(*a.embedded, out);
  }
}

// Decoded contents of the leaves of a parsed message, line ends made CR LF; text in a
// charset that the reader converts is left out.
void original_leaves(GMimeObject *o, std::vector<std::string> &out) {
  if (!o) return;
  if (GMIME_IS_MULTIPART(o)) {
    for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(o)); ++i)
      original_leaves(g_mime_multipart_get_part(GMIME_MULTIPART(o), i), out);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(o)) {
    GMimeMessage *m = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
    if (m) original_leaves(g_mime_message_get_mime_part(m), out);
    return;
  }
  if (!GMIME_IS_PART(o)) return;
  const char *cs = g_mime_object_get_content_type_parameter(o, "charset");
  GMimeContentType *ct = g_mime_object_get_content_type(o);
  if (cs && codepage_of_charset(cs) == 0 &&
      strcasecmp(g_mime_content_type_get_media_type(ct), "text") == 0)
    return;
  GMimeDataWrapper *w = g_mime_part_get_content(GMIME_PART(o));
  if (!w) return;
  GMimeStream *mem = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(w, mem);
  GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
  std::string data(reinterpret_cast<const char *>(bytes->data), bytes->len);
  g_object_unref(mem);
  if (!data.empty()) out.push_back(to_crlf(data));
}

void all_contents(const nfmessage &m, std::set<std::string> &out) {
  out.insert(to_crlf(m.textbody));
  out.insert(to_crlf(m.htmlbody));
  for (const nfatt &a : m.atts) {
    if (a.simple) out.insert(to_crlf(a.simple->data));
    if (a.embedded) all_contents(*a.embedded, out);
  }
}

// The second conversion must give the neutral message of the first, up to what the writer
// normalises on purpose (line ends of encoded text, white space of plain subjects, the
// order of related and mixed files, a created Message-Id).
void expect_same(const nfmessage &a, const nfmessage &b, const std::string &where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a.sendername, b.sendername);
  EXPECT_EQ(a.senderaddr, b.senderaddr);
  EXPECT_EQ(collapse_space(a.subject), collapse_space(b.subject));
  EXPECT_EQ(a.date, b.date);
  EXPECT_EQ(one_line(a.notifhash), b.notifhash);
  if (!a.message_id.empty()) {
    EXPECT_EQ(one_line(a.message_id), b.message_id);
  }
  EXPECT_EQ(to_crlf(a.textbody), to_crlf(b.textbody));
  EXPECT_EQ(to_crlf(a.htmlbody), to_crlf(b.htmlbody));
  if (!a.textbody.empty() || !a.htmlbody.empty()) {
    EXPECT_EQ(charset_of_codepage(a.codepage), charset_of_codepage(b.codepage));
  }
  ASSERT_EQ(a.recips.size(), b.recips.size());
  for (auto i = a.recips.begin(), j = b.recips.begin(); i != a.recips.end(); ++i, ++j) {
    EXPECT_EQ(i->address, j->address);
    EXPECT_EQ(i->name, j->name);
    EXPECT_EQ(i->kind, j->kind);
  }
  std::vector<std::string> fa, fb;
  std::vector<const nfmessage *> ea, eb;
  auto files = [](const nfmessage &m, std::vector<std::string> &f, std::vector<const nfmessage *> &e) {
    for (const nfatt &x : m.atts) {
      if (x.simple) f.push_back(sha256_hex(x.simple->data) + " " + x.simple->filename + " " + x.simple->contentid);
      if (x.embedded) e.push_back(x.embedded);
    }
    std::sort(f.begin(), f.end());
  };
  files(a, fa, ea);
  files(b, fb, eb);
  EXPECT_EQ(fa, fb);
  ASSERT_EQ(ea.size(), eb.size());
  for (size_t i = 0; i < ea.size(); ++i) expect_same(*ea[i], *eb[i], where + " > embedded " + std::to_string(i));
}

// The writer's byte form: CR LF everywhere, no line past 998 bytes, base64 lines of at most
// 76 characters, boundaries and created Message-Ids of the stated forms.
void expect_layout(const std::string &text) {
  size_t start = 0;
  bool in_base64 = false, in_header = true;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.find('\n'), std::string::npos) << "bare LF at " << start;
    ASSERT_EQ(line.find('\r'), std::string::npos) << "bare CR at " << start;
    EXPECT_LE(line.size(), 998u);
    if (line.rfind("--------------Boundary-", 0) == 0) {
      in_header = true;
      in_base64 = false;
    } else if (in_header && line.empty()) {
      in_header = false;
    } else if (in_header && line == "Content-Transfer-Encoding: base64") {
      in_base64 = true;
    } else if (!in_header && in_base64 && !line.empty()) {
      EXPECT_LE(line.size(), 76u) << line;
    }
    start = end + 2;
  }
  std::regex boundary_param("boundary=\"([^\"]*)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), boundary_param), e; it != e; ++it)
    EXPECT_TRUE(std::regex_match((*it)[1].str(), boundary_form())) << (*it)[1];
}

struct PythonView {
  std::multiset<std::string> leaves;  // sha256 of each decoded leaf
  std::string defects;
};

// Runs the Python checker once over every output; its view of each, by output path.
std::map<std::string, PythonView> python_views(
    const std::vector<std::pair<std::string, std::string>> &outputs_and_originals) {
  std::string list = std::string(ZV_BINARY_DIR) + "/core_mime_corpus_" + std::to_string(getpid()) + ".lst";
  std::string lines;
  for (const auto &[out, orig] : outputs_and_originals) lines += out + "\t" + orig + "\n";
  spit(list, lines);
  // Debian's interpreter: the one whose email package and test samples the test uses.
  std::string py = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::string cmd = py + " " ZV_SOURCE_DIR "/tests/core_mime/mime_check.py '" + list + "' 2>&1";
  std::map<std::string, PythonView> views;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return views;
  char buf[65536];
  PythonView *current = nullptr;
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind("== ", 0) == 0) {
      current = &views[line.substr(3)];
    } else if (current && line.rfind("leaf ", 0) == 0) {
      current->leaves.insert(line.substr(line.rfind(' ') + 1));
    } else if (current) {
      current->defects += line + "\n";
    }
  }
  pclose(p);
  remove(list.c_str());
  return views;
}

TEST(MimeCorpus, RoundTripsKeepContentAndForm) {
  std::vector<std::string> files = corpus_files();
  ASSERT_GE(files.size(), 6u);
  size_t python_samples = 0;
  std::vector<std::pair<std::string, std::string>> outputs;
  std::map<std::string, std::multiset<std::string>> expected;
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string &file = files[n];
    SCOPED_TRACE(file);
    if (file.find("test_email") != std::string::npos) ++python_samples;
    std::string original = slurp(file);
    nfmessage first;
    uint32_t rc = 0;
    std::string text = roundtrip(original, &first, &rc);
    ASSERT_EQ(rc, 0u);
    ASSERT_FALSE(text.empty());
    expect_layout(text);

    // nothing of the original is lost on the way into the neutral form
    {
      mfmessage parsed(original);
      std::vector<std::string> leaves;
      if (parsed.gmime()) original_leaves(g_mime_message_get_mime_part(parsed.gmime()), leaves);
      std::set<std::string> held;
      all_contents(first, held);
      for (const std::string &leaf : leaves)
        EXPECT_TRUE(held.count(leaf)) << "original part lost: " << leaf.substr(0, 80);
    }

    // stable: the same neutral message gives the same text
    mfmessage again;
    ASSERT_EQ(again.nf2mf(first), 0u);
    EXPECT_EQ(again.text(), text);

    // GMime re-parses it into the same neutral message
    mfmessage reparsed(text);
    ASSERT_NE(reparsed.gmime(), nullptr);
    nfmessage second;
    ASSERT_EQ(reparsed.mf2nf(second), 0u);
    expect_same(first, second, file);

    std::string out = std::string(ZV_BINARY_DIR) + "/core_mime_corpus_" + std::to_string(n) + ".eml";
    spit(out, text);
    outputs.emplace_back(out, file);
    contents(first, expected[out]);
  }
  // Python's strict parser accepts every output, and every content of the neutral message is
  // among its decoded parts byte for byte (text bodies go out base64-encoded as they are).
  std::map<std::string, PythonView> views = python_views(outputs);
  for (const auto &[out, orig] : outputs) {
    SCOPED_TRACE(orig);
    auto view = views.find(out);
    ASSERT_NE(view, views.end()) << "Python gave no view";
    EXPECT_EQ(view->second.defects, "");
    for (const std::string &h : expected[out])
      EXPECT_GT(view->second.leaves.count(h), 0u) << "content " << h << " missing in Python's view";
    remove(out.c_str());
  }
  if (python_samples == 0) GTEST_SKIP() << "python3 test suite samples not installed";
}

// Cyrillic samples: the neutral form holds the expected windows-1251 texts.
TEST(MimeCorpus, CyrillicSamplesDecodeToWindows1251) {
  auto load = [](const char *name) {
    mfmessage m(slurp(std::string(ZV_SOURCE_DIR "/tests/core_mime/corpus/") + name));
    nfmessage nf;
    EXPECT_EQ(m.mf2nf(nf), 0u);
    return nf;
  };
  nfmessage koi = load("koi8r_qp.eml");
  EXPECT_EQ(koi.sendername, "\xC8\xE2\xE0\xED \xCF\xE5\xF2\xF0\xEE\xE2");  // "Иван Петров"
  EXPECT_EQ(koi.subject, "Re: \xCE\xF2\xF7\xB8\xF2 \xE7\xE0 \xEA\xE2\xE0\xF0\xF2\xE0\xEB");
  EXPECT_EQ(koi.codepage, 20866u);
  EXPECT_EQ(koi.message_id, "<koi8r.1@example.ru>");

  nfmessage utf = load("utf8_rfc2231.eml");
  ASSERT_EQ(utf.atts.size(), 2u);
  // "Годовой отчёт.pdf" from an RFC 2231 name in two pieces
  EXPECT_EQ(utf.atts.front().simple->filename,
            "\xC3\xEE\xE4\xEE\xE2\xEE\xE9 \xEE\xF2\xF7\xB8\xF2.pdf");
  EXPECT_EQ(utf.atts.back().simple->filename, "\xC4\xE0\xED\xED\xFB\xE5.bin");  // "Данные.bin"

  nfmessage raw = load("raw8bit_cp1251.eml");
  EXPECT_EQ(raw.sendername, "\xC2\xE0\xF1\xE8\xEB\xE8\xE9");  // "Василий"
  EXPECT_EQ(raw.codepage, 1251u);

  nfmessage nested = load("nested.eml");
  ASSERT_EQ(nested.atts.size(), 1u);
  const nfmessage *in1 = nested.atts.front().embedded;
  ASSERT_NE(in1, nullptr);
  EXPECT_EQ(in1->codepage, 28595u);
  ASSERT_EQ(in1->atts.size(), 2u);
  EXPECT_EQ(in1->atts.front().simple->filename, "\xF0\xE8\xF1\xF3\xED\xEE\xEA.png");  // "рисунок.png"
  ASSERT_NE(in1->atts.back().embedded, nullptr);
  EXPECT_EQ(in1->atts.back().embedded->codepage, 20866u);
}

}  // namespace
