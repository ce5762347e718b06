// IndexBuilder: what a new index is created from (settings, analyzer
// registries, schema), and the creation of an index in a folder.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "quorlin/common/error.h"
#include "quorlin/directory/directory.h"
#include "quorlin/index/index.h"
#include "quorlin/index/index_settings.h"
#include "quorlin/schema/schema.h"
#include "quorlin/tokenizer/tokenizer_manager.h"

namespace quorlin {

// The record a new index is created from. Defaults: default settings (no
// sort field, lz4, dedicated compressor thread, block size 16384), two new
// default registries, no schema.
//
// Belongs to the thread that fills it.
class IndexBuilder {
 public:
  IndexBuilder() = default;

  IndexBuilder& schema(Schema schema);
  IndexBuilder& settings(IndexSettings settings);
  // The registries the new index will hold (shared with the caller's
  // handles on them).
  IndexBuilder& tokenizers(TokenizerManager tokenizers);
  IndexBuilder& fast_field_tokenizers(TokenizerManager tokenizers);

  // Creates a new index in the existing folder `path`:
  //  1. opens the folder as an MmapDirectory;
  //  2. refuses a folder that holds "meta.json";
  //  3. checks the builder (schema present; a sort field exists and is fast);
  //  4. opens the managed directory (reading ".managed.json" if present);
  //  5. writes the initial "meta.json" (no segments, opstamp 0), which also
  //     lists it in ".managed.json";
  //  6. builds the index with a new inventory and this builder's registries.
  // Steps 1 to 4 write nothing. A failure in step 5 can leave ".managed.json"
  // and even "meta.json" behind; nothing is cleaned up.
  // Errors: OpenDirectoryError (step 1); OpenReadError (the existence test);
  // IndexAlreadyExists; InvalidArgument "no schema passed", "Field to sort
  // index <name> not found in schema", "Field <name> is no fast field. Field
  // needs to be a single value fast field to be used to sort an index"; the
  // errors of ManagedDirectory::open and write_initial_meta.
  [[nodiscard]] Result<Index> create_in_dir(std::string_view path) const;
  // Steps 2 to 6 over any directory (not null).
  [[nodiscard]] Result<Index> create(std::unique_ptr<Directory> directory) const;

 private:
  [[nodiscard]] Result<void> validate() const;

  IndexSettings settings_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  std::optional<Schema> schema_;
};

}  // namespace quorlin
