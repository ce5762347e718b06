// The bridge script run in Node's script engine against hostile page code:
// the page may replace any built-in after the script ran and still must not
// see the invoke key, while its calls keep reaching the host.
#include "tarnwick/shell/bridge_script.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "quorlin/testing/temp_folder.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Runs the bridge, then page code that records every string its
// replacements are handed, then one invoke; prints what the host received
// and what the page saw that holds the key.
constexpr std::string_view kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const [bridgePath, KEY] = process.argv.slice(2);
const context = vm.createContext({});
vm.runInContext(`
  var window = globalThis;
  var sent = [];
  var Element = class {};
  window.addEventListener = () => {};
  window.webkit = {messageHandlers: {tarnwick: {postMessage(text) { sent.push(text); }}}};
`, context);
vm.runInContext(fs.readFileSync(bridgePath, 'utf8'), context);
vm.runInContext(`
  var leaks = [];
  const KEY = ${JSON.stringify(KEY)};
  const stringify = JSON.stringify;
  const seen = values => {
    for (const v of values) {
      let text = '';
      try { text = typeof v === 'string' ? v : stringify(v); } catch (e) {}
      if (typeof text === 'string' && text.includes(KEY)) leaks.push(text);
    }
  };
  const apply = Reflect.apply;
  const assign = Object.assign;
  const slice = String.prototype.slice;
  JSON.stringify = function (...args) { seen(args); return apply(stringify, JSON, args); };
  Object.assign = function (...args) { seen(args); return apply(assign, Object, args); };
  Object.prototype.toJSON = function () { seen(Object.values(this).filter(v => typeof v === 'string')); return this; };
  String.prototype.slice = function (...args) { seen([String(this)]); return apply(slice, this, args); };
  Reflect.apply = function (f, self, args) { seen([self, ...args]); return apply(f, self, args); };
  window.webkit.messageHandlers.tarnwick.postMessage = text => seen([text]);
  window.__TARNWICK__.core.invoke('list_folders', {path: 'x'});
  window.__TARNWICK__.core.invoke('cancel_work');
`, context);
const {sent, leaks} = context;
const received = sent.map(text => JSON.parse(text));
process.stdout.write(JSON.stringify({received, leaks: leaks.length}));
)JS";

TEST(BridgeScript, PageCodeNeverSeesTheKey) {
  if (std::system("command -v node > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  quorlin::TempFolder dir;
  const fs::path bridge = fs::path(dir.path()) / "bridge.js";
  const fs::path harness = fs::path(dir.path()) / "harness.js";
  const fs::path out = fs::path(dir.path()) / "out.json";
  const std::string key = "Ab3.-:+=^!/*?&<>()[]";
  std::ofstream(bridge) << bridge_script(key);
  std::ofstream(harness) << kHarness;
  const std::string command =
      fmt::format("node '{}' '{}' '{}' > '{}'", harness.string(), bridge.string(), key, out.string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), fmt::format(R"({{"received":[{{"key":"{0}","id":1,"cmd":"list_folders","args":{{"path":"x"}}}},)"
                                    R"({{"key":"{0}","id":2,"cmd":"cancel_work","args":{{}}}}],"leaks":0}})",
                                    key));
}

}  // namespace
}  // namespace tarnwick
