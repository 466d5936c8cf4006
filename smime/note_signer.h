// Signer records of the detached note signatures (NSG_*): who a certificate serial names, in
// the module's words, and the texts of a check status.
#pragma once
#include "tmrsmime.h"
#include "zdms.h"

namespace smime {

// The NSG_check_note text of a check status; any value outside 0..3 reads as 4.
const char *note_status_text(int status);
// Status 0..4 of a check value (values outside 0..3 become 4).
int note_status(int status);

// 0xE00B0003 (step, function) on stack 1.
void push_note_step(const char *step, const char *function);
// 0xE00B0001 on both stacks and 0xE00B0003 ("malloc", function); returns -1.
int note_no_memory(const char *function);

// Fills record (cleared first) for the certificate named by serial: IsOwn, Cert, Name, Alias.
// A certificate that cannot be found or named leaves Cert null, Name "Unknown" and Alias
// empty, with the failure on the stacks, and still gives 0. NotesName stays null: ZDMS does
// not list certificate name entries. -1 only without memory (the record is then empty).
int get_signer_record(MHA_CTX *context, const CertIssuerSerial *serial, NSG_SIGNER &record);
// Releases the record's texts and certificate and clears them.
void release_signer(MHA_CTX *context, NSG_SIGNER &record);

}  // namespace smime
