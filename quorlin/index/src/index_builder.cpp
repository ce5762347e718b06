/*
 * IndexBuilder gathers a schema, settings and two tokenizer managers through chained setters.
 * create then checks, writes and returns a new Index. The steps run in a fixed order: check that
 * no "meta.json" exists, validate the builder, open the managed directory, write the initial
 * "meta.json". Only then is the Index assembled, with an empty inventory and the builder's
 * tokenizers copied in, since the Index constructor does not take them.
 */
#include "quorlin/index/index_builder.h"

#include <utility>

#include <fmt/format.h>

#include "quorlin/common/panic.h"
#include "quorlin/directory/managed_directory.h"
#include "quorlin/directory/mmap_directory.h"
#include "quorlin/index/index_meta.h"
#include "quorlin/index/meta_json_writer.h"

namespace quorlin {

// Each setter returns the builder so calls can be chained, as in Index::create.
IndexBuilder& IndexBuilder::schema(Schema schema) {
  schema_ = std::move(schema);
  return *this;
}

IndexBuilder& IndexBuilder::settings(IndexSettings settings) {
  settings_ = std::move(settings);
  return *this;
}

IndexBuilder& IndexBuilder::tokenizers(TokenizerManager tokenizers) {
  tokenizers_ = std::move(tokenizers);
  return *this;
}

IndexBuilder& IndexBuilder::fast_field_tokenizers(TokenizerManager tokenizers) {
  fast_field_tokenizers_ = std::move(tokenizers);
  return *this;
}

// The schema is required. Without sort_by_field nothing else is checked. With it, the named field
// must exist in the schema and be a fast field; otherwise an invalid-argument error names the
// field.
Result<void> IndexBuilder::validate() const {
  if (!schema_) return std::unexpected(EngineError::invalid_argument("no schema passed"));
  if (!settings_.sort_by_field) return {};
  const std::string& name = settings_.sort_by_field->field;
  const Result<Field> field = schema_->get_field(name);
  if (!field) {
    return std::unexpected(
        EngineError::invalid_argument(fmt::format("Field to sort index {} not found in schema", name)));
  }
  if (!schema_->get_field_entry(*field).is_fast()) {
    return std::unexpected(EngineError::invalid_argument(fmt::format(
        "Field {} is no fast field. Field needs to be a single value fast field to be used to sort an index", name)));
  }
  return {};
}

Result<Index> IndexBuilder::create_in_dir(std::string_view path) const {
  std::unique_ptr<Directory> directory = QUORLIN_TRY(MmapDirectory::open(path));
  return create(std::move(directory));
}

// The builder is const here, so one builder can create several indexes.
Result<Index> IndexBuilder::create(std::unique_ptr<Directory> directory) const {
  QUORLIN_ASSERT_MSG(directory != nullptr, "an index needs a directory");
  // Nothing is written before the initial meta: an existing index, a bad
  // builder or an unreadable ".managed.json" leave the folder untouched.
  if (QUORLIN_TRY(Index::exists(*directory))) return std::unexpected(EngineError::index_already_exists());
  QUORLIN_TRY(validate());
  ManagedDirectory managed = QUORLIN_TRY(ManagedDirectory::open(std::move(directory)));
  QUORLIN_TRY(write_initial_meta(*schema_, settings_, managed));

  // The in-memory meta mirrors what write_initial_meta stored: the builder's settings and schema,
  // no segments, opstamp 0, no payload.
  IndexMeta metas = IndexMeta::with_schema(*schema_);
  metas.index_settings = settings_;
  // A fresh inventory, since a new index has no segment records yet.
  Index index = Index::from_metas(std::move(managed), metas, SegmentMetaInventory());
  index.tokenizers_ = tokenizers_;
  index.fast_field_tokenizers_ = fast_field_tokenizers_;
  return index;
}

}  // namespace quorlin
