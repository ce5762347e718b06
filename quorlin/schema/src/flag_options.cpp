/*
 * Gives each options record of the schema copy-returning setters and a debug form. A setter leaves
 * the record it is called on unchanged and returns a modified copy, so calls chain, e.g.
 * NumericOptions{}.set_indexed().set_stored(). None of the flag setters can turn a flag off. Each
 * debug form lists the record's fields in a fixed order through DebugRecord.
 */
#include "quorlin/schema/flag_options.h"

#include "quorlin/common/debug_form.h"

namespace quorlin {

namespace {

// Takes a pointer to a bool member so that one template serves every record type. It works on a
// copy, so the receiver stays untouched.
template <class Record>
Record with_flag(const Record& record, bool Record::*member) {
  Record copy = record;
  copy.*member = true;
  return copy;
}

}  // namespace

NumericOptions NumericOptions::set_indexed() const { return with_flag(*this, &NumericOptions::indexed); }
NumericOptions NumericOptions::set_fieldnorms() const { return with_flag(*this, &NumericOptions::fieldnorms); }
NumericOptions NumericOptions::set_fast() const { return with_flag(*this, &NumericOptions::fast); }
NumericOptions NumericOptions::set_stored() const { return with_flag(*this, &NumericOptions::stored); }
// Among the records in this file, only NumericOptions carries a coerce flag.
NumericOptions NumericOptions::set_coerce() const { return with_flag(*this, &NumericOptions::coerce); }

void NumericOptions::append_debug(std::string& out) const {
  DebugRecord(out, "NumericOptions")
      .field("indexed", debug_bool(indexed))
      .field("fieldnorms", debug_bool(fieldnorms))
      .field("fast", debug_bool(fast))
      .field("stored", debug_bool(stored))
      .field("coerce", debug_bool(coerce))
      .finish();
}

// Maps each precision to its debug name, used as the precision field in DateOptions' debug form.
std::string_view debug_name(DateTimePrecision precision) {
  switch (precision) {
    case DateTimePrecision::Seconds:
      return "Seconds";
    case DateTimePrecision::Milliseconds:
      return "Milliseconds";
    case DateTimePrecision::Microseconds:
      return "Microseconds";
    case DateTimePrecision::Nanoseconds:
      return "Nanoseconds";
  }
  // Reached only by a value outside the four enumerators, such as one cast from an out-of-range
  // integer. It still yields a name.
  return "Seconds";
}

DateOptions DateOptions::set_indexed() const { return with_flag(*this, &DateOptions::indexed); }
DateOptions DateOptions::set_fieldnorms() const { return with_flag(*this, &DateOptions::fieldnorms); }
DateOptions DateOptions::set_fast() const { return with_flag(*this, &DateOptions::fast); }
DateOptions DateOptions::set_stored() const { return with_flag(*this, &DateOptions::stored); }
// Replaces a value rather than turning on a flag, so it cannot go through with_flag.
DateOptions DateOptions::set_precision(DateTimePrecision value) const {
  DateOptions copy = *this;
  copy.precision = value;
  return copy;
}

void DateOptions::append_debug(std::string& out) const {
  DebugRecord(out, "DateOptions")
      .field("indexed", debug_bool(indexed))
      .field("fieldnorms", debug_bool(fieldnorms))
      .field("fast", debug_bool(fast))
      .field("stored", debug_bool(stored))
      .field("precision", debug_name(precision))
      .finish();
}

BytesOptions BytesOptions::set_indexed() const { return with_flag(*this, &BytesOptions::indexed); }
BytesOptions BytesOptions::set_fieldnorms() const { return with_flag(*this, &BytesOptions::fieldnorms); }
BytesOptions BytesOptions::set_fast() const { return with_flag(*this, &BytesOptions::fast); }
BytesOptions BytesOptions::set_stored() const { return with_flag(*this, &BytesOptions::stored); }

void BytesOptions::append_debug(std::string& out) const {
  DebugRecord(out, "BytesOptions")
      .field("indexed", debug_bool(indexed))
      .field("fieldnorms", debug_bool(fieldnorms))
      .field("fast", debug_bool(fast))
      .field("stored", debug_bool(stored))
      .finish();
}

// Facet options expose only stored. FieldType reports facet fields as indexed and fast whatever
// this record holds.
FacetOptions FacetOptions::set_stored() const { return with_flag(*this, &FacetOptions::stored); }

void FacetOptions::append_debug(std::string& out) const {
  DebugRecord(out, "FacetOptions").field("stored", debug_bool(stored)).finish();
}

IpAddrOptions IpAddrOptions::set_fast() const { return with_flag(*this, &IpAddrOptions::fast); }
IpAddrOptions IpAddrOptions::set_stored() const { return with_flag(*this, &IpAddrOptions::stored); }
IpAddrOptions IpAddrOptions::set_indexed() const { return with_flag(*this, &IpAddrOptions::indexed); }
IpAddrOptions IpAddrOptions::set_fieldnorms() const { return with_flag(*this, &IpAddrOptions::fieldnorms); }

// The fields are listed with fast first, unlike the other records here, which start with indexed.
void IpAddrOptions::append_debug(std::string& out) const {
  DebugRecord(out, "IpAddrOptions")
      .field("fast", debug_bool(fast))
      .field("stored", debug_bool(stored))
      .field("indexed", debug_bool(indexed))
      .field("fieldnorms", debug_bool(fieldnorms))
      .finish();
}

}  // namespace quorlin
