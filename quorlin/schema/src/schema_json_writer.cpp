/*
 * Serializes a Schema into JSON text. schema_to_json hands a string and a JsonWriter to
 * write_schema_json, which emits an array holding one object per field entry.
 * write_field_entry_json writes the entry's name, its type tag and an "options" object. The
 * options are filled through a chain of try_write calls, and overloading sends each options record
 * to its own write_options. Text and JSON-object options share write_indexing and write_fast for
 * their nested settings. The writer is driven as a stream, so each key call must be followed by
 * exactly one value write.
 */
#include "quorlin/schema/schema_json_writer.h"

#include "schema_json_names.h"

namespace quorlin {

namespace {

// Writes the nested indexing record as its own object. The record option is written by its JSON
// name from detail::json_name, not by the debug name used in text_options.cpp.
void write_indexing(JsonWriter& w, const TextFieldIndexing& indexing) {
  w.begin_object();
  w.key("record").string(detail::json_name(indexing.record));
  w.key("fieldnorms").boolean(indexing.fieldnorms);
  w.key("tokenizer").string(indexing.tokenizer.name());
  w.end_object();
}

void write_fast(JsonWriter& w, const FastFieldTextOptions& fast) {
  // The fast setting has two JSON shapes. With a tokenizer it becomes {"with_tokenizer": name};
  // otherwise it is a bare boolean. For example, set_fast("raw") writes the object, and the
  // default options write false.
  if (const TokenizerName* tokenizer = fast.tokenizer()) {
    w.begin_object().key("with_tokenizer").string(tokenizer->name()).end_object();
  } else {
    w.boolean(fast.is_fast());
  }
}

void write_options(JsonWriter& w, const TextOptions& o) {
  // The "indexing" key is left out entirely when there is no indexing, whereas the JSON-object
  // writer writes null. "coerce" appears only when true, so a false coerce flag is absent from the
  // output.
  if (o.indexing) write_indexing(w.key("indexing"), *o.indexing);
  w.key("stored").boolean(o.stored);
  write_fast(w.key("fast"), o.fast);
  if (o.coerce) w.key("coerce").boolean(true);
}

void write_options(JsonWriter& w, const NumericOptions& o) {
  w.key("indexed").boolean(o.indexed);
  w.key("fieldnorms").boolean(o.fieldnorms);
  w.key("fast").boolean(o.fast);
  w.key("stored").boolean(o.stored);
  if (o.coerce) w.key("coerce").boolean(true);
}

void write_options(JsonWriter& w, const DateOptions& o) {
  w.key("indexed").boolean(o.indexed);
  w.key("fieldnorms").boolean(o.fieldnorms);
  w.key("fast").boolean(o.fast);
  w.key("stored").boolean(o.stored);
  // The precision is written by its JSON name, so readers must map that same name back.
  w.key("precision").string(detail::json_name(o.precision));
}

void write_options(JsonWriter& w, const BytesOptions& o) {
  w.key("indexed").boolean(o.indexed);
  w.key("fieldnorms").boolean(o.fieldnorms);
  w.key("fast").boolean(o.fast);
  w.key("stored").boolean(o.stored);
}

// Facet options carry only the stored flag.
void write_options(JsonWriter& w, const FacetOptions& o) { w.key("stored").boolean(o.stored); }

void write_options(JsonWriter& w, const JsonObjectOptions& o) {
  w.key("stored").boolean(o.stored);
  // The key is always written, so the value must follow on both branches; a missing indexing
  // becomes an explicit null.
  w.key("indexing");
  if (o.indexing) {
    write_indexing(w, *o.indexing);
  } else {
    w.null();
  }
  write_fast(w.key("fast"), o.fast);
  w.key("expand_dots_enabled").boolean(o.expand_dots_enabled);
}

// Keys are emitted in the order they are written, so the IP block starts with "fast", unlike the
// numeric and date blocks.
void write_options(JsonWriter& w, const IpAddrOptions& o) {
  w.key("fast").boolean(o.fast);
  w.key("stored").boolean(o.stored);
  w.key("indexed").boolean(o.indexed);
  w.key("fieldnorms").boolean(o.fieldnorms);
}

// Returns false on a null pointer so that the || chain in write_field_entry_json moves on to the
// next accessor. Returning true stops the chain after one record has been written.
template <class Options>
bool try_write(JsonWriter& w, const Options* options) {
  if (options == nullptr) return false;
  write_options(w, *options);
  return true;
}

}  // namespace

void write_field_entry_json(JsonWriter& w, const FieldEntry& entry) {
  const FieldType& type = entry.field_type;
  w.begin_object();
  w.key("name").string(entry.name);
  w.key("type").string(field_type_tag(type.kind()));
  // Because the chain below short-circuits, at most one write_options runs. If every accessor
  // returns null, "options" stays an empty object.
  w.key("options").begin_object();
  // Exactly one of these holds: the kind decides the options record.
  (void)(try_write(w, type.text_options()) || try_write(w, type.numeric_options()) ||
         try_write(w, type.date_options()) || try_write(w, type.facet_options()) ||
         try_write(w, type.bytes_options()) || try_write(w, type.json_object_options()) ||
         try_write(w, type.ip_addr_options()));
  w.end_object();
  w.end_object();
}

void write_schema_json(JsonWriter& w, const Schema& schema) {
  w.begin_array();
  // Entries are written in the order field_entries yields them, so the array position matches that
  // order.
  for (const FieldEntry& entry : schema.field_entries()) write_field_entry_json(w, entry);
  w.end_array();
}

// The style is passed straight to the writer. The writer is built on out, and out is returned once
// write_schema_json has finished.
std::string schema_to_json(const Schema& schema, JsonStyle style) {
  std::string out;
  JsonWriter writer(out, style);
  write_schema_json(writer, schema);
  return out;
}

}  // namespace quorlin
