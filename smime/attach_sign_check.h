// Attachment signatures of a received package: the signature-record files ("TMRSIGN.TMS")
// are parsed, each record's attachment is looked up at its level, verified, reported and its
// signer listed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoder_state.h"
#include "secure_buffer.h"
#include "tmrsmime.h"

namespace smime {

// One record of a signature-record file.
struct RecordSign {
  std::string signer;
  std::string hash_text;
  std::string attachment;
  std::string signer_type;     // empty when absent
  std::string signer_address;  // empty when absent
  SecureBuffer signature;
  bool duplicate = false;
};

// True for "TMRSIGN.TMS" (any case) and exactly "ЭЦП.tms".
bool is_record_file_name(const char *name);
// Parses a record file. 0, or -1 with the entries pushed (and records emptied).
int create_chain_of_sign(const uint8_t *data, size_t n, std::vector<RecordSign> &records);
// Marks each later record with the same attachment name and hash text as a duplicate.
void mark_duplicate_signs(std::vector<RecordSign> &records);
// Checks every record file of the chain, writing the detail lines of every object on the
// way. Sets state.AttachFailure for a bad, missing or changed attachment. 0 or -1.
int check_objects_in_chain(MHA_CTX *context, DecoderState &state);

}  // namespace smime
