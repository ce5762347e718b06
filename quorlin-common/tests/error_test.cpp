/*
 * Pins the exact display text of every EngineError kind and of the nested directory, open, lock,
 * incompatibility and deserialize errors, so any change in wording, quoting or nesting fails a
 * case. Each case builds an error through its factory function and compares to_string in full.
 * Further tests check that QUORLIN_TRY turns a failed IoResult into an EngineError of kind Io, fix
 * the two debug forms of IoError, and list the escaping rules of debug_quoted.
 */
#include "quorlin/common/error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "quorlin/common/debug_form.h"

namespace quorlin {
namespace {

// Holds the case name printed on failure, the error to render and the whole text it must render
// to.
struct DisplayCase {
  const char* name;
  EngineError error;
  std::string expected;
};

TEST(EngineError, DisplayTextOfEveryKind) {
  // The nested io text comes from debug() and is not written out, so these cases test only how
  // each wrapper embeds it; the form itself is fixed in IoError.DebugForms.
  const IoError enoent = IoError::from_errno(ENOENT);
  const std::string enoent_debug = enoent.debug();
  // Paths and the lock text appear in quoted debug form, so the input C:\idx shows as "C:\\idx".
  // Lock errors end in Some(...) or None, depending on whether text was passed. The plain io case
  // uses the display form of the IoError, not its debug form. The version hint takes the format
  // number and major.minor from the index version: {0, 23, 0, 7} gives "format 7" and "0.23.x".
  const DisplayCase cases[] = {
      {"missing folder", OpenDirectoryError::does_not_exist("C:\\idx"),
       "Failed to open the directory: 'DoesNotExist(\"C:\\\\idx\")'"},
      {"not a folder", OpenDirectoryError::not_a_directory("/a/b"),
       "Failed to open the directory: 'NotADirectory(\"/a/b\")'"},
      {"directory io", OpenDirectoryError::io(enoent, "/d"),
       "Failed to open the directory: 'IoError { io_error: " + enoent_debug + ", directory_path: \"/d\" }'"},
      {"read missing", OpenReadError::file_does_not_exist("meta.json"),
       "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'"},
      {"read io", OpenReadError::io(enoent, "/x/a.idx"),
       "Failed to open file for read: 'IoError { io_error: " + enoent_debug + ", filepath: \"/x/a.idx\" }'"},
      {"write exists", OpenWriteError::file_already_exists("a.pos"),
       "Failed to open file for write: 'FileAlreadyExists(\"a.pos\")'"},
      {"index exists", EngineError::index_already_exists(), "Index already exists"},
      {"lock busy", EngineError::lock_failed(LockError::lock_busy(), std::string(kIndexWriterLockBusyText)),
       std::string("Failed to acquire Lockfile: LockBusy. Some(") + debug_quoted(kIndexWriterLockBusyText) + ")"},
      {"lock no text", EngineError::lock_failed(LockError::io(enoent)),
       "Failed to acquire Lockfile: IoError(" + enoent_debug + "). None"},
      {"io", EngineError::from_io_error(enoent), "An IO error occurred: 'No such file or directory (os error 2)'"},
      {"corruption no path", DataCorruption::comment_only("X"), "Data corrupted: 'Data corruption: X.'"},
      {"corruption with path", DataCorruption::in_file("a.idx", "bad block"),
       "Data corrupted: 'Data corruption (in file `\"a.idx\"`): bad block.'"},
      {"poisoned", EngineError::lock_poisoned(), "A thread holding the locked panicked and poisoned the lock"},
      {"no field", EngineError::field_does_not_exist("Body"), "The field does not exist: 'Body'"},
      {"invalid argument", EngineError::invalid_argument("no schema passed"),
       "An invalid argument was passed: 'no schema passed'"},
      {"thread", EngineError::thread_error("t"), "An error occurred in a thread: 't'"},
      {"builder", EngineError::missing_builder_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'"},
      {"schema", EngineError::schema_error("Error getting tokenizer for field: body"),
       "Schema error: 'Error getting tokenizer for field: body'"},
      {"system", EngineError::system_error("X"), "System error.'X'"},
      {"internal", EngineError::internal_error("X"), "Internal error: 'X'"},
      {"version mismatch", Incompatibility::version_mismatch(VERSION, Version{0, 23, 0, 7}),
       "Library version: 6, index version: 7. Change quorlin to a version compatible with index format 7 "
       "(e.g. 0.23.x) and rebuild your project."},
      {"compression mismatch", Incompatibility::compression_mismatch("lz4", "zstd"),
       "Library was compiled with \"lz4\" compression, index was compressed with \"zstd\". Change the feature "
       "flag to \"zstd\" and rebuild the library"},
      {"incompatible read", OpenReadError::incompatible_index(Incompatibility::version_mismatch(VERSION, VERSION)),
       "Failed to open file for read: 'IncompatibleIndex(Library version: 6, index version: 6. Change quorlin to "
       "a version compatible with index format 6 (e.g. 0.22.x) and rebuild your project.)'"},
      {"deserialize mismatch", DeserializeError::type_mismatch("String", "U64"),
       "Deserialize error: Type Mismatch: Expected String but found U64"},
      {"deserialize unsupported", DeserializeError::unsupported_type("Bytes"),
       "Deserialize error: Unsupported Type: Bytes cannot be deserialized from the given visitor"},
      {"deserialize unreadable",
       DeserializeError::unreadable_value(IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")),
       "Deserialize error: The value could not be read: failed to fill whole buffer"},
      {"deserialize message", DeserializeError::custom("m"), "Deserialize error: m"},
      {"temp dir", OpenDirectoryError::failed_to_create_temp_dir(IoError(IoErrorKind::StorageFull, "full")),
       "Failed to open the directory: 'FailedToCreateTempDir(Custom { kind: StorageFull, error: \"full\" })'"},
      {"write io", OpenWriteError::io(IoError(IoErrorKind::PermissionDenied, "no"), "C:\\i\\a.idx"),
       "Failed to open file for write: 'IoError { io_error: Custom { kind: PermissionDenied, error: \"no\" }, "
       "filepath: \"C:\\\\i\\\\a.idx\" }'"},
      // Written out in full: the backquotes of the text stay as they are.
      {"writer lock literal", EngineError::lock_failed(LockError::lock_busy(), std::string(kIndexWriterLockBusyText)),
       "Failed to acquire Lockfile: LockBusy. Some(\"Failed to acquire index lock. If you are using a regular "
       "directory, this means there is already an `IndexWriter` working on this `Directory`, in this process or in "
       "a different process.\")"},
      {"version 7 footer", OpenReadError::incompatible_index(Incompatibility::version_mismatch(VERSION, {0, 25, 3, 7})),
       "Failed to open file for read: 'IncompatibleIndex(Library version: 6, index version: 7. Change quorlin to "
       "a version compatible with index format 7 (e.g. 0.25.x) and rebuild your project.)'"},
  };
  // Every case runs even after a mismatch, and its name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.expected) << c.name;
}

// QUORLIN_TRY returns early with the error converted to the caller's Result type, so v + 1 is
// never reached.
TEST(EngineError, ConvertsFromNestedErrorsThroughTry) {
  auto fails = []() -> IoResult<int> { return std::unexpected(IoError(IoErrorKind::InvalidData, "bad")); };
  auto caller = [&]() -> Result<int> {
    int v = QUORLIN_TRY(fails());
    return v + 1;
  };
  auto r = caller();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), EngineError::Kind::Io);
  EXPECT_EQ(r.error().io_error()->kind(), IoErrorKind::InvalidData);
  // An IoError built from a kind and a message displays only the message.
  EXPECT_EQ(r.error().to_string(), "An IO error occurred: 'bad'");
}

TEST(IoError, DebugForms) {
  // The Os form carries the errno code, its mapped kind and the system message; the Custom form
  // carries only the kind and the given message.
  EXPECT_EQ(IoError::from_errno(ENOENT).debug(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(IoError(IoErrorKind::InvalidData, "Reach end of buffer while reading VInt").debug(),
            "Custom { kind: InvalidData, error: \"Reach end of buffer while reading VInt\" }");
}

TEST(QuotedForm, Escapes) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"body", "\"body\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"it's", "\"it's\""},
      {"a\tb\r\n", "\"a\\tb\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x07", "\"\\u{7}\""},
      {"\x7f", "\"\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"e\xcc\x81", "\"e\\u{301}\""},           // combining acute accent extends a grapheme
      {"a\xc2\xa0z", "\"a\\u{a0}z\""},         // no-break space is a separator
      {"\xe2\x80\xa8", "\"\\u{2028}\""},       // line separator
      {"\xff", "\"\\x{ff}\""},                 // not UTF-8
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji is printable
  };
  // On a mismatch the raw input is printed next to the failure.
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace quorlin
