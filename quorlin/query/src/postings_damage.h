// The damage error of a field's postings, shared by the weights that walk
// them. Private to the query module.
#pragma once

#include <string>

#include "quorlin/common/error.h"
#include "quorlin/schema/field.h"

namespace quorlin {

inline DataCorruption corrupt_postings(Field field, const char* what) {
  return DataCorruption::comment_only(std::string("postings of field ") + std::to_string(field.field_id()) + " " +
                                      what);
}

}  // namespace quorlin
