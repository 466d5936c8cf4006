/*
 * Reads the few fields needed from an enveloped message without copying: the wrapped keys, the
 * content cipher and its parameters. read_envelope_fields walks down the nested elements with one
 * DerReader per level, each confined to its parent's content, and read_gost89_params then takes
 * the parameter span apart. The spans point into the caller's buffer, which must outlive them.
 * After a false answer the output may be partly filled.
 */
#include "capi/envelope_fields.h"

#include <cstring>

namespace zv::capi {

namespace {

// Whole tag octets including the constructed bit, so one comparison also rejects a primitive
// encoding of a SEQUENCE or SET.
constexpr uint8_t kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOctetString = 0x04, kOid = 0x06,
                  kContext0 = 0xA0;

// envelopedData, 1.2.840.113549.1.7.3
constexpr uint8_t kEnvelopedOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};

// One element: its tag, its content and the whole encoding.
struct Tlv {
  uint8_t tag = 0;
  DerSpan content;
  DerSpan whole;
};

// Reads elements one after another from a span.
class DerReader {
 public:
  explicit DerReader(DerSpan span) : p_(span.data), end_(span.data + span.size) {}
  bool at_end() const { return p_ == end_; }

  // The next element; false at the end or on anything but a definite low-tag encoding.
  bool next(Tlv &out) {
    const uint8_t *start = p_;
    if (end_ - p_ < 2) return false;
    const uint8_t tag = *p_++;
    // All five low bits set announce a tag number in further octets, which is not supported.
    if ((tag & 0x1F) == 0x1F) return false;
    size_t len = *p_++;
    if (len & 0x80) {
      const size_t octets = len & 0x7F;
      // Zero octets would be the indefinite form. At most four are accepted, so len cannot
      // overflow: 82 01 00 gives (1 << 8) | 0 = 256.
      if (octets == 0 || octets > 4 || size_t(end_ - p_) < octets) return false;
      len = 0;
      for (size_t i = 0; i < octets; ++i) len = (len << 8) | *p_++;
    }
    // Compares with the bytes left instead of adding len to the pointer, which could run past the
    // buffer.
    if (size_t(end_ - p_) < len) return false;
    out.tag = tag;
    out.content = {p_, len};
    p_ += len;
    out.whole = {start, size_t(p_ - start)};
    return true;
  }

  // A wrong tag still consumes the element, so an optional element has to be read with next and
  // tested afterwards, as read_envelope_fields does.
  bool expect(uint8_t tag, Tlv &out) { return next(out) && out.tag == tag; }

 private:
  const uint8_t *p_;
  const uint8_t *end_;
};

// KeyTransRecipientInfo: SEQUENCE { version, rid, keyEncryptionAlgorithm, encryptedKey }.
bool read_recipient(const Tlv &ri, DerSpan &encrypted_key) {
  // An empty span with a true answer stands for a recipient that has no key of this kind.
  encrypted_key = {};
  if (ri.tag != kSequence) return true;  // another kind of recipient: tagged, not a SEQUENCE
  DerReader r(ri.content);
  Tlv version, rid, alg, key;
  if (!r.expect(kInteger, version) || !r.next(rid) || !r.expect(kSequence, alg) ||
      !r.expect(kOctetString, key) || !r.at_end())
    return false;
  encrypted_key = key.content;
  return true;
}

}  // namespace

bool read_envelope_fields(const uint8_t *der, size_t length, EnvelopeFields &out) {
  out = EnvelopeFields{};
  Tlv info, type, explicit0, env;
  DerReader top({der, length});
  if (!top.expect(kSequence, info)) return false;
  DerReader ci(info.content);
  if (!ci.expect(kOid, type) || type.content.size != sizeof kEnvelopedOid ||
      std::memcmp(type.content.data, kEnvelopedOid, sizeof kEnvelopedOid) != 0 ||
      !ci.expect(kContext0, explicit0))
    return false;
  DerReader outer(explicit0.content);
  if (!outer.expect(kSequence, env)) return false;
  // EnvelopedData: version, [0] originatorInfo OPTIONAL, recipientInfos, encryptedContentInfo.
  DerReader ed(env.content);
  Tlv version, item;
  if (!ed.expect(kInteger, version) || !ed.next(item)) return false;
  // item is either the optional originatorInfo or already the recipient set; in the first case the
  // next element replaces it.
  if (item.tag == kContext0 && !ed.next(item)) return false;
  if (item.tag != kSet) return false;
  DerReader ris(item.content);
  while (!ris.at_end()) {
    Tlv ri;
    DerSpan key;
    // The count is checked before reading, so a message with more than kMaxEnvelopeRecipients is
    // refused as a whole and not cut short.
    if (out.encrypted_keys.size() >= kMaxEnvelopeRecipients || !ris.next(ri) ||
        !read_recipient(ri, key))
      return false;
    // Skipped kinds are added as empty spans, so the index stays the recipient's position in the
    // message.
    out.encrypted_keys.push_back(key);
  }
  // EncryptedContentInfo: contentType, contentEncryptionAlgorithm { OID, params }, ...
  Tlv eci, content_type, alg, oid, params;
  if (!ed.expect(kSequence, eci)) return false;
  DerReader e(eci.content);
  if (!e.expect(kOid, content_type) || !e.expect(kSequence, alg)) return false;
  DerReader a(alg.content);
  if (!a.expect(kOid, oid)) return false;
  out.cipher_oid = oid.content;
  if (!a.at_end()) {
    if (!a.next(params) || !a.at_end()) return false;
    // Kept with tag and length because read_gost89_params expects the complete SEQUENCE. Without
    // parameters the span stays empty.
    out.cipher_params = params.whole;
  }
  return true;
}

bool read_gost89_params(DerSpan params, uint8_t iv[8], DerSpan &param_oid) {
  DerReader outer(params);
  Tlv seq, iv_tlv, oid;
  if (!outer.expect(kSequence, seq) || !outer.at_end()) return false;
  DerReader r(seq.content);
  // The size must be exactly 8, as the copy below reads that many bytes. iv and param_oid are
  // written only after all checks have passed.
  if (!r.expect(kOctetString, iv_tlv) || iv_tlv.content.size != 8 || !r.expect(kOid, oid) ||
      !r.at_end())
    return false;
  std::memcpy(iv, iv_tlv.content.data, 8);
  param_oid = oid.content;
  return true;
}

}  // namespace zv::capi
