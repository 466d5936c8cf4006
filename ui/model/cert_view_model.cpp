/*
 * Turns one X.509 certificate, the stores around it and a moment in time into the finished texts
 * of a three-tab view, in English or Russian. build_cert_view drives the work: it builds the chain
 * once, takes the overall status from it for the first tab and walks the same chain again for the
 * path tab. The helpers read parts of the OpenSSL certificate and copy them into strings, so the
 * finished model holds no OpenSSL pointers. Labels and status texts come from constant tables. A
 * time, serial number or parameter set that cannot be read becomes an empty text, not an error.
 */
#include "model/cert_view_model.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <memory>

#include "model/gost_names.h"
#include "model/time_text.h"

namespace tmrui {
namespace {

using zv::capi::Certificate;

// The value of an enumerator is the index of its row in kTexts, so a new text needs an enumerator
// and a row at the same position. kCount stays last because it serves as the number of texts.
enum class T {
  kCertificate,
  kGeneral,
  kDetails,
  kPath,
  kInfo,
  kPurposes,
  kAllPurposes,
  kIssuedTo,
  kIssuedBy,
  kEmail,
  kValidFrom,
  kValidTo,
  kKeyPresent,
  kKeyAbsent,
  kField,
  kValue,
  kVersion,
  kSerial,
  kSignatureAlgorithm,
  kIssuer,
  kSubject,
  kPublicKey,
  kKeyParameters,
  kThumbAlgorithm,
  kThumbprint,
  kCritical,
  kPathHeading,
  kPathStatus,
  kPathName,
  kPathLinkStatus,
  kCount
};

struct Pair {
  const char *english, *russian;
};

constexpr Pair kTexts[] = {
    {"Certificate", "Сертификат"},
    {"General", "Общие"},
    {"Details", "Состав"},
    {"Certification Path", "Путь сертификации"},
    {"Certificate Information", "Сведения о сертификате"},
    {"This certificate is intended for the following purposes:",
     "Этот сертификат предназначен для следующих целей:"},
    {"All purposes", "Все назначения"},
    {"Issued to:", "Кому выдан:"},
    {"Issued by:", "Кем выдан:"},
    {"E-mail:", "Электронная почта:"},
    {"Valid from:", "Действителен с:"},
    {"Valid to:", "Действителен по:"},
    {"You have a private key that corresponds to this certificate.",
     "Есть закрытый ключ, соответствующий этому сертификату."},
    {"There is no private key for this certificate.", "Закрытого ключа для этого сертификата нет."},
    {"Field", "Поле"},
    {"Value", "Значение"},
    {"Version", "Версия"},
    {"Serial number", "Серийный номер"},
    {"Signature algorithm", "Алгоритм подписи"},
    {"Issuer", "Издатель"},
    {"Subject", "Субъект"},
    {"Public key", "Открытый ключ"},
    {"Public key parameters", "Параметры открытого ключа"},
    {"Thumbprint algorithm", "Алгоритм отпечатка"},
    {"Thumbprint", "Отпечаток"},
    {" (critical)", " (критическое)"},
    {"Certification path", "Путь сертификации"},
    {"Certificate status:", "Состояние сертификата:"},
    {"Certificate", "Сертификат"},
    {"Status", "Состояние"},
};
// Catches a missing or surplus row, but not two rows in the wrong order: those still compile and
// show the wrong labels.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<size_t>(T::kCount));

// The index is not checked, so id must be a real text and not kCount.
std::string tr(T id, bool ru) {
  const Pair &p = kTexts[static_cast<size_t>(id)];
  return ru ? p.russian : p.english;
}

// The sentence goes to the General tab for the certificate as a whole; the word goes beside a
// single link of the path.
struct StatusTexts {
  LinkStatus status;
  Pair sentence, word;
};

constexpr StatusTexts kStatus[] = {
    {LinkStatus::kRevoked,
     {"This certificate has been revoked by its certification authority.",
      "Этот сертификат отозван выпустившим его центром сертификации."},
     {"Revoked", "Отозван"}},
    {LinkStatus::kExpired,
     {"This certificate has expired.", "Срок действия этого сертификата истёк."},
     {"Expired", "Срок действия истёк"}},
    {LinkStatus::kNotYetValid,
     {"This certificate is not yet valid.", "Срок действия этого сертификата ещё не начался."},
     {"Not yet valid", "Ещё не действителен"}},
    {LinkStatus::kUntrusted,
     {"This certificate cannot be traced to a trusted root certification authority.",
      "Этот сертификат не удаётся проверить до доверенного корневого центра сертификации."},
     {"Untrusted", "Нет доверия"}},
    {LinkStatus::kValid,
     {"This certificate is valid.", "Этот сертификат действителен."},
     {"Valid", "Действителен"}},
};

// Searches by status, so the rows of kStatus need not follow the order of LinkStatus.
const StatusTexts &status_entry(LinkStatus s) {
  for (const auto &e : kStatus)
    if (e.status == s) return e;
  // The first row is the revoked one, so a status without a row reads as revoked and not as valid.
  // Putting another row first changes this fallback.
  return kStatus[0];
}

struct Purpose {
  const char *oid, *english, *russian;
};
// Extended key usage OIDs in dotted form, matched as whole strings by purposes().
constexpr Purpose kPurposes[] = {
    {"1.3.6.1.5.5.7.3.4", "Protects e-mail messages", "Защита сообщений электронной почты"},
    {"1.3.6.1.5.5.7.3.2", "Proves the client's identity", "Подтверждение подлинности клиента"},
    {"1.3.6.1.5.5.7.3.1", "Proves the server's identity", "Подтверждение подлинности сервера"},
    {"1.3.6.1.5.5.7.3.3", "Signs program code", "Подпись программного кода"},
    {"1.3.6.1.5.5.7.3.8", "Time stamping", "Установка штампа времени"},
    {"1.3.6.1.5.5.7.3.9", "Signs OCSP responses", "Подпись ответов OCSP"},
};

struct BioFree {
  void operator()(BIO *b) const { BIO_free(b); }
};

// The memory BIO keeps ownership of its bytes and does not end them with a NUL, so they are copied
// by length while the BIO still exists.
std::string bio_text(BIO *bio) {
  char *data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 && data != nullptr ? std::string(data, static_cast<size_t>(size)) : "";
}

// The common name, else the whole name.
std::string short_name(const X509_NAME *name) {
  // Starting at -1 searches from the first entry, so a name with several common names shows the
  // first. A negative answer means there is none.
  const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at >= 0) {
    unsigned char *utf8 = nullptr;
    const int n =
        ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
    // A negative length is a failed conversion and falls through to the whole name. An empty
    // common name has length 0 and is returned as it is, which is why build_cert_view checks the
    // caption for emptiness.
    if (n >= 0) {
      std::string out(reinterpret_cast<char *>(utf8), static_cast<size_t>(n));
      OPENSSL_free(utf8);
      return out;
    }
  }
  return name_text(name);
}

std::string time_text(const ASN1_TIME *t, bool ru) {
  struct tm parts {};
  // The null check has to come first: ASN1_TIME_to_tm takes a null time as the current time, which
  // would then be shown as a date of the certificate.
  if (t == nullptr || ASN1_TIME_to_tm(t, &parts) != 1) return std::string();
  // The broken-down time is in UTC, so timegm is needed; mktime would read it as local time and
  // shift the result by the zone's offset.
  return tmr_format_time(static_cast<int64_t>(timegm(&parts)), kFormatShortDate | kFormatTime, ru);
}

// The serial number as hexadecimal byte pairs with spaces between them: the digits 01A2FF become
// "01 A2 FF".
std::string serial_text(const X509 *x) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr), BN_free);
  if (!bn) return std::string();
  char *hex = BN_bn2hex(bn.get());
  std::string digits = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  // Pairs are cut from the left, so an odd number of digits needs a leading zero. A serial number
  // of zero comes as "0" and is shown as "00".
  if (digits.size() % 2 != 0) digits.insert(0, "0");
  std::string out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (i != 0) out += ' ';
    out += digits.substr(i, 2);
  }
  return out;
}

// The parameter-set OIDs of a GOST public key: a SEQUENCE of OIDs in the key's algorithm
// parameters.
std::string key_parameters(const X509 *x, bool ru) {
  // The get0 calls lend pointers into the certificate, so neither algorithm nor value is freed
  // here.
  X509_ALGOR *algorithm = nullptr;
  if (X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, X509_get_X509_PUBKEY(x)) != 1)
    return std::string();
  int type = 0;
  const void *value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, algorithm);
  // Parameters of another type, such as the NULL of an RSA key, leave the row's value empty.
  if (type != V_ASN1_SEQUENCE || value == nullptr) return std::string();
  const auto *seq = static_cast<const ASN1_STRING *>(value);
  const unsigned char *p = ASN1_STRING_get0_data(seq);
  long length = 0;
  int tag = 0, cls = 0;
  // For a SEQUENCE the string holds the whole encoding, header included. This call moves p past
  // the header and sets length to that of the content; bit 0x80 in its result reports a bad
  // header.
  if (ASN1_get_object(&p, &length, &tag, &cls, ASN1_STRING_length(seq)) & 0x80) return "";
  const unsigned char *end = p + length;
  std::string out;
  // d2i_ASN1_OBJECT moves p past the OID it reads, which advances the loop. The first element that
  // is not an OID ends it, and the names found so far are kept. The OIDs 1.2.643.2.2.35.1 and
  // 1.2.643.2.2.30.1 give "CryptoPro parameter set A, GOST R 34.11-94 hash, CryptoPro parameter
  // set".
  while (p < end && *p == V_ASN1_OBJECT) {
    ASN1_OBJECT *obj = d2i_ASN1_OBJECT(nullptr, &p, end - p);
    if (obj == nullptr) break;
    if (!out.empty()) out += ", ";
    out += algorithm_words(zv::capi::oid_text(obj), ru);
    ASN1_OBJECT_free(obj);
  }
  return out;
}

std::vector<std::string> purposes(const X509 *x, bool ru) {
  std::vector<std::string> out;
  auto *eku =
      static_cast<EXTENDED_KEY_USAGE *>(X509_get_ext_d2i(x, NID_ext_key_usage, nullptr, nullptr));
  // A certificate without the extended key usage extension is not restricted by it, so the list
  // gets the single line for all purposes.
  if (eku == nullptr) return {tr(T::kAllPurposes, ru)};
  for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) {
    const std::string oid = zv::capi::oid_text(sk_ASN1_OBJECT_value(eku, i));
    // An OID without a row in kPurposes stays in the list in dotted form, so no listed purpose is
    // dropped.
    std::string words = oid;
    for (const auto &p : kPurposes)
      if (oid == p.oid) words = ru ? p.russian : p.english;
    out.push_back(words);
  }
  EXTENDED_KEY_USAGE_free(eku);
  return out;
}

// One row per extension, in certificate order. The name is OpenSSL's long name, or the dotted OID
// when OpenSSL does not know it, so the names themselves are not translated; only the critical
// mark is.
std::vector<CertField> extension_fields(X509 *x, bool ru) {
  std::vector<CertField> out;
  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    X509_EXTENSION *ext = X509_get_ext(x, i);
    const ASN1_OBJECT *obj = X509_EXTENSION_get_object(ext);
    const int nid = OBJ_obj2nid(obj);
    std::string name = nid != NID_undef ? OBJ_nid2ln(nid) : zv::capi::oid_text(obj);
    if (X509_EXTENSION_get_critical(ext)) name += tr(T::kCritical, ru);
    std::unique_ptr<BIO, BioFree> text(BIO_new(BIO_s_mem()));
    std::string value;
    // With flags 0 the print call fails for an extension it cannot interpret. The row then stays
    // with its name and an empty value.
    if (text && X509V3_EXT_print(text.get(), ext, 0, 0) == 1) value = bio_text(text.get());
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    out.push_back({name, value});
  }
  return out;
}

std::vector<CertField> detail_fields(const Certificate &cert, bool ru) {
  X509 *x = cert.get();
  // The encoded version counts from zero, so a stored 2 is shown as "V3".
  std::vector<CertField> out = {
      {tr(T::kVersion, ru), "V" + std::to_string(X509_get_version(x) + 1)},
      {tr(T::kSerial, ru), serial_text(x)},
      {tr(T::kSignatureAlgorithm, ru), algorithm_words(cert.signature_algorithm_oid(), ru)},
      {tr(T::kIssuer, ru), name_text(X509_get_issuer_name(x))},
      {tr(T::kValidFrom, ru), time_text(X509_get0_notBefore(x), ru)},
      {tr(T::kValidTo, ru), time_text(X509_get0_notAfter(x), ru)},
      {tr(T::kSubject, ru), name_text(X509_get_subject_name(x))},
      {tr(T::kPublicKey, ru), algorithm_words(cert.public_key_algorithm_oid(), ru)},
      {tr(T::kKeyParameters, ru), key_parameters(x, ru)},
  };
  // The labels of the validity rows end with a colon on the General tab only.
  for (auto &f : out)
    if (!f.name.empty() && f.name.back() == ':') f.name.pop_back();
  // Added after the colons are stripped, so extension names keep their own punctuation.
  for (auto &f : extension_fields(x, ru)) out.push_back(std::move(f));
  out.push_back({tr(T::kThumbAlgorithm, ru), "sha1"});
  out.push_back({tr(T::kThumbprint, ru), cert.thumbprint()});
  return out;
}

}  // namespace

std::string name_text(const X509_NAME *name) {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  if (!out) return std::string();
  // The one-line format normally escapes bytes above 127. Clearing that flag leaves Cyrillic names
  // as readable UTF-8 instead of sequences such as \D0\98.
  X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  return bio_text(out.get());
}

std::string link_status_text(LinkStatus status, bool russian) {
  const Pair &p = status_entry(status).word;
  return russian ? p.russian : p.english;
}

CertViewModel build_cert_view(const Certificate &cert, const StoreContext &stores, time_t now,
                              bool ru) {
  X509 *x = cert.get();
  CertViewModel m;
  m.caption = short_name(X509_get_subject_name(x));
  if (m.caption.empty()) m.caption = tr(T::kCertificate, ru);
  m.tab_general = tr(T::kGeneral, ru);
  m.tab_details = tr(T::kDetails, ru);
  m.tab_path = tr(T::kPath, ru);

  // Built once and used for both the status sentence and the path rows, so the two tabs cannot
  // disagree about the chain.
  const std::vector<ChainLink> chain = build_cert_chain(cert, stores, now);
  const LinkStatus status = chain_status(chain);
  m.info_heading = tr(T::kInfo, ru);
  const Pair &sentence = status_entry(status).sentence;
  m.status_text = ru ? sentence.russian : sentence.english;
  m.status_ok = status == LinkStatus::kValid;
  m.purposes_heading = tr(T::kPurposes, ru);
  m.purposes = purposes(x, ru);
  m.general = {{tr(T::kIssuedTo, ru), short_name(X509_get_subject_name(x))},
               {tr(T::kIssuedBy, ru), short_name(X509_get_issuer_name(x))},
               {tr(T::kEmail, ru), cert.email_name()},
               {tr(T::kValidFrom, ru), time_text(X509_get0_notBefore(x), ru)},
               {tr(T::kValidTo, ru), time_text(X509_get0_notAfter(x), ru)}};
  m.key_text = tr(stores.private_key ? T::kKeyPresent : T::kKeyAbsent, ru);

  m.field_column = tr(T::kField, ru);
  m.value_column = tr(T::kValue, ru);
  m.fields = detail_fields(cert, ru);

  m.path_heading = tr(T::kPathHeading, ru);
  m.path_status_label = tr(T::kPathStatus, ru);
  m.path_name_column = tr(T::kPathName, ru);
  m.path_status_column = tr(T::kPathLinkStatus, ru);
  // The chain is stored from the certificate up to its root, and the tab wants the root first, so
  // it is walked backwards. With three links, i runs 2, 1, 0 and the depths are 0, 1, 2. Testing
  // before the decrement keeps the unsigned index from wrapping, also for an empty chain.
  for (size_t i = chain.size(); i-- > 0;) {
    m.path.push_back({static_cast<int>(chain.size() - 1 - i),
                      short_name(X509_get_subject_name(chain[i].cert.get())),
                      link_status_text(chain[i].status, ru)});
  }
  return m;
}

}  // namespace tmrui
