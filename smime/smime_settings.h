// Settings of the module from the [TmrSmime] section of the configuration file.
#pragma once
#include <cstdint>

struct MHA_CTX;

namespace smime {

// Turns "CertificateFlags" and "OutputMessageFlags" into the context's certificate marks and
// the ZDMS flags (CCA_set_flag). Called before every encode, decode and refresh. 0 or -1.
int set_flag_auto_mode(MHA_CTX *context);
// ZDMS flags of the two settings (exposed for tests).
uint32_t zdms_flags_of(uint32_t certificate_flags, uint32_t output_flags);
// Archive settings ("ArchiveFlags", paths and sort modes). 0 or -1.
int set_archive_mode(MHA_CTX *context);
// Result-detail settings of a decode ("InputMessageFlags", "SaveProcessedPath",
// "InProcessedSort"). 0 or -1.
int set_result_detail_mode(MHA_CTX *context);
// "OutputMessageFlags", or false when it cannot be read.
bool read_output_flags(MHA_CTX *context, uint32_t &value);

}  // namespace smime
