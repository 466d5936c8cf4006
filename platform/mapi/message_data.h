// A message as the layer keeps it in memory and in its file: properties, recipient rows and
// attachments; an attachment holds file data in its properties, an embedded message, or the
// bytes of an OLE compound file.
#pragma once
#include <string>
#include <vector>

#include "mapi/prop_value.h"

namespace zv::mapi {

struct MessageData;

struct AttachData {
  ULONG num = 0;
  PropMap props;
  std::vector<MessageData> embedded;  // zero or one
  std::string storage;                // compound-file bytes of an OLE storage, or empty
};

struct MessageData {
  PropMap props;
  std::vector<PropMap> recipients;  // each with PR_ROWID
  std::vector<AttachData> attachments;
  ULONG next_attach_num = 0;
  ULONG next_rowid = 0;
};

}  // namespace zv::mapi
