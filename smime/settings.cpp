/*
 * Reads the configuration section named in the context and turns its bit masks and paths into
 * context members and crypto flags. Each of the three set_ functions fills its own group of
 * members and returns 0, or -1 after pushing error entries. A failed read of CertificateFlags is
 * an error, while a failed read of OutputMessageFlags only counts as 0.
 */
#include <cstring>

#include "smime_context.h"
#include "smime_errors.h"
#include "smime_settings.h"
#include "tmr_conf.h"

namespace smime {
namespace {

// The extended-address record passed to CCA_set_flag (ZDMS does not read it).
struct ExtAddressRecord {
  int32_t use;
  char path[264];
};

bool read_number(MHA_CTX *ctx, const char *key, uint32_t def, uint32_t &value,
                 const char *function) {
  if (ZV_FAILED(TMR_ConfGetDWORDEx(ctx->SectionName, key, &value, nullptr, def))) {
    push_step("TMR_ConfGetDWORDEx", function);
    push_error(kStackBoth, kErrArchiveFlag, key, ctx->SectionName);
    return false;
  }
  return true;
}

// value is assigned only after a successful read, so on false it keeps what it had.
bool read_path(MHA_CTX *ctx, const char *key, const char *def, std::string &value,
               const char *function) {
  char buffer[TMR_CONF_MAX_NAME + 1] = {};
  if (ZV_FAILED(TMR_ConfGetPath(ctx->SectionName, key, buffer, def, nullptr))) {
    push_step("TMR_ConfGetPath", function);
    push_error(kStackBoth, kErrArchiveFlag, key, ctx->SectionName);
    return false;
  }
  value = buffer;
  return true;
}

}  // namespace

// Moves the configuration bits to the positions CCA_set_flag takes. For example certificate flags
// 0x205 and output flags 0x400 give 0x5, then 0x80, then 0x40, together 0xC5.
uint32_t zdms_flags_of(uint32_t certificate_flags, uint32_t output_flags) {
  uint32_t flags = certificate_flags & 0x7u;
  if (certificate_flags & 0x200u) flags |= 0x80u;
  if (output_flags & 0x80u) flags |= 0x8u;
  if (output_flags & 0x400u) flags |= 0x40u;
  return flags;
}

// Pushes no error entry, because set_flag_auto_mode carries on without these flags.
bool read_output_flags(MHA_CTX *context, uint32_t &value) {
  return !ZV_FAILED(TMR_ConfGetDWORD(context->SectionName, "OutputMessageFlags", &value, nullptr));
}

int set_flag_auto_mode(MHA_CTX *ctx) {
  uint32_t cert_flags = 0;
  if (ZV_FAILED(TMR_ConfGetDWORD(ctx->SectionName, "CertificateFlags", &cert_flags, nullptr))) {
    char path[TMR_CONF_MAX_NAME + 1] = {};
    TMR_ConfFilePath(path);
    push_step("TMR_ConfGetDWORD", "set_flag_auto_mode");
    push_error(kStackBoth, kErrConfigRead, path, ctx->SectionName, "CertificateFlags");
    return -1;
  }
  ctx->Offline = (cert_flags & 0x4u) != 0;
  ctx->IncludeOwnCert = (cert_flags & 0x1u) != 0;
  ctx->AddToStore = (cert_flags & 0x2u) != 0;
  ctx->CertMark200 = (cert_flags & 0x200u) != 0;
  uint32_t output = 0;
  ExtAddressRecord ext = {};
  if (read_output_flags(ctx, output)) {
    ctx->BinaryTransfer = (output & 0x10000u) != 0;
    if (output & 0x40000u) {
      char path[TMR_CONF_MAX_NAME + 1] = {};
      if (!ZV_FAILED(
              TMR_ConfGetPath(ctx->SectionName, "ExtendedAddressFilePath", path, "", nullptr)) &&
          path[0] != '\0') {
        ext.use = 1;
        // The record was zeroed at its declaration and the copy stops one byte short, so the path
        // stays NUL-terminated even when it is cut.
        std::strncpy(ext.path, path, sizeof ext.path - 1);
      }
    }
  } else {
    output = 0;
  }
  if (CCA_set_flag(ctx->Cca, zdms_flags_of(cert_flags, output), &ext) != 0) {
    push_step("CCA_set_flag", "set_flag_auto_mode");
    push_crypto_error(ctx);
    return -1;
  }
  return 0;
}

int set_archive_mode(MHA_CTX *ctx) {
  const char *fn = "set_archive_mode";
  // Everything is reset before reading, so an earlier call's settings cannot survive when a bit is
  // now off.
  ctx->ArchivePathOut.clear();
  ctx->ArchivePathIn.clear();
  ctx->ArchiveOut = ctx->ArchiveIn = 0;
  ctx->ArchiveOutSort = ctx->ArchiveInSort = 'N';
  uint32_t flags = 0, sort = 0;
  bool ok = read_number(ctx, "ArchiveFlags", 0, flags, fn);
  if (ok && (flags & 0x1u)) {
    ok = read_path(ctx, "ArchivePathOut", "Archive/Out/", ctx->ArchivePathOut, fn) &&
         read_number(ctx, "ArchiveOutSort", 0, sort, fn);
    ctx->ArchiveOutSort = sort_letter(sort);
  }
  if (ok && (flags & 0x2u)) {
    // sort may still hold the outgoing mode from the block above.
    sort = 0;
    ok = read_path(ctx, "ArchivePathIn", "Archive/In/", ctx->ArchivePathIn, fn) &&
         read_number(ctx, "ArchiveInSort", 0, sort, fn);
    ctx->ArchiveInSort = sort_letter(sort);
  }
  if (!ok) {
    // ArchiveOut and ArchiveIn need no reset here: they are still 0 from the start and are set
    // only once every read has succeeded. Half-read settings thus never switch an archive on.
    ctx->ArchivePathOut.clear();
    ctx->ArchivePathIn.clear();
    ctx->ArchiveFlags = 0;
    return -1;
  }
  ctx->ArchiveFlags = flags;
  ctx->ArchiveOut = (flags & 0x1u) != 0;
  ctx->ArchiveIn = (flags & 0x2u) != 0;
  ctx->ArchiveNotifyStamp = (flags & 0x4u) != 0;
  return 0;
}

// The folder and sort mode are read only when bit 0x10 is set. Otherwise SaveResults is 0, and
// save_result_detail returns before it looks at the path.
int set_result_detail_mode(MHA_CTX *ctx) {
  const char *fn = "set_result_detail_mode";
  uint32_t flags = 0, sort = 0;
  if (!read_number(ctx, "InputMessageFlags", 0, flags, fn)) return -1;
  ctx->InputMessageFlags = flags;
  ctx->ResultsPath.clear();
  ctx->ResultsSort = 'N';
  ctx->SaveResults = (flags & 0x10u) != 0;
  if (ctx->SaveResults) {
    if (!read_path(ctx, "SaveProcessedPath", "Results/", ctx->ResultsPath, fn) ||
        !read_number(ctx, "InProcessedSort", 0, sort, fn))
      return -1;
    ctx->ResultsSort = sort_letter(sort);
  }
  return 0;
}

}  // namespace smime
