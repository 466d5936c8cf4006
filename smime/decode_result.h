// The result record of a decode and the storage of its verification report.
#pragma once
#include <cstdint>
#include <string_view>

#include "tmrsmime.h"

namespace smime {

// Releases a result still held, makes a zeroed record with StatusDecrypt and StatusSign
// MHA_NOT_SIGNED and opens an empty report. 0 or -1.
int create_result(MHA_CTX *context);
// Moves the report text into Result->Report (NUL-terminated) and closes the report. 0 or -1.
int close_result(MHA_CTX *context);
// Appends text to the open report; on failure pushes the write errors and gives -1.
int write_report(MHA_CTX *context, std::string_view text);
// The held result (null when none); take_result hands it over and forgets it.
MHA_RESULT *held_result(MHA_CTX *context);
MHA_RESULT *take_result(MHA_CTX *context);

// Adds one checked attachment signature to the signer list: a signer already listed keeps
// its first failing status; a new signer takes over signer_cert (set to null). A certificate
// not taken over is released and *signer_cert cleared. 0 or -1.
int add_cert_to_chain(MHA_CTX *context, int32_t status, const char *name,
                      PCCA_CERT *signer_cert);

}  // namespace smime
