// Certificates that fail the check, and servers that strip the upgrade, end the connection
// before any credentials are sent.
#include <gtest/gtest.h>

#include "backends/ca_store.h"
#include "backends/imapcli.h"
#include "backends/pop3cli.h"
#include "backends/smtpcli.h"
#include "live_fixture.h"

using namespace zvcli;

namespace {

const char kSecret[] = "NeverSendMe";

// Starts the client of the protocol; returns the start result.
ResultCode start_client(const std::string &proto, int mode, int port) {
  if (proto == "imap") {
    IMAPCLI c("localhost", peers::kUser, kSecret, port, 5, 1 << 20, mode, nullptr);
    return c.start();
  }
  if (proto == "pop3") {
    POP3CLI c("localhost", peers::kUser, kSecret, port, 5, 1 << 20, mode, nullptr);
    return c.start();
  }
  ResultCode st = 0;
  SMTPCLI c("localhost", port, 5, "x", 1, mode, 1, nullptr, st);
  EXPECT_EQ(st, 0u);
  return c.start(peers::kUser, kSecret);
}

}  // namespace

class TlsRefusal : public LiveTest {};

TEST_F(TlsRefusal, BadCertificatesEndTheConnectionWithoutCredentials) {
  struct Case { const char *proto; int fixed; } protos[] = {{"imap", 993}, {"pop3", 995}, {"smtp", 465}};
  const char *certs[] = {"wronghost", "expired", "untrusted"};
  for (const Case &p : protos) {
    for (const char *cert : certs) {
      for (int mode : {2, 3}) {
        Fake srv(std::string("tls-") + p.proto, p.fixed, cert);
        ASSERT_TRUE(srv.ready);
        EXPECT_EQ(start_client(p.proto, mode, 10), 0xE0640002u)
            << p.proto << " " << cert << " mode " << mode;
        srv.child.stop();
        EXPECT_EQ(srv.received().find(kSecret), std::string::npos);
        EXPECT_EQ(srv.received(), "") << "nothing is sent over an unverified channel";
      }
    }
  }
}

TEST_F(TlsRefusal, AGoodCertificateIsAccepted) {
  // The same fake server with the right certificate: proves the refusals above are the
  // certificate's doing.
  Fake srv("tls-imap", 993, "srv");
  ASSERT_TRUE(srv.ready);
  EXPECT_EQ(start_client("imap", 2, 10), 0u);
  srv.child.stop();
  EXPECT_NE(srv.received().find(kSecret), std::string::npos);
}

TEST_F(TlsRefusal, StrippedUpgradeEndsTheConnectionWithoutCredentials) {
  struct Case { const char *mode; const char *proto; int port; int client_mode; } cases[] = {
      {"strip-imap", "imap", 143, 1}, {"strip-imap", "imap", 143, 3},
      {"strip-pop3", "pop3", 110, 1}, {"strip-pop3", "pop3", 110, 3},
      {"strip-smtp", "smtp", 587, 1}, {"strip-smtp", "smtp", 587, 3}};
  for (const Case &c : cases) {
    Fake srv(c.mode, c.port);
    ASSERT_TRUE(srv.ready);
    EXPECT_EQ(start_client(c.proto, c.client_mode, c.port), 0xE06C0004u)
        << c.mode << " mode " << c.client_mode;
    srv.child.stop();
    std::string got = srv.received();
    EXPECT_EQ(got.find(kSecret), std::string::npos) << got;
    EXPECT_EQ(got.find("LOGIN"), std::string::npos) << got;
    EXPECT_EQ(got.find("PASS"), std::string::npos) << got;
    EXPECT_EQ(got.find("AUTH"), std::string::npos) << got;
  }
}

// The trusted certificates are read once and shared while their file is unchanged; a changed
// file takes effect at the next connection: emptied, the same server is refused; restored, it
// is accepted again.
TEST_F(TlsRefusal, TrustedFileIsReadOnceAndAChangeTakesEffectAtTheNextConnection) {
  const std::string file = std::getenv("SSL_CERT_FILE");
  const std::string trusted = peers::read_file(file);
  ASSERT_NE(trusted.find("BEGIN CERTIFICATE"), std::string::npos);
  struct restore {
    const std::string &file, &text;
    ~restore() { peers::write_file(file, text); }
  } guard{file, trusted};

  X509_STORE *first = shared_ca_store(), *again = shared_ca_store();
  EXPECT_EQ(first, again) << "read again although unchanged";
  X509_STORE_free(first);
  X509_STORE_free(again);

  struct Step {
    const char *text;
    ResultCode want;
  } steps[] = {{"", 0xE0640002u}, {nullptr, 0u}};  // nullptr: the trusted file as it was
  for (const Step &s : steps) {
    peers::write_file(file, s.text ? s.text : trusted);
    Fake srv("tls-imap", 993, "srv");
    ASSERT_TRUE(srv.ready);
    EXPECT_EQ(start_client("imap", 2, 10), s.want) << (s.text ? "emptied" : "restored");
    srv.child.stop();
  }
}
