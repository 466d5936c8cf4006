// The module's per-user context (MHA_CTX) and the small records it holds. Shared by the
// encoder, the notification text and the decoder: each side owns its group of members and
// its release function; MHA_zcert_final releases every group.
//
// Temporary data (package, hash stream, level texts, signature records, notification text)
// is held in memory in SecureBuffers, never in files: the buffers are overwritten with zeros
// when they are released, so no plain message text reaches the disk.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "secure_buffer.h"
#include "tmrsmime.h"
#include "zdms.h"

namespace smime {

// Deepest nesting level of the package (level 0 is the main message).
constexpr int kMaxLevel = 127;

// A temporary text being built: its bytes, and the kept bytes (the encoder's "Body:" text)
// that are appended after them when the text is read back.
struct TempText {
  bool open = false;
  SecureBuffer data;
  SecureBuffer kept;
  void reset() {
    open = false;
    data.clear();
    kept.clear();
  }
  // Opens an empty text (earlier contents dropped).
  void start() {
    reset();
    open = true;
  }
  // data followed by kept, as one buffer; the text is closed. false without memory.
  bool read_back(SecureBuffer &out);
};

// A sender or recipient of the package. name holds the display name, or the address when
// the caller gave none.
struct AddressNode {
  std::string type;
  std::string name;
  std::string address;
};

// One attachment signature (or a carried signature-record file, number 0) of a level.
struct SignNode {
  std::string signer;
  std::string hash_text;
  int number = 0;
  std::string name;
  SecureBuffer signature;  // DER signature, or the carried file's bytes
  int level = 0;
};

// Letters of the archive sort modes: N none, D day, M month, Y year.
char sort_letter(uint32_t mode);

}  // namespace smime

struct MHA_CTX {
  // crypto handle
  CryptoApiContext *Cca = nullptr;
  int32_t CryptoOpen = 0;
  const char *Email = nullptr;
  // own certificate
  PCCA_CERT OwnCert = nullptr;
  CertIssuerSerial *OwnSerial = nullptr;
  char *OwnerName = nullptr;   // from ZDMS, freed with CCA_free
  char *CommonName = nullptr;  // from ZDMS, freed with CCA_free
  // encoder
  smime::TempText Package;
  smime::TempText HashStream;
  std::array<smime::TempText, smime::kMaxLevel + 1> Levels;
  int32_t EncodeFlags = 0;
  std::string BoundaryTemplate;  // "----_=_NextPart_" ... with the level as 3 hex digits
  int32_t Level = 0;
  std::string SignedBoundary;
  int32_t ToStarted = 0;
  int32_t CcStarted = 0;
  std::optional<smime::AddressNode> Sender;
  std::vector<smime::AddressNode> Recipients;
  int32_t CollectRecipients = 0;
  // certificate settings (set_flag_auto_mode)
  int32_t Offline = 0;
  int32_t IncludeOwnCert = 0;
  int32_t AddToStore = 0;
  int32_t CertMark200 = 0;
  int32_t BinaryTransfer = 0;
  std::vector<PCCA_CERT> RecipientCerts;
  // attachment signatures
  std::vector<smime::SignNode> Signs;
  int32_t RecordPresent = 0;
  smime::SecureBuffer Records;
  // archive settings
  uint32_t ArchiveFlags = 0;
  int32_t ArchiveOut = 0;
  std::string ArchivePathOut;
  char ArchiveOutSort = 'N';
  int32_t ArchiveIn = 0;
  std::string ArchivePathIn;
  char ArchiveInSort = 'N';
  // decoder: the decode flags of the current decode, result-detail settings and the
  // decoder's own state, released through ReleaseDecoder when the decoder set it
  int32_t InSmimeFlag = 0;
  uint32_t InputMessageFlags = 0;
  int32_t SaveResults = 0;
  std::string ResultsPath;
  char ResultsSort = 'N';
  void *Decoder = nullptr;
  void (*ReleaseDecoder)(MHA_CTX *context) = nullptr;
  // notification text
  smime::TempText Notify;
  int32_t NotifyToStarted = 0;
  int32_t NotifyCcStarted = 0;
  // configuration
  char SectionName[260] = {};
  // hash text of a ready MIME message
  char HashStr[256] = {};
  // flags
  int32_t IsErrorEncode = 0;
  int32_t ArchiveNotifyStamp = 0;
  int32_t NotUseSkzi = 0;
};

namespace smime {
// Drops every piece of encoder state (as MHA_encode_free); the context stays usable.
void release_encoder(MHA_CTX *context);
// Releases the recipient-certificate array.
void release_recipient_certs(MHA_CTX *context);
}  // namespace smime
