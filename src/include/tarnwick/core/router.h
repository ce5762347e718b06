// The command router: the eight commands of the page, their argument
// readers and their answers.
//
// invoke_handler is called by the host on its main thread for every call,
// in the order the calls arrive. open_file, list_folders and cancel_work
// answer before it returns; search_documents reads its arguments and takes
// its search generation before it returns, then hands the search to the
// blocking pool; the other four become runtime tasks that answer when they
// end. Answers go through the call's responder exactly once: a JSON text on
// success, a failure text otherwise.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorlin/common/json_value.h"
#include "tarnwick/core/app_handle.h"

namespace tarnwick {

// Success: the result as JSON text. Failure: the plain failure text.
using CommandAnswer = std::expected<std::string, std::string>;
using Responder = std::move_only_function<void(CommandAnswer)>;

struct CommandCall {
  std::string name;
  quorlin::JsonValue args;  // an object; any other value counts as no arguments
  Responder respond;
};

// Dispatches `call`. False when the name is none of the eight (matched
// exactly); the call is then left untouched and the host answers it with
// command_not_found_text.
bool invoke_handler(const App& app, CommandCall& call);

// What the host does with every call from the page: invoke_handler, with a
// name it does not handle answered "Command <name> not found", and an
// inline command that stops abnormally answered with its failure.
void dispatch_call(const App& app, CommandCall call);

// "Command <name> not found".
std::string command_not_found_text(std::string_view name);

// A request that the JSON reader refused only because a string holds a lone
// surrogate escape ("\ud800": JSON.stringify writes one for a broken
// string), read again with each lone surrogate taken as U+FFFD, so that the
// host can answer the call (with unreadable_request_text) instead of
// dropping it. None when the text holds no lone surrogate escape or is not
// JSON for another reason.
std::optional<quorlin::JsonValue> read_request_despite_lone_surrogates(std::string_view text);

// "invalid request for command `<command>`: <reason>", the answer of a call
// whose request could not be read.
std::string unreadable_request_text(std::string_view command, std::string_view reason);

// Writes "[tarnwick:open] <line>" to standard error, then sends the event
// "open-file-log" with the line (a failure to send is ignored).
void emit_open_file_log(AppHandle& app, std::string_view line);

// Argument readers. Failure: "invalid args `<key>` for command `<command>`:
// <reason>", the reason being "command <command> missing required key
// <key>" or the JSON reader's message.
std::expected<std::string, std::string> text_arg(const quorlin::JsonValue& args, std::string_view command,
                                                  std::string_view key);
std::expected<std::vector<std::string>, std::string> text_list_arg(const quorlin::JsonValue& args,
                                                                   std::string_view command, std::string_view key);
// Absent or null: an empty optional.
std::expected<std::optional<uint64_t>, std::string> optional_unsigned_arg(const quorlin::JsonValue& args,
                                                                          std::string_view command,
                                                                          std::string_view key);
std::expected<std::optional<bool>, std::string> optional_bool_arg(const quorlin::JsonValue& args,
                                                                  std::string_view command, std::string_view key);

}  // namespace tarnwick
