// Free functions of the records the module hands out. Every one accepts null.
#include <cstdlib>

#include "smime_context.h"

namespace {
// Takes the pointer by reference to null it after the free, and casts const away so that fields
// declared as pointers to const can be released too.
template <typename T>
void free_field(T *&p) {
  std::free(const_cast<void *>(static_cast<const void *>(p)));
  p = nullptr;
}
void free_address(MHA_ADDRESS &a) {
  free_field(a.Address);
  free_field(a.TypeAddress);
  free_field(a.Name);
}
}  // namespace

extern "C" {

ZV_EXPORT void MHA_free(void *memory) { std::free(memory); }

ZV_EXPORT int MHA_smime_free(MHA_CTX *, MHA_SMIME *message) {
  if (message == nullptr) return 0;
  free_field(message->Data);
  std::free(message);
  return 0;
}

// Objects handed out by the decoder own the texts and data of their kind (all malloc'ed). Kind 12
// and unknown kinds are never handed out and are left untouched.
ZV_EXPORT int MHA_object_free(MHA_CTX *, MHA_OBJECT *object) {
  if (object == nullptr) return 0;
  // Type alone decides which members are freed, so it must still have the value the decoder gave
  // it. The first group has no members to release and only the object itself goes. The default
  // branch returns before the final free, which leaves the object allocated.
  switch (object->Type) {
    case MHD_BEGIN_MAIN_MESSAGE:
    case MHD_END_MAIN_MESSAGE:
    case MHD_BEGIN_ATTACH_MESSAGE:
    case MHD_END_ATTACH_MESSAGE:
    case MHD_DATE:
      break;
    case MHD_BODY:
      free_field(object->Body);
      break;
    case MHD_ATTACHMENT:
      free_field(object->ContentIdAttachment);
      free_field(object->NameAttachment);
      free_field(object->DataAttachment);
      break;
    case MHD_FROM:
      free_address(object->From);
      break;
    case MHD_TO:
      free_address(object->To);
      break;
    case MHD_CC:
      free_address(object->Cc);
      break;
    case MHD_BCC:
      free_address(object->Bcc);
      break;
    case MHD_SUBJECT:
      free_field(object->Subject);
      break;
    case MHD_HTML:
      free_field(object->Html);
      break;
    default:
      return 0;
  }
  std::free(object);
  return 0;
}

// Texts go to free(), but certificates go back through CCA_cert_free with the context's crypto
// handle, so the result should be freed while that context is still open. With a null context the
// handle passed is null.
ZV_EXPORT int MHA_result_free(MHA_CTX *context, MHA_RESULT *result) {
  if (result == nullptr) return 0;
  CryptoApiContext *cca = context != nullptr ? context->Cca : nullptr;
  free_field(result->NameEncrypter);
  CCA_cert_free(cca, result->CertEncrypter);
  free_field(result->NameSigner);
  CCA_cert_free(cca, result->CertSigner);
  free_field(result->From);
  free_field(result->To);
  free_field(result->Date);
  free_field(result->Cc);
  free_field(result->Subject);
  MHA_ATTACH_SIGNER *node = result->AttachmentSigners;
  while (node != nullptr) {
    // Next is read before the node is freed, as the node's memory may not be touched afterwards.
    MHA_ATTACH_SIGNER *next = node->Next;
    free_field(node->Name);
    CCA_cert_free(cca, node->Cert);
    std::free(node);
    node = next;
  }
  free_field(result->Report);
  std::free(result);
  return 0;
}

}  // extern "C"
