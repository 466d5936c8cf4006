// IMAPITable over rows taken when the table is opened: later changes of the container do not
// show. A row may be completed on demand (a contents table keeps the message ids and reads a
// message's other properties when a row with such columns is read).
#pragma once
#include <functional>
#include <vector>

#include "mapi/object_base.h"

namespace zv::mapi {

// Fills the rest of row index's values; a damaged message gives its error, which the row's
// columns then carry as PT_ERROR values.
using RowLoader = std::function<HRESULT(size_t index, PropMap &row)>;

IMAPITable *new_table(CorePtr core, std::string name, std::vector<PropMap> rows,
                      std::vector<ULONG> columns, RowLoader loader = {});

}  // namespace zv::mapi
