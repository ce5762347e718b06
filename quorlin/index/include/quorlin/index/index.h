// Index: the engine's handle on one index folder. Everything that works on an
// index starts from it: the application keeps one, and builds its readers
// and writers from it for each search and each indexing job.
//
// It holds the index settings, the folder's managed directory, the schema,
// the executor for per-segment work, two analyzer registries (`tokenizers`
// for indexing and querying text, `fast_field_tokenizers` for text fast
// fields, both starting with "raw", "default", "en_stem" and "whitespace";
// an analyzer registered in one is not in the other) and the inventory of
// live segment metas, whose files garbage collection keeps.
//
// Copies are cheap: the settings are copied, the directory is cloned (same
// folder, same managed-file list), and the schema, the executor, both
// registries, the inventory and the kept objects are shared. A moved-from Index may only be
// destroyed or assigned to.
//
// Creating an index writes "meta.json" and ".managed.json" into the folder;
// opening one only reads. An Index holds no thread and no lock file.
//
// Thread-safety: copies may be used from any thread; the registries, the
// inventory and the kept objects have their own locks, and the rest never
// changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "quorlin/common/error.h"
#include "quorlin/directory/directory.h"
#include "quorlin/directory/managed_directory.h"
#include "quorlin/index/executor.h"
#include "quorlin/index/index_meta.h"
#include "quorlin/index/index_settings.h"
#include "quorlin/index/segment_meta.h"
#include "quorlin/schema/field.h"
#include "quorlin/schema/schema.h"
#include "quorlin/tokenizer/text_analyzer.h"
#include "quorlin/tokenizer/tokenizer_manager.h"

namespace quorlin {

class IndexBuilder;  // index_builder.h
class Segment;       // segment.h; include it to call new_segment and segment

class Index {
 public:
  // Creates a new, empty index with default settings in the existing folder
  // `path` (see IndexBuilder::create_in_dir).
  [[nodiscard]] static Result<Index> create_in_dir(std::string_view path, Schema schema);
  // The same over any directory (not null), e.g. a RamDirectory in tests.
  [[nodiscard]] static Result<Index> create(std::unique_ptr<Directory> directory, Schema schema,
                                            IndexSettings settings = {});

  // Opens the index in the folder `path`: the folder's MmapDirectory, the
  // managed directory over it, a new inventory, "meta.json" loaded into it,
  // then from_metas. Reads only.
  // Errors: OpenDirectoryError (DoesNotExist, NotADirectory, IoError); those
  // of open.
  [[nodiscard]] static Result<Index> open_in_dir(std::string_view path);
  // The same over any directory (not null).
  // Errors: those of ManagedDirectory::open (".managed.json" unreadable or
  // damaged) and of load_metas (OpenReadError FileDoesNotExist without
  // "meta.json", DataCorrupted for a damaged one).
  [[nodiscard]] static Result<Index> open(std::unique_ptr<Directory> directory);

  // Whether `directory` holds "meta.json". Errors: the directory's.
  [[nodiscard]] static OpenReadResult<bool> exists(const Directory& directory);

  // The handle over `directory` and `inventory`: the settings copied from
  // `metas`, its schema shared, a new single-thread executor and two new
  // default registries. The segment list of `metas` is not kept.
  static Index from_metas(ManagedDirectory directory, const IndexMeta& metas, SegmentMetaInventory inventory);

  // A copy of this handle working through `directory`, which must manage
  // this index's folder with the same list (ManagedDirectory::with_inner).
  Index with_directory(ManagedDirectory directory) const;

  Index(const Index& other);
  Index(Index&&) noexcept = default;
  Index& operator=(const Index& other);
  Index& operator=(Index&&) noexcept = default;
  ~Index() = default;

  const IndexSettings& settings() const { return settings_; }
  const Schema& schema() const { return schema_; }
  // Lives as long as this handle.
  const ManagedDirectory& directory() const { return *directory_; }
  // Shared with every copy: a registration through one is seen by all.
  TokenizerManager& tokenizers() { return tokenizers_; }
  const TokenizerManager& tokenizers() const { return tokenizers_; }
  TokenizerManager& fast_field_tokenizers() { return fast_field_tokenizers_; }
  const TokenizerManager& fast_field_tokenizers() const { return fast_field_tokenizers_; }
  const SegmentMetaInventory& inventory() const { return inventory_; }
  // Shared with every copy; lives as long as any of them.
  const Executor& executor() const { return *executor_; }

  // Reads "meta.json" again through this index's directory and registers
  // its segment records in this index's inventory.
  // Errors: those of load_metas (missing, unreadable or damaged file).
  [[nodiscard]] Result<IndexMeta> load_metas() const;
  // The committed segments of a fresh read of "meta.json", in file order;
  // its settings, schema, opstamp and payload are dropped. Used by readers
  // on every reload and by a writer when it starts.
  // Errors: those of load_metas.
  [[nodiscard]] Result<std::vector<SegmentMeta>> searchable_segment_metas() const;

  // The files of every segment meta still alive anywhere in the process
  // (SegmentMeta::list_files of each): what garbage collection must keep
  // besides "meta.json". Takes the inventory's lock only while listing.
  std::vector<std::string> segment_files_in_use() const;

  // A new segment: a fresh random id, registered in the inventory with
  // max_doc 0, no deletes and its temp-store flag set (so its ".store.temp"
  // is not collected while it is written). A failing random source stops
  // the thread (SegmentId::generate_random).
  Segment new_segment() const;
  // {a copy of this index, `meta`}.
  Segment segment(SegmentMeta meta) const;

  // The analyzer that indexes `field`, a field this index's schema issued
  // (any other id panics): a copy from `tokenizers` of the analyzer its
  // indexing options name.
  // Errors: SchemaError `"name" is not a text field.` for a field that is
  // neither text nor JSON; InvalidArgument "No indexing options set for
  // field " + the entry's diagnostic form for one without indexing options;
  // InvalidArgument "No Tokenizer found for field " + the entry's diagnostic
  // form when the name is not registered.
  [[nodiscard]] Result<TextAnalyzer> tokenizer_for_field(Field field) const;

  // The one object of type T kept with this index, for what a layer above
  // works out from the index and reuses (about its segments, say): made by
  // T's default constructor at the first call for a T through any copy of
  // this handle, shared by every copy, and dropped with the last. T guards
  // its own state.
  template <class T>
  std::shared_ptr<T> kept() const {
    return std::static_pointer_cast<T>(
        kept_object(typeid(T), [] { return std::shared_ptr<void>(std::make_shared<T>()); }));
  }

 private:
  friend class IndexBuilder;
  class KeptObjects;  // index.cpp

  Index(IndexSettings settings, ManagedDirectory directory, Schema schema, SegmentMetaInventory inventory);
  std::shared_ptr<void> kept_object(std::type_index type, std::shared_ptr<void> (*make)()) const;

  IndexSettings settings_;
  std::unique_ptr<ManagedDirectory> directory_;  // never null but moved-from
  Schema schema_;
  std::shared_ptr<const Executor> executor_;
  TokenizerManager tokenizers_;
  TokenizerManager fast_field_tokenizers_;
  SegmentMetaInventory inventory_;
  std::shared_ptr<KeptObjects> kept_;
};

}  // namespace quorlin
