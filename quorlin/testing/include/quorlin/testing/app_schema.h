// The application's six text fields, for tests that need a realistic schema.
// Ids follow the order below: file_name 0, file_path 1, root 2, has_quote 3,
// file_stamp 4, body 5. has_quote and file_stamp are indexed only; the others
// are stored too. Thread-safe (returns a fresh value).
#pragma once

#include "quorlin/schema/schema.h"

namespace quorlin {

Schema app_schema_for_test();

}  // namespace quorlin
