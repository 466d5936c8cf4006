// Domains of addresses, which GMime converts with libidn2: in the programs linked as one image
// a domain that is its own ASCII form is answered without the library, which is loaded on the
// first conversion that needs it.
#include <dlfcn.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <idn2.h>

#include <fstream>
#include <string>

#include "core/mime/mfmessage.h"
#include "core/mime/mime_gmime.h"
#include "servers/imap/imap_search_text.h"
#include "servers/imap/imap_view.h"

namespace {

struct Mailbox {
  std::string addr;      // as GMime reads it
  std::string idn_addr;  // as GMime writes it
};

Mailbox parse_one(const char *text) {
  Mailbox out;
  InternetAddressList *list = internet_address_list_parse(nullptr, text);
  if (list == nullptr) return out;
  if (internet_address_list_length(list) == 1) {
    InternetAddress *address = internet_address_list_get_address(list, 0);
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      InternetAddressMailbox *mailbox = INTERNET_ADDRESS_MAILBOX(address);
      out.addr = internet_address_mailbox_get_addr(mailbox);
      out.idn_addr = internet_address_mailbox_get_idn_addr(mailbox);
    }
  }
  g_object_unref(list);
  return out;
}

TEST(GMimeIdn, DomainsConvertBothWays) {
  g_mime_init();
  const struct {
    const char *text, *addr, *idn_addr;
  } rows[] = {
      // Read in its ASCII form, shown in Unicode; written back in the ASCII form.
      {"a@xn--80akhbyknj4f.xn--p1ai", "a@\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82\xD0\xB0\xD0\xBD"
                                      "\xD0\xB8\xD0\xB5.\xD1\x80\xD1\x84",
       "a@xn--80akhbyknj4f.xn--p1ai"},
      // Read in Unicode (UTF-8), written in the ASCII form.
      {"a@\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5.\xD1\x80\xD1\x84",
       "a@\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5.\xD1\x80\xD1\x84",
       "a@xn--80akhbyknj4f.xn--p1ai"},
      {"alice@test.local", "alice@test.local", "alice@test.local"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    const Mailbox m = parse_one(r.text);
    EXPECT_EQ(m.addr, r.addr);
    EXPECT_EQ(m.idn_addr, r.idn_addr);
  }
}

// What GMime writes for a domain (the ASCII form the conversion gives, else the domain as
// read) is the same through the program's conversion as through the library's own: for
// domains the library gives back as they are, lowercases, or refuses.
std::string written(int (*to_ascii)(const char *, char **, int), const std::string &domain) {
  char *ascii = nullptr;
  std::string out = domain;
  if (to_ascii(domain.c_str(), &ascii, 0) == IDN2_OK) out = ascii;
  idn2_free(ascii);
  return out;
}

TEST(GMimeIdn, WrittenDomainIsTheLibrarys) {
  void *lib = dlopen("libidn2.so.0", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using convert_fn = int (*)(const char *, char **, int);
  auto library = reinterpret_cast<convert_fn>(dlsym(lib, "idn2_to_ascii_8z"));
  ASSERT_NE(library, nullptr);
  const std::string long_label(63, 'x');
  const std::string domains[] = {
      "test.local", "mail.example.com.", "a_b.example", "1.2.3.4", "[127.0.0.1]", "",
      "TEST.Local", "Example.COM",                       // lowercased
      "-abc.example", "abc-.example", "ab--cd.example",  // refused: hyphens
      long_label + ".example", long_label + "x.example", // the longest label; one longer
      "xn--80akhbyknj4f.xn--p1ai", "XN--80AKHBYKNJ4F.xn--p1ai", "xn--zz.example",
      "\xD0\xB8\xD1\x81\xD0\xBF\xD1\x8B\xD1\x82\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5.\xD1\x80\xD1\x84",
  };
  for (const std::string &domain : domains) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(written(idn2_to_ascii_8z, domain), written(library, domain));
  }
}

// Whether libidn2 is mapped into this process.
bool idn2_loaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("libidn2") != std::string::npos) return true;
  return false;
}

// Mail whose addresses are ASCII (nearly all of it), read by the program as it reads every
// message: as the neutral form, as IMAP's ENVELOPE and as SEARCH's address text. None of them
// needs a conversion of a domain, and libidn2 stays unloaded (its pages cost every run).
TEST(GMimeIdn, AsciiAddressesAreReadWithoutTheLibrary) {
  g_mime_init();
  if (idn2_loaded()) GTEST_SKIP() << "libidn2 was loaded by an earlier test of this process";
  const std::string header =
      "From: Alice <alice@test.local>\r\n"
      "To: Bob <Bob@Example.COM>, carol@mail.example.org, \"D, E\" <d@[127.0.0.1]>\r\n"
      "Cc: Team: erin@TEST.local;\r\n";
  mfmessage mime(header + "Subject: s\r\n\r\nbody\r\n");
  nfmessage nf;
  ASSERT_EQ(mime.mf2nf(nf), 0u);
  EXPECT_EQ(nf.senderaddr, "alice@test.local");
  ASSERT_EQ(nf.recips.size(), 3u);
  EXPECT_EQ(nf.recips.front().address, "Bob@Example.COM");
  EXPECT_NE(envelope_addresses("Bob <Bob@Example.COM>").find("\"Example.COM\""),
            std::string::npos);
  GMimeMessage *m = mime_parse(header + "\r\nbody\r\n");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(search_address_text(GMIME_OBJECT(m), "To", nullptr),
            "Bob <Bob@Example.COM> <carol@mail.example.org>D, E <d@[127.0.0.1]>");
  g_object_unref(m);
  EXPECT_FALSE(idn2_loaded());
}

}  // namespace
