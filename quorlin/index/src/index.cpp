/*
 * Implements Index: opening or creating an index over a managed directory, reading "meta.json"
 * into segment records registered in the index's inventory, and handing out Segment handles.
 * Copies of an Index share settings, schema, executor, tokenizers, inventory and the kept-object
 * cache, but each gets its own ManagedDirectory. The segment list is never cached. load_metas and
 * searchable_segment_metas re-read the file on every call. segment_files_in_use lists whatever
 * records are still alive in the shared inventory, so a file stays listed while any handle on a
 * record that names it lives.
 */
#include "quorlin/index/index.h"

#include <iterator>
#include <unordered_map>
#include <utility>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/mutex.h"
#include "quorlin/common/panic.h"
#include "quorlin/directory/mmap_directory.h"
#include "quorlin/index/index_builder.h"
#include "quorlin/index/meta_json_reader.h"
#include "quorlin/index/segment.h"

namespace quorlin {

// A per-type cache of shared objects, made on first request. Every copy of an Index holds the same
// cache, so all copies see one object per type.
class Index::KeptObjects {
 public:
  // operator[] creates an empty slot for a new type. make runs under the lock, so concurrent first
  // callers all get the one object it returns. A make that returns null leaves the slot empty, and
  // the next call runs make again.
  std::shared_ptr<void> find_or_make(std::type_index type, std::shared_ptr<void> (*make)()) {
    auto objects = objects_.lock_ignoring_poison();
    std::shared_ptr<void>& object = (*objects)[type];
    if (object == nullptr) object = make();
    return object;
  }

 private:
  Mutex<std::unordered_map<std::type_index, std::shared_ptr<void>>> objects_;
};

// The executor starts single-threaded, and the tokenizer managers start default-constructed.
// IndexBuilder::create sets the tokenizers afterwards.
Index::Index(IndexSettings settings, ManagedDirectory directory, Schema schema, SegmentMetaInventory inventory)
    : settings_(std::move(settings)),
      directory_(std::make_unique<ManagedDirectory>(std::move(directory))),
      schema_(std::move(schema)),
      executor_(std::make_shared<const Executor>(Executor::single_thread())),
      inventory_(std::move(inventory)),
      kept_(std::make_shared<KeptObjects>()) {}

// The directory is cloned (a new managed directory over a clone of the
// folder's directory, sharing the managed-file list); the rest is shared.
Index::Index(const Index& other)
    : settings_(other.settings_),
      directory_(std::make_unique<ManagedDirectory>(*other.directory_)),
      schema_(other.schema_),
      executor_(other.executor_),
      tokenizers_(other.tokenizers_),
      fast_field_tokenizers_(other.fast_field_tokenizers_),
      inventory_(other.inventory_),
      kept_(other.kept_) {}

// The copy's cloned directory is replaced at once. Everything else stays shared with this index.
Index Index::with_directory(ManagedDirectory directory) const {
  Index copy(*this);
  copy.directory_ = std::make_unique<ManagedDirectory>(std::move(directory));
  return copy;
}

// Copy, then move-assign. Self-assignment is skipped so the object is not rebuilt from itself.
Index& Index::operator=(const Index& other) {
  if (this != &other) *this = Index(other);
  return *this;
}

std::shared_ptr<void> Index::kept_object(std::type_index type, std::shared_ptr<void> (*make)()) const {
  return kept_->find_or_make(type, make);
}

// Uses the builder's default settings. Like create, this fails with index_already_exists if the
// folder already holds a "meta.json".
Result<Index> Index::create_in_dir(std::string_view path, Schema schema) {
  return IndexBuilder().schema(std::move(schema)).create_in_dir(path);
}

Result<Index> Index::create(std::unique_ptr<Directory> directory, Schema schema, IndexSettings settings) {
  return IndexBuilder().schema(std::move(schema)).settings(std::move(settings)).create(std::move(directory));
}

Result<Index> Index::open_in_dir(std::string_view path) {
  std::unique_ptr<Directory> directory = QUORLIN_TRY(MmapDirectory::open(path));
  return open(std::move(directory));
}

// The local inventory receives the records of this first load and is then moved into the Index.
// Only settings and schema are taken from the metas.
Result<Index> Index::open(std::unique_ptr<Directory> directory) {
  QUORLIN_ASSERT_MSG(directory != nullptr, "an index needs a directory");
  ManagedDirectory managed = QUORLIN_TRY(ManagedDirectory::open(std::move(directory)));
  SegmentMetaInventory inventory;
  // Dropped at the end: its segment records are released again.
  const IndexMeta metas = QUORLIN_TRY(quorlin::load_metas(managed, inventory));
  return from_metas(std::move(managed), metas, std::move(inventory));
}

// Whether an index exists depends on "meta.json" alone. Other files in the folder do not count.
OpenReadResult<bool> Index::exists(const Directory& directory) { return directory.exists(kMetaFilepath); }

// The segments of `metas` are ignored here. Callers get them again through load_metas.
Index Index::from_metas(ManagedDirectory directory, const IndexMeta& metas, SegmentMetaInventory inventory) {
  return Index(metas.index_settings, std::move(directory), metas.schema, std::move(inventory));
}

// Every call reads the file again and registers a new set of records in the shared inventory.
Result<IndexMeta> Index::load_metas() const { return quorlin::load_metas(*directory_, inventory_); }

Result<std::vector<SegmentMeta>> Index::searchable_segment_metas() const {
  IndexMeta metas = QUORLIN_TRY(load_metas());
  return std::move(metas.segments);
}

// Duplicate names are possible: several live records may stand for one segment, for instance after
// repeated loads. In-progress segments are included as well. Whether the files exist is not
// checked.
std::vector<std::string> Index::segment_files_in_use() const {
  std::vector<std::string> files;
  for (const TrackedObject<InnerSegmentMeta>& tracked : inventory_.list()) {
    std::vector<std::string> names = SegmentMeta(tracked).list_files();
    files.insert(files.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
  }
  return files;
}

Segment Index::new_segment() const {
  return Segment(*this, SegmentMeta::new_segment(inventory_, SegmentId::generate_random()));
}

Segment Index::segment(SegmentMeta meta) const { return Segment(*this, std::move(meta)); }

// Only Str and JsonObject fields qualify. The tokenizer is looked up by its name from the field's
// indexing options in tokenizers_, not in the fast-field manager. An unknown name gives "No
// Tokenizer found for field ...".
Result<TextAnalyzer> Index::tokenizer_for_field(Field field) const {
  const FieldEntry& entry = schema_.get_field_entry(field);
  const FieldTypeKind kind = entry.field_type.kind();
  if (kind != FieldTypeKind::Str && kind != FieldTypeKind::JsonObject) {
    return std::unexpected(EngineError::schema_error(debug_quoted(entry.name) + " is not a text field."));
  }
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  if (indexing == nullptr) {
    return std::unexpected(EngineError::invalid_argument("No indexing options set for field " + entry.debug()));
  }
  std::optional<TextAnalyzer> analyzer = tokenizers_.get(indexing->tokenizer.name());
  if (!analyzer) {
    return std::unexpected(EngineError::invalid_argument("No Tokenizer found for field " + entry.debug()));
  }
  return std::move(*analyzer);
}

}  // namespace quorlin
