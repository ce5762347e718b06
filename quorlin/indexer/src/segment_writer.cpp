/*
 * Builds one segment in memory from added documents and writes it out when finished. add_document
 * checks a document against the schema and the fast-field writer, then records its opstamp, feeds
 * the fast fields, indexes its values into per-field postings writers through one shared term
 * buffer and context, and stores it. Documents get ids 0, 1, 2… in the order they are added.
 * finish moves State out, so the writer takes nothing afterwards. It writes field norms first,
 * reopens them for the postings, then writes fast fields and the store, renumbering documents when
 * the index settings name a sort field.
 */
#include "quorlin/indexer/segment_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "quorlin/common/debug_form.h"
#include "quorlin/common/panic.h"
#include "quorlin/fieldnorm/field_norm_reader.h"
#include "quorlin/postings/serialize_postings.h"
#include "quorlin/schema/document/document_encoding.h"
#include "quorlin/schema/value_type.h"
#include "quorlin/store/store_reader.h"
#include "quorlin/tokenizer/facet_tokenizer.h"
#include "quorlin/tokenizer/tokenized_string.h"
#include "field_value_kind.h"

namespace quorlin {

namespace {

// The term table keeps at most this many bytes of a key.
constexpr size_t kMaxTermLen = 65535;
// A JSON term's bytes before its leaf value: header, path id, leaf code.
constexpr size_t kJsonTermPrefixLen = kTermHeaderLen + 4 + 1;

// Drops tokens too long for the term that would hold them, without moving
// the positions of the others (like index_text does for plain fields).
class MaxLengthTokenStream final : public TokenStream {
 public:
  // Keeps only a pointer, so the inner stream must outlive this wrapper.
  MaxLengthTokenStream(TokenStream& inner, size_t max_len) : inner_(&inner), max_len_(max_len) {}
  // Returns false only once the inner stream is exhausted; a token of exactly max_len bytes is
  // kept.
  bool advance() override {
    while (inner_->advance()) {
      if (inner_->token().text.size() <= max_len_) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_->token(); }
  Token& token_mut() override { return inner_->token_mut(); }

 private:
  TokenStream* inner_;
  size_t max_len_;
};

// The field name is quoted, and `what` completes the sentence.
EngineError json_refusal(const FieldEntry& entry, std::string_view what) {
  return EngineError::invalid_argument(fmt::format("JSON field {} cannot index {}", debug_quoted(entry.name), what));
}

// The leaves of an indexed JSON value that have a term form, keys without
// a 0 byte (it would end the path early in the term dictionary), and a
// depth the stored form accepts too.
Result<void> check_json_value(const FieldEntry& entry, const OwnedValue& value, size_t depth) {
  // The root is checked at depth 0, so a value at depth kMaxStoredValueDepth passes and one level
  // deeper fails, whatever its kind.
  if (depth > kMaxStoredValueDepth) return std::unexpected(json_refusal(entry, "a value nested this deep"));
  switch (value.kind()) {
    case OwnedValue::Kind::Array:
      for (const OwnedValue& element : *value.as_array()) QUORLIN_TRY(check_json_value(entry, element, depth + 1));
      return {};
    case OwnedValue::Kind::Object:
      for (const auto& [key, member] : *value.as_object()) {
        // Keys are checked in object order, and the first bad key ends the walk before its member
        // is visited.
        if (key.find('\0') != std::string::npos) {
          return std::unexpected(json_refusal(entry, fmt::format("the key {}: it holds a 0 byte", debug_quoted(key))));
        }
        QUORLIN_TRY(check_json_value(entry, member, depth + 1));
      }
      return {};
    case OwnedValue::Kind::Facet:
    case OwnedValue::Kind::Bytes:
    case OwnedValue::Kind::IpAddr:
    case OwnedValue::Kind::PreTokStr:
      // These kinds are refused at any depth, including inside arrays.
      return std::unexpected(json_refusal(entry, fmt::format("a {} value", kind_name(value.kind()))));
    // Null, strings, numbers, bools and dates pass.
    default:
      return {};
  }
}

Result<void> check_indexed_value(const FieldEntry& entry, const OwnedValue& value) {
  const FieldTypeKind kind = entry.field_type.kind();
  // index_text ignores values that are neither strings nor pre-tokenized, so nothing here can fail
  // for a Str field.
  if (kind == FieldTypeKind::Str) return {};  // values of other kinds are skipped
  // Any other field kind takes exactly one value kind; a mismatch is a schema error, not an
  // invalid argument.
  if (value.kind() != detail::expected_value_kind(kind)) {
    return std::unexpected(EngineError::schema_error(
        fmt::format("Expected a {} for field {}", value_type_name(kind), debug_quoted(entry.name))));
  }
  // Only byte values are length-checked: header plus bytes must fit in kMaxTermLen. A value of
  // kMaxTermLen - kTermHeaderLen bytes passes, and one byte more fails, with header plus size
  // reported.
  if (const std::vector<uint8_t>* bytes = value.as_bytes(); bytes != nullptr && bytes->size() > kMaxTermLen - kTermHeaderLen) {
    return std::unexpected(EngineError::invalid_argument(
        fmt::format("The value of field {} makes a term of {} bytes, over the limit of {} bytes",
                    debug_quoted(entry.name), bytes->size() + kTermHeaderLen, kMaxTermLen)));
  }
  // JSON objects are also walked leaf by leaf.
  if (kind == FieldTypeKind::JsonObject) return check_json_value(entry, value, 0);
  return {};
}

// Big-endian, so byte order matches numeric order: path id 0x01020304 appends bytes 01 02 03 04.
void append_path_id(Term& term, uint32_t path_id) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(path_id >> 24), static_cast<uint8_t>(path_id >> 16),
                            static_cast<uint8_t>(path_id >> 8), static_cast<uint8_t>(path_id)};
  term.append_bytes(bytes);
}

// The value bytes of a value of a typed field (checked by check_indexed_value).
void append_typed_value(Term& term, const OwnedValue& value) {
  // Relies on check_indexed_value; any kind not listed trips the assertion.
  switch (value.kind()) {
    case OwnedValue::Kind::U64:
      term.append_u64(*value.as_u64());
      break;
    case OwnedValue::Kind::I64:
      term.append_i64(*value.as_i64());
      break;
    case OwnedValue::Kind::F64:
      term.append_f64(*value.as_f64());
      break;
    case OwnedValue::Kind::Bool:
      term.append_bool(*value.as_bool());
      break;
    case OwnedValue::Kind::Date:
      // Dates within the same second make the same term.
      term.append_date(value.as_date()->truncate(DateTimePrecision::Seconds));
      break;
    case OwnedValue::Kind::Bytes:
      term.append_bytes(*value.as_bytes());
      break;
    case OwnedValue::Kind::IpAddr:
      term.append_ip_addr(*value.as_ip_addr());
      break;
    default:
      QUORLIN_ASSERT_MSG(false, "value kind checked before indexing");
  }
}

// The code of a JSON leaf that makes a non-text term; none for the others.
std::optional<ValueType> json_leaf_type(OwnedValue::Kind kind) {
  // Strings, null, arrays and objects give none; index_json_value handles strings before asking.
  switch (kind) {
    case OwnedValue::Kind::U64:
      return ValueType::U64;
    case OwnedValue::Kind::I64:
      return ValueType::I64;
    case OwnedValue::Kind::F64:
      return ValueType::F64;
    case OwnedValue::Kind::Bool:
      return ValueType::Bool;
    case OwnedValue::Kind::Date:
      return ValueType::Date;
    default:
      return std::nullopt;
  }
}

}  // namespace

struct SegmentWriter::State {
  Schema schema;
  IndexingContext ctx;
  PerFieldPostingsWriter per_field_postings_writers;
  FieldNormsWriter fieldnorms_writer;
  JsonPathWriter json_path_writer;
  SegmentSerializer segment_serializer;
  FastFieldsWriter fast_field_writers;
  std::vector<Opstamp> doc_opstamps;
  std::vector<TextAnalyzer> per_field_text_analyzers;  // index = field id
  // Reused for every term: index_document sets its field and type once per field, and value bytes
  // are truncated before each term.
  Term term_buffer = Term::with_type_and_field(ValueType::Str, Field(0));
  // Reused per document: (field id, value) sorted by field, and the
  // positions of each JSON path of the field being indexed.
  std::vector<std::pair<uint32_t, const OwnedValue*>> values_by_field;
  // Keyed by path id, so several values under one path in one document keep advancing positions.
  // Cleared for each JSON field.
  std::unordered_map<uint32_t, IndexingPosition> positions_per_path;
  // Shared by every FacetTokenStream, which fills it in turn.
  Token facet_token;

  void index_text(PostingsWriter& writer, DocId doc, TextAnalyzer& analyzer, const OwnedValue& value,
                  IndexingPosition& pos);
  void index_json_value(PostingsWriter& writer, DocId doc, TextAnalyzer& analyzer, const OwnedValue& value);
  void index_json_object(PostingsWriter& writer, DocId doc, TextAnalyzer& analyzer, const OwnedValue::Object& object);
  // The renumbering of a sorted index's segment of `max_doc` documents;
  // none without a sort field.
  [[nodiscard]] Result<std::optional<DocIdMapping>> doc_id_mapping(uint32_t max_doc) const;
};

void SegmentWriter::State::index_text(PostingsWriter& writer, DocId doc, TextAnalyzer& analyzer,
                                      const OwnedValue& value, IndexingPosition& pos) {
  // `pos` is carried across the values of one field, so the tokens of a second value follow those
  // of the first.
  if (const std::string* text = value.as_str()) {
    std::unique_ptr<TokenStream> stream = analyzer.token_stream(*text);
    writer.index_text(doc, *stream, term_buffer, ctx, pos);
  } else if (const PreTokenizedText* pre_tokenized = value.as_pre_tok_str()) {
    // The value was built from this JSON form, so it reads back.
    JsonResult<PreTokenizedString> parsed = parse_pre_tokenized_json(pre_tokenized->json());
    QUORLIN_ASSERT_MSG(parsed.has_value(), "a pre-tokenized value keeps a readable JSON form");
    PreTokenizedStream stream(std::move(*parsed));
    // Pre-tokenized tokens skip the analyzer.
    writer.index_text(doc, stream, term_buffer, ctx, pos);
  }
}

void SegmentWriter::State::index_json_value(PostingsWriter& writer, DocId doc, TextAnalyzer& analyzer,
                                            const OwnedValue& value) {
  // Array elements are indexed under the array's own path, so {"a":[1,2]} gives two terms at path
  // "a".
  switch (value.kind()) {
    case OwnedValue::Kind::Null:
      return;
    case OwnedValue::Kind::Array:
      for (const OwnedValue& element : *value.as_array()) index_json_value(writer, doc, analyzer, element);
      return;
    case OwnedValue::Kind::Object:
      index_json_object(writer, doc, analyzer, *value.as_object());
      return;
    default:
      break;
  }
  // The same path text maps to the same id for the whole context.
  const uint32_t path_id = ctx.path_to_unordered_id.get_or_allocate_unordered_id(json_path_writer.as_str());
  // Keeps the header (field and type) and drops the previous term's bytes. The key becomes header,
  // path id, leaf code, value.
  term_buffer.truncate_value_bytes(0);
  append_path_id(term_buffer, path_id);
  if (const std::string* text = value.as_str()) {
    term_buffer.append_type_code(ValueType::Str);
    std::unique_ptr<TokenStream> tokens = analyzer.token_stream(*text);
    // The path id and leaf code take 5 more bytes of the key than a plain
    // field's header, and the term table cuts longer keys.
    MaxLengthTokenStream stream(*tokens, kMaxTermLen - kJsonTermPrefixLen);
    // operator[] starts a path's positions at default the first time it is seen.
    writer.index_text(doc, stream, term_buffer, ctx, positions_per_path[path_id]);
  } else if (const std::optional<ValueType> leaf_type = json_leaf_type(value.kind())) {
    term_buffer.append_type_code(*leaf_type);
    append_typed_value(term_buffer, value);
    // Non-text leaves are subscribed at position 0. Kinds with no leaf code make no term.
    writer.subscribe(doc, 0, term_buffer.serialized_term(), ctx);
  }
}

void SegmentWriter::State::index_json_object(PostingsWriter& writer, DocId doc, TextAnalyzer& analyzer,
                                             const OwnedValue::Object& object) {
  for (const auto& [key, value] : object) {
    // push/pop keep the writer's path equal to the path of the key being indexed, so nested
    // objects extend it.
    json_path_writer.push(key);
    index_json_value(writer, doc, analyzer, value);
    json_path_writer.pop();
  }
}

SegmentWriter::SegmentWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
SegmentWriter::~SegmentWriter() = default;

Result<std::unique_ptr<SegmentWriter>> SegmentWriter::create(uint64_t memory_budget, const Segment& segment) {
  const Schema& schema = segment.schema();
  // The term table's capacity follows from the memory budget, which may be refused.
  const size_t table_capacity = QUORLIN_TRY(initial_term_table_capacity(memory_budget));
  SegmentSerializer serializer = QUORLIN_TRY(SegmentSerializer::open(segment, false));
  PerFieldPostingsWriter postings_writers(schema);

  std::vector<TextAnalyzer> analyzers;
  analyzers.reserve(schema.num_fields());
  // One analyzer per field, read by field id in index_document. Fields without text indexing
  // options use the "default" tokenizer, and a tokenizer missing from the index fails creation.
  for (const auto [field, entry] : schema.fields()) {
    const TextFieldIndexing* indexing = entry.field_type.indexing_options();
    std::optional<TextAnalyzer> analyzer =
        segment.index().tokenizers().get(indexing != nullptr ? indexing->tokenizer.name() : "default");
    if (!analyzer) {
      return std::unexpected(EngineError::schema_error(fmt::format("Error getting tokenizer for field: {}", entry.name)));
    }
    analyzers.push_back(std::move(*analyzer));
  }
  FastFieldsWriter fast_fields = QUORLIN_TRY(FastFieldsWriter::from_schema(schema, segment.index().fast_field_tokenizers()));

  auto state = std::make_unique<State>(State{
      .schema = schema,
      .ctx = IndexingContext(table_capacity),
      .per_field_postings_writers = std::move(postings_writers),
      .fieldnorms_writer = FieldNormsWriter(schema),
      .json_path_writer = JsonPathWriter(),
      .segment_serializer = std::move(serializer),
      .fast_field_writers = std::move(fast_fields),
      .doc_opstamps = {},
      .per_field_text_analyzers = std::move(analyzers),
  });
  // Sized like the field norms' initial capacity, since both grow by one entry per document.
  state->doc_opstamps.reserve(FieldNormsWriter::kInitialCapacity);
  return std::make_unique<SegmentWriter>(std::move(state));
}

// Reads nothing but the schema and fast-field writer and changes nothing, so a refused document
// leaves the writer as it was. Only indexed fields have their values checked.
Result<void> SegmentWriter::check_document(const Document& document) const {
  const State& s = *state_;
  for (const FieldValue& field_value : document) {
    const FieldEntry* entry = s.schema.find_field_entry(field_value.field);
    if (entry == nullptr) {
      return std::unexpected(EngineError::invalid_argument(
          fmt::format("The document holds field id {}, which is not in the schema", field_value.field.field_id())));
    }
    if (entry->is_indexed()) QUORLIN_TRY(check_indexed_value(*entry, field_value.value));
  }
  return s.fast_field_writers.check_document(document);
}

Result<void> SegmentWriter::add_document(AddOperation operation) {
  QUORLIN_ASSERT_MSG(state_ != nullptr, "document added to a finished segment writer");
  const Document& document = operation.document;
  // Runs before any state changes, so a refused document leaves no opstamp, fast-field value or
  // postings behind.
  QUORLIN_TRY(check_document(document));
  State& s = *state_;
  s.doc_opstamps.push_back(operation.opstamp);
  s.fast_field_writers.add_document(document);
  // A document's id is the number of documents added before it.
  const DocId doc = max_doc_;
  index_document(document, doc);
  QUORLIN_TRY(s.segment_serializer.store_document(s.schema, document));
  // Incremented last, so only a document that passes check_document and is stored counts toward
  // max_doc_.
  ++max_doc_;
  return {};
}

void SegmentWriter::index_document(const Document& document, DocId doc) {
  State& s = *state_;
  // Holds pointers into `document`; they are only valid during this call.
  s.values_by_field.clear();
  for (const FieldValue& field_value : document) s.values_by_field.emplace_back(field_value.field.field_id(), &field_value.value);
  // A stable sort keeps one field's values in document order, which sets their token positions.
  std::ranges::stable_sort(s.values_by_field, {}, [](const auto& pair) { return pair.first; });

  const auto all = std::span(s.values_by_field);
  // Walks runs of equal field id: fields [2,1,2] sort to [1,2,2] and give groups {1} and {2,2}.
  for (size_t begin = 0; begin < all.size();) {
    const Field field(all[begin].first);
    size_t end = begin + 1;
    while (end < all.size() && all[end].first == field.field_id()) ++end;
    const auto group = all.subspan(begin, end - begin);
    begin = end;

    const FieldEntry& field_entry = s.schema.get_field_entry(field);
    // Unindexed fields get neither postings nor a norm here.
    if (!field_entry.is_indexed()) continue;
    PostingsWriter& writer = s.per_field_postings_writers.get_for_field(field);
    TextAnalyzer& analyzer = s.per_field_text_analyzers[field.field_id()];
    const FieldTypeKind kind = field_entry.field_type.kind();
    s.term_buffer.set_field_and_type(field, value_type_of(kind));
    // A norm is the value count, except for Str fields, where it is the token count of every value
    // together.
    uint32_t num_tokens = static_cast<uint32_t>(group.size());
    switch (kind) {
      case FieldTypeKind::Str: {
        IndexingPosition pos;
        for (const auto& entry : group) s.index_text(writer, doc, analyzer, *entry.second, pos);
        num_tokens = pos.num_tokens;
        break;
      }
      case FieldTypeKind::Facet:
        for (const auto& entry : group) {
          FacetTokenStream stream(entry.second->as_facet()->encoded_str(), s.facet_token);
          // Each facet starts at a fresh position.
          IndexingPosition pos;
          writer.index_text(doc, stream, s.term_buffer, s.ctx, pos);
        }
        break;
      case FieldTypeKind::JsonObject:
        // The path and positions are reset so nothing carries over from another JSON field.
        s.json_path_writer.clear();
        s.json_path_writer.set_expand_dots(field_entry.field_type.json_object_options()->expand_dots_enabled);
        s.positions_per_path.clear();
        for (const auto& entry : group) s.index_json_object(writer, doc, analyzer, *entry.second->as_object());
        break;
      default:
        for (const auto& entry : group) {
          // Each typed value is one term at position 0, with only the header kept from the last
          // term.
          s.term_buffer.truncate_value_bytes(0);
          append_typed_value(s.term_buffer, *entry.second);
          writer.subscribe(doc, 0, s.term_buffer.serialized_term(), s.ctx);
        }
        break;
    }
    // Documents without this field get no norm here; finish fills them in with fill_up_to_max_doc.
    if (field_entry.has_fieldnorms()) s.fieldnorms_writer.record(doc, field, num_tokens);
  }
}

uint64_t SegmentWriter::mem_usage() const {
  QUORLIN_ASSERT(state_ != nullptr);
  const State& s = *state_;
  // The sum of the context (term table), norms, fast fields and serializer.
  return s.ctx.mem_usage() + s.fieldnorms_writer.mem_usage() + s.fast_field_writers.mem_usage() +
         s.segment_serializer.mem_usage();
}

Result<std::optional<DocIdMapping>> SegmentWriter::State::doc_id_mapping(uint32_t max_doc) const {
  // Without a sort field in the index settings, document ids keep the order they were added in.
  const std::optional<IndexSortByField>& sort_by = segment_serializer.segment().index().settings().sort_by_field;
  if (!sort_by) return std::nullopt;
  if (!schema.get_field(sort_by->field)) {
    return std::unexpected(
        EngineError::invalid_argument(fmt::format("field to sort index by not found: {}", debug_quoted(sort_by->field))));
  }
  // The field must exist and be a fast field that gives a sort column; each is a separate
  // invalid-argument error.
  const std::optional<FastFieldsWriter::SortColumn> column = fast_field_writers.sort_column(sort_by->field);
  if (!column) {
    return std::unexpected(EngineError::invalid_argument(fmt::format(
        "field to sort index by is not a numerical or date fast field: {}", debug_quoted(sort_by->field))));
  }
  // Documents without a value take the column's missing key.
  const std::vector<uint64_t> keys = first_sort_keys(column->values, max_doc, column->missing_key);
  return doc_id_mapping_from_sort_keys(keys, sort_by->order);
}

namespace {

// Copies the store of a sorted segment from ".store.temp" into ".store" in
// the new doc order.
Result<void> write_sorted_store(SegmentSerializer& serializer, const DocIdMapping& mapping) {
  // Until now store_document wrote documents in added order to the temporary store; a new writer
  // on the Store component replaces it.
  const Segment& segment = serializer.segment();
  const IndexSettings& settings = segment.index().settings();
  WriteHandle store_file = QUORLIN_TRY(segment.open_write(SegmentComponent::Store));
  StoreWriter sorted = QUORLIN_TRY(StoreWriter::create(std::move(store_file), settings.docstore_compression,
                                                       settings.docstore_blocksize,
                                                       settings.docstore_compress_dedicated_thread));
  StoreWriter temp = serializer.replace_store_writer(std::move(sorted));
  // Closing the old writer makes its content readable below.
  QUORLIN_TRY(temp.close());
  const FileSlice temp_body = QUORLIN_TRY(segment.open_read(SegmentComponent::TempStore));
  // Neighbouring new ids often come from one old block.
  const StoreReader reader = QUORLIN_TRY(StoreReader::open(temp_body, 1));
  // Element i is the old id of new document i, so documents are copied in new order.
  for (const DocId old_doc : mapping.new_to_old()) {
    const SharedBytes bytes = QUORLIN_TRY(reader.get_document_bytes(old_doc));
    QUORLIN_TRY(serializer.store_writer().store_bytes(bytes.as_slice()));
  }
  return {};
}

}  // namespace

Result<std::vector<Opstamp>> SegmentWriter::finish() {
  // The state moves out even if a later step fails, so the writer can neither be finished again
  // nor take documents.
  QUORLIN_ASSERT_MSG(state_ != nullptr, "segment writer finished twice");
  const std::unique_ptr<State> state = std::move(state_);
  State& s = *state;
  // Gives a norm to every document up to max_doc_, including those that lack a field.
  s.fieldnorms_writer.fill_up_to_max_doc(max_doc_);
  const std::optional<DocIdMapping> mapping = QUORLIN_TRY(s.doc_id_mapping(max_doc_));
  std::optional<std::span<const DocId>> new_to_old;
  OldToNewDocIds old_to_new;
  // Without a mapping, new_to_old is none and old_to_new stays default, so every writer keeps the
  // added order.
  if (mapping) {
    new_to_old = mapping->new_to_old();
    old_to_new = mapping->old_to_new();
  }

  std::optional<CompositeWrite> fieldnorms = s.segment_serializer.extract_fieldnorms_serializer();
  QUORLIN_ASSERT(fieldnorms.has_value());
  // The norms must be written before the postings, which read them back.
  QUORLIN_TRY(s.fieldnorms_writer.serialize(std::move(*fieldnorms), new_to_old));
  const Segment& segment = s.segment_serializer.segment();
  // The postings take the norms of the file just written, as readers will.
  const FileSlice fieldnorms_body = QUORLIN_TRY(segment.open_read(SegmentComponent::FieldNorms));
  const FieldNormReaders fieldnorm_readers = QUORLIN_TRY(FieldNormReaders::open(fieldnorms_body));
  QUORLIN_TRY(serialize_postings(s.ctx, s.schema, s.per_field_postings_writers, old_to_new, fieldnorm_readers,
                                 s.segment_serializer.postings_serializer()));

  detail::SubFileSink fast_sink(s.segment_serializer.fast_field_write());
  QUORLIN_TRY(s.fast_field_writers.serialize(fast_sink, old_to_new));
  // The store is rewritten only for a sorted segment; otherwise it already sits in added order.
  if (mapping) QUORLIN_TRY(write_sorted_store(s.segment_serializer, *mapping));
  // Consumes the serializer; nothing is written after this.
  QUORLIN_TRY(std::move(s.segment_serializer).close());

  if (!mapping) return std::move(s.doc_opstamps);
  std::vector<Opstamp> opstamps;
  opstamps.reserve(mapping->num_new_doc_ids());
  // Opstamps follow the new order: new_to_old [2,0,1] with opstamps [10,11,12] returns [12,10,11].
  for (const DocId old_doc : mapping->new_to_old()) opstamps.push_back(s.doc_opstamps[old_doc]);
  return opstamps;
}

Result<std::unique_ptr<SegmentWriterInterface>> DefaultSegmentWriterFactory::create(uint64_t memory_budget,
                                                                                    const Segment& segment) const {
  // The interface's factory, building the concrete writer above.
  return SegmentWriter::create(memory_budget, segment);
}

}  // namespace quorlin
