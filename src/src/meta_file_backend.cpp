/*
 * Opens or creates an index kept as a metadata file in a memory-mapped directory, and hands
 * callers an OpenedIndex that exposes only its schema. Creating writes fresh metadata for the
 * given schema with default settings; opening reads the stored metadata back. Either way, a
 * failure comes back as text instead of an index.
 */
#include "tarnwick/core/meta_file_backend.h"

#include "quorlin/directory/mmap_directory.h"
#include "quorlin/index/meta_json_reader.h"
#include "quorlin/index/meta_json_writer.h"

namespace tarnwick {

namespace {

// Owns the directory object together with the metadata, so the directory lives as long as the
// index object.
class MetaFileIndex final : public OpenedIndex {
 public:
  MetaFileIndex(std::unique_ptr<quorlin::MmapDirectory> directory, quorlin::IndexMeta meta)
      : directory_(std::move(directory)), meta_(std::move(meta)) {}
  const quorlin::Schema& schema() const override { return meta_.schema; }

 private:
  std::unique_ptr<quorlin::MmapDirectory> directory_;
  quorlin::IndexMeta meta_;
};

}  // namespace

std::expected<std::shared_ptr<OpenedIndex>, std::string> MetaFileBackend::create_in_dir(const std::string& dir,
                                                                                        const quorlin::Schema& schema) {
  auto directory = quorlin::MmapDirectory::open(dir);
  if (!directory) return std::unexpected(quorlin::EngineError(std::move(directory).error()).to_string());
  // The metadata is written before the index object is built, so a failed write returns an error
  // and hands out no index.
  auto written = quorlin::write_initial_meta(schema, quorlin::IndexSettings{}, **directory);
  if (!written) return std::unexpected(written.error().to_string());
  // The in-memory metadata is built from the schema again, not read back from what was just
  // written.
  return std::make_shared<MetaFileIndex>(std::move(*directory), quorlin::IndexMeta::with_schema(schema));
}

std::expected<std::shared_ptr<OpenedIndex>, std::string> MetaFileBackend::open_in_dir(const std::string& dir) {
  auto directory = quorlin::MmapDirectory::open(dir);
  if (!directory) return std::unexpected(quorlin::EngineError(std::move(directory).error()).to_string());
  // The inventory is local and dropped after loading; only the returned metadata is kept.
  quorlin::SegmentMetaInventory inventory;
  auto meta = quorlin::load_metas(**directory, inventory);
  if (!meta) return std::unexpected(meta.error().to_string());
  return std::make_shared<MetaFileIndex>(std::move(*directory), std::move(*meta));
}

}  // namespace tarnwick
