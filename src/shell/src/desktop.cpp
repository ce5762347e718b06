// The desktop window: one GTK window holding one web view that shows the
// compiled-in page from the "tarnwick" URI scheme.
//
// Threads: GTK and WebKit are touched only on the main thread. Other threads
// reach it through post_to_main (replies, events, the folder dialog).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "quorlin/common/json_reader.h"
#include "quorlin/common/json_writer.h"
#include "quorlin/common/oneshot.h"
#include "quorlin/common/thread.h"
#include "tarnwick/core/path_text.h"
#include "tarnwick/core/router.h"
#include "tarnwick/core/setup.h"
#include "tarnwick/shell/bridge_script.h"
#include "tarnwick/shell/invoke_key.h"
#include "tarnwick/shell/page_assets.h"
#include "tarnwick/shell/shell.h"

namespace tarnwick {

namespace {

// The page's own scheme: assets are served from it, it is registered as secure, and it is the only
// scheme on_decide_policy lets the view navigate to.
constexpr std::string_view kScheme = "tarnwick";
constexpr const char* kStartUri = "tarnwick://localhost/index.html";
// Stack size for the thread that runs build_context; if that thread cannot be created, run_desktop
// aborts.
constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

// Set when the event loop has ended: work posted after that never runs.
std::atomic<bool> g_loop_ended{false};

using MainTask = std::move_only_function<void()>;

// Runs `task` on the main thread's event loop; callable from any thread.
void post_to_main(MainTask task) {
  // The task moves to the heap so a plain pointer can pass through GLib. Ownership goes to the
  // destroy notify, which deletes the box after the callback has run, or when the source is
  // dropped unrun. If the caller already owns the default context (the main thread inside the
  // loop), GLib runs the task at once, inside this call.
  auto boxed = std::make_unique<MainTask>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<MainTask*>(data))();
        // One run per posted task.
        return G_SOURCE_REMOVE;
      },
      boxed.release(), [](gpointer data) { std::unique_ptr<MainTask>(static_cast<MainTask*>(data)); });
}

// An unset variable and an empty one read the same, so each test hook below is off unless its
// variable has text.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The window's AppHandle. emit and pick_folder may be called from any thread and reach GTK only
// through post_to_main. view_ and window_ are borrowed pointers set by attach.
class DesktopApp final : public AppHandle {
 public:
  DesktopApp(Runtime& runtime, WorkServices services) : AppHandle(runtime, std::move(services)) {}

  // Must run before replies or events are expected: until then run_script drops every script.
  void attach(WebKitWebView* view, GtkWindow* window) {
    view_ = view;
    window_ = window;
  }
  WebKitWebView* view() const { return view_; }

  // Main thread only.
  void run_script(const std::string& script) {
    // A settle or emit reaching this point before attach is lost, not queued.
    if (view_ == nullptr) return;
    // No completion callback, so the script's result and any error it throws are not reported
    // here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The payload goes into the script as it is, so it must already be JSON text; only the name is
  // quoted. Example: name "progress" and payload {"n":3} give void
  // window.__TARNWICK_IPC__.emit("progress",{"n":3}). Success means the script was posted, not
  // that a listener ran.
  std::expected<void, std::string> emit(std::string_view name, std::string payload) override {
    // Once the loop has ended a posted task would never run, so the event is refused here instead.
    if (g_loop_ended.load()) return std::unexpected(std::string("the window is closed"));
    std::string script = "void window.__TARNWICK_IPC__.emit(";
    quorlin::append_json_string(script, name);
    script += "," + payload + ")";
    post_to_main([this, script = std::move(script)] { run_script(script); });
    return {};
  }

  // Blocks the calling thread until the dialog answers, so it is meant for a pool thread: on the
  // main thread post_to_main would show the dialog at once and recv would then hold up the loop
  // that delivers the dialog's response.
  std::optional<std::string> pick_folder() override {
    // Nothing could ever answer the receiver after the loop has ended.
    if (g_loop_ended.load()) quorlin::panic("the event loop has ended; no dialog can be shown");
    auto [sender, receiver] = quorlin::oneshot<std::optional<std::string>>();
    post_to_main([this, sender = std::move(sender)]() mutable { show_folder_dialog(std::move(sender)); });
    // recv yields nothing only when the sender was dropped without sending; a cancel arrives as an
    // answer that holds no path.
    auto chosen = receiver.recv();
    if (!chosen) quorlin::panic("the folder dialog ended without an answer");
    // An empty inner value means the dialog was cancelled or closed without a choice.
    return std::move(*chosen);
  }

  std::expected<void, std::string> open_path(const std::string& path) override {
    return open_with_default_program(path);
  }
  std::optional<std::string> app_data_dir() const override { return default_app_data_dir(); }

 private:
  using Sender = quorlin::OneshotSender<std::optional<std::string>>;

  // Shown without a nested loop: the main loop keeps running, so the window
  // and other commands stay responsive while the pool thread waits.
  void show_folder_dialog(Sender sender) {
    // window_ as parent keeps the dialog over the main window; it is null if attach has not run.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                    nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The sender moves into the signal's data; the destroy notify frees it when the handler is
    // disconnected, which happens when the dialog is destroyed.
    auto boxed = std::make_unique<Sender>(std::move(sender));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
          // Stays empty for cancel, closing the dialog, or accept with nothing selected.
          std::optional<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            // A local path is preferred and made valid UTF-8 with lossy_utf8; a location with no
            // local path comes back as its URI.
            if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = lossy_utf8(file);
              g_free(file);
            } else if (char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(d))) {
              chosen = uri;
              g_free(uri);
            }
          }
          auto* sender = static_cast<Sender*>(data);
          // Sends at most once, and not at all if the waiting side has gone.
          if (!sender->is_closed()) (void)sender->send(std::move(chosen));
          // Destroying the dialog disconnects this handler and so frees the boxed sender.
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        boxed.release(), [](gpointer data, GClosure*) { std::unique_ptr<Sender>(static_cast<Sender*>(data)); },
        GConnectFlags(0));
    schedule_dialog_autorespond(dialog);
    gtk_widget_show(dialog);
  }

  // Test hook: TARNWICK_DIALOG_AUTORESPOND_MS chooses
  // TARNWICK_DIALOG_AUTOSELECT (or cancels) after that many milliseconds.
  static void schedule_dialog_autorespond(GtkWidget* dialog) {
    // With the variable unset or empty, the dialog waits for a person.
    const std::string ms = env_or_empty("TARNWICK_DIALOG_AUTORESPOND_MS");
    if (ms.empty()) return;
    const std::string select = env_or_empty("TARNWICK_DIALOG_AUTOSELECT");
    // An early selection, made before the dialog is shown; autorespond checks later whether it
    // took.
    if (!select.empty()) gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), select.c_str());
    // Retry counter kept on the dialog object itself, read and raised by autorespond.
    g_object_set_data(G_OBJECT(dialog), "tarnwick-tries", GINT_TO_POINTER(0));
    // Non-numeric text reads as 0 and fires on the next loop pass. The timeout holds its own
    // reference to the dialog, dropped by g_object_unref when the source is removed, so the
    // pointer stays valid even if the dialog has been destroyed.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::atoi(ms.c_str())), autorespond, g_object_ref(dialog),
                       g_object_unref);
  }

  // The chooser lists a folder asynchronously, so the selection may only take
  // once the listing is there: retry for up to two seconds, then answer.
  static gboolean autorespond(gpointer data) {
    GtkDialog* d = GTK_DIALOG(data);
    // A dialog already answered is no longer visible, so there is nothing left to do.
    if (!gtk_widget_get_visible(GTK_WIDGET(d))) return G_SOURCE_REMOVE;
    const std::string chosen = env_or_empty("TARNWICK_DIALOG_AUTOSELECT");
    if (chosen.empty()) {
      gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
      return G_SOURCE_REMOVE;
    }
    // The chooser's current choice, freed with g_free; null while nothing is selected.
    std::unique_ptr<char, decltype(&g_free)> current(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)), &g_free);
    const int tries = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "tarnwick-tries"));
    // Up to 20 retries at 100 ms apart, about two seconds, before answering with whatever is
    // selected.
    if ((current == nullptr || chosen != current.get()) && tries < 20) {
      g_object_set_data(G_OBJECT(d), "tarnwick-tries", GINT_TO_POINTER(tries + 1));
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(d), chosen.c_str());
      // The retry takes a fresh reference; returning remove drops this source and its reference.
      g_timeout_add_full(G_PRIORITY_DEFAULT, 100, autorespond, g_object_ref(d), g_object_unref);
      return G_SOURCE_REMOVE;
    }
    gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);  // ignored when nothing is selected
    // Still visible means the accept did nothing, so cancel to make sure pick_folder gets an
    // answer.
    if (gtk_widget_get_visible(GTK_WIDGET(d))) gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
  }

  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
};

// State of one desktop run; it lives on run_desktop's stack and callbacks reach it through
// g_shell.
struct Shell {
  std::shared_ptr<DesktopApp> app;
  // Compared with the key of every bridge message, and embedded in the bridge script.
  std::string invoke_key;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set by the test hooks and passed to _Exit once the loop ends.
  int exit_code = 0;
};

Shell* g_shell = nullptr;  // main thread only

// id_json is the page's id written back as JSON, so the page's pending map finds the call. A
// success value is inserted as JSON text; an error is quoted as a string. Example: id 7 with value
// [1] gives settle(7,true,[1]).
void settle(DesktopApp& app, const std::string& id_json, const CommandAnswer& answer) {
  std::string script = "void window.__TARNWICK_IPC__.settle(" + id_json + ",";
  if (answer) {
    script += "true," + *answer + ")";
  } else {
    script += "false,";
    quorlin::append_json_string(script, answer.error());
    script += ")";
  }
  app.run_script(script);
}

// Case-insensitive prefix check against the same schemes the bridge script allows, made again here
// so the host does not depend on the page's check.
bool allowed_external_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (url.size() >= scheme.size() && g_ascii_strncasecmp(url.data(), scheme.data(), scheme.size()) == 0) return true;
  }
  return false;
}

void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  Shell& shell = *g_shell;
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)),
                                                &g_free);
  // A null string is parsed as empty text and fails like any unreadable message.
  auto message = quorlin::parse_json(text ? text.get() : "");
  // A call spoiled only by a lone surrogate escape is read anyway and
  // answered with the reader's refusal instead of never.
  std::optional<std::string> refusal;
  if (!message) {
    if (auto mended = read_request_despite_lone_surrogates(text ? text.get() : "")) {
      refusal = message.error().to_string();
      message = std::move(*mended);
    }
  }
  // With no object there is no id to answer, so the message is dropped without a reply.
  if (!message || !message->is_object()) return;
  const quorlin::JsonValue* key = message->find("key");
  // The key is checked before anything in the message is acted on, links included.
  if (key == nullptr || !key->is_string() || !invoke_key_matches(shell.invoke_key, key->as_string())) {
    std::fprintf(stderr, "[tarnwick] refused a call without the invoke key\n");
    return;
  }
  if (const quorlin::JsonValue* url = message->find("open_url"); url != nullptr && url->is_string()) {
    // A link from a message read only after mending is not opened.
    if (!refusal && allowed_external_url(url->as_string())) {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(url->as_string().c_str(), nullptr, &error)) {
        std::fprintf(stderr, "[tarnwick] could not open a link: %s\n", error->message);
        g_clear_error(&error);
      }
    }
    return;
  }
  const quorlin::JsonValue* id = message->find("id");
  const quorlin::JsonValue* cmd = message->find("cmd");
  // Without a numeric id and a string command there is nothing to reply to, so the page's promise
  // stays pending.
  if (id == nullptr || !id->is_number() || cmd == nullptr || !cmd->is_string()) return;
  const quorlin::JsonValue* args = message->find("args");
  std::string id_json = quorlin::write_json(*id);
  // A mended request is answered at once with the refusal and never dispatched.
  if (refusal) return settle(*shell.app, id_json, std::unexpected(unreadable_request_text(cmd->as_string(), *refusal)));
  // The answer may come from another thread after the app is gone; the weak pointer lets the reply
  // be skipped instead of touching a freed app.
  std::weak_ptr<DesktopApp> weak = shell.app;
  CommandCall call{cmd->as_string(), args != nullptr ? *args : quorlin::JsonValue::object({}),
                   [weak, id_json](CommandAnswer answer) {
                     post_to_main([weak, id_json, answer = std::move(answer)] {
                       if (auto app = weak.lock()) settle(*app, id_json, answer);
                     });
                   }};
  dispatch_call(shell.app, std::move(call));
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The bare origin and "/" both serve the start page.
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<PageAsset> asset = load_page_asset(path);
  if (!asset) {
    // An unknown path or an asset that fails to decompress both end as not found.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  // g_bytes_new copies the data, so the asset's string may go when this function returns.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  // Every asset carries the policy, not only the HTML page.
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds what it needs from here on; these drop this function's own references.
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the page's own scheme may be shown; everything else is refused (links
// for the browser go through the opener script).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves response decisions to the view's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string prefix = std::string(kScheme) + ":";
  // Only a plain navigation to the own scheme is allowed; new-window requests are refused whatever
  // their URI. TRUE tells the view the decision was made.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      g_ascii_strncasecmp(uri, prefix.c_str(), prefix.size()) == 0) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// ---- test hooks ----

void finish_test_run() {
  const std::string png = env_or_empty("TARNWICK_SNAPSHOT");
  // Without a snapshot path the run ends at once.
  if (png.empty()) return gtk_main_quit();
  webkit_web_view_get_snapshot(
      g_shell->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(object), result, &error)) {
          cairo_surface_write_to_png(surface, env_or_empty("TARNWICK_SNAPSHOT").c_str());
          cairo_surface_destroy(surface);
        } else {
          std::fprintf(stderr, "snapshot failed: %s\n", error->message);
          g_error_free(error);
        }
        // The loop quits whether or not the snapshot could be written.
        gtk_main_quit();
      },
      nullptr);
}

void on_test_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)),
                                                &g_free);
  auto report = quorlin::parse_json(text ? text.get() : "");
  uint64_t passed = 0;
  // Starts at one failure so an unreadable report ends the run as failed.
  uint64_t failed = 1;
  if (report && report->is_object()) {
    if (auto* log = report->find("log"); log != nullptr && log->is_array()) {
      for (const auto& line : log->elements()) {
        std::printf("  %s\n", line.is_string() ? line.as_string().c_str() : quorlin::write_json(line).c_str());
      }
    }
    auto count = [&](const char* key) -> uint64_t {
      const quorlin::JsonValue* v = report->find(key);
      // Only unsigned integers count; any other value reads as 0.
      return v != nullptr && v->is_number() && v->number_kind() == quorlin::JsonNumberKind::U64 ? v->as_u64() : 0;
    };
    passed = count("passed");
    failed = count("failed");
  }
  std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
              static_cast<unsigned long long>(failed));
  std::fflush(stdout);
  // Passing needs at least one pass and no failure: passed 3, failed 0 gives 0; passed 0, failed 0
  // gives 1.
  g_shell->exit_code = failed == 0 && passed > 0 ? 0 : 1;
  finish_test_run();
}

// TARNWICK_TEST_SCRIPT: the file's text runs as the body of an async
// function once the page has loaded; its {passed, failed, log} ends the run.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Static, so the script runs once per process even if the page loads again.
  static bool ran = false;
  const std::string path = env_or_empty("TARNWICK_TEST_SCRIPT");
  if (event != WEBKIT_LOAD_FINISHED || ran || path.empty()) return;
  ran = true;
  // An unreadable file gives an empty body, which resolves to {} and then counts as zero passed, a
  // failure.
  std::ifstream file(path);
  std::stringstream body;
  body << file.rdbuf();
  const std::string script =
      "void (async () => {\n" + body.str() +
      "\n})().then(r => window.webkit.messageHandlers.tarnwick_test.postMessage(JSON.stringify(r ?? {})),"
      " e => window.webkit.messageHandlers.tarnwick_test.postMessage(JSON.stringify("
      "{failed: 1, log: ['exception: ' + e + '\\n' + (e && e.stack)]})));";
  // The file's path is given as the source URI so exceptions and stack traces name it.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, path.c_str(), nullptr, nullptr, nullptr);
  // Default 30 seconds; a timeout exits with 2, apart from a test failure's 1.
  const int timeout = std::atoi(env_or_empty("TARNWICK_TEST_TIMEOUT_S").c_str());
  g_timeout_add_seconds(timeout > 0 ? timeout : 30, +[](gpointer) -> gboolean {
    std::puts("test timed out\n0 passed, 1 failed");
    g_shell->exit_code = 2;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// The compiled-in context: every asset must decompress.
bool build_context() {
  // Decompresses every asset once up front so a bad table is caught before the window opens.
  for (const std::string& path : page_asset_paths()) {
    if (!load_page_asset(path)) return false;
  }
  return true;
}

}  // namespace

int run_desktop(int argc, char** argv, EngineBackend& backend, WorkServices services) {
  bool automation = false;
  // Read before gtk_init, which may remove the options it knows from argv.
  for (int i = 1; i < argc; ++i) automation |= std::strcmp(argv[i], "--automation") == 0;
  gtk_init(&argc, &argv);

  Runtime runtime;
  Shell shell;
  g_shell = &shell;
  // Made before the bridge script is built, since the script carries it.
  shell.invoke_key = make_invoke_key();
  shell.app = std::make_shared<DesktopApp>(runtime, std::move(services));

  {
    auto context = quorlin::spawn_thread("tarnwick-context", kContextThreadStack, [] { return build_context(); });
    if (!context) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", context.error().to_string().c_str());
      std::abort();
    }
    // built is false when the thread's result is missing or an asset failed to decompress.
    auto built = context->join();
    if (!built || !*built) {
      std::fprintf(stderr, "[tarnwick] the generated application context failed during creation\n");
      std::fflush(stderr);
      // Exits at once, skipping destructors and atexit handlers.
      std::_Exit(101);
    }
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "tarnwick");
                       webkit_application_info_set_version(info, 0, 1, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The automation session drives the existing view instead of getting a new
                       // one.
                       g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                                          return g_shell->view;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The detailed signal name and the registered handler name must both be "tarnwick" for page
  // messages to arrive here.
  g_signal_connect(content, "script-message-received::tarnwick", G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, std::string(kBridgeHandlerName).c_str());
  const bool testing = !env_or_empty("TARNWICK_TEST_SCRIPT").empty();
  if (testing) {
    g_signal_connect(content, "script-message-received::tarnwick_test", G_CALLBACK(on_test_done), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "tarnwick_test");
  }
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(shell.invoke_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, testing);
  webkit_settings_set_enable_developer_extras(settings, !env_or_empty("TARNWICK_DEVTOOLS").empty());
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  // Closing from script destroys the window, whose destroy signal quits the loop.
  g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     gtk_widget_destroy(g_shell->window);
                   }),
                   nullptr);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell.window), "tarnwick");
  gtk_window_set_role(GTK_WINDOW(shell.window), "main");
  gtk_window_set_default_size(GTK_WINDOW(shell.window), 900, 720);
  gtk_window_set_icon_name(GTK_WINDOW(shell.window), "tarnwick");
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  // Attached before loading so replies and events can reach the page from the first call.
  shell.app->attach(shell.view, GTK_WINDOW(shell.window));
  webkit_web_view_load_uri(shell.view, kStartUri);
  gtk_widget_show_all(shell.window);

  // Setup runs on the main thread before the loop dispatches any call.
  if (auto ready = setup_app_state(*shell.app, backend); !ready) {
    // A setup failure ends the process before the loop ever dispatches a page call.
    std::fprintf(stderr, "%s\n", setup_failure_text(ready.error()).c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }

  // Returns after gtk_main_quit: the window destroyed, a test run finished, or a test timeout.
  gtk_main();
  // From here emit refuses and pick_folder panics, since nothing posted would run.
  g_loop_ended.store(true);
  // Work still running on other threads ends with the process; no shutdown
  // work of the application runs (the index and the registry hold what
  // their last commit and save wrote).
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips destructors, so neither Runtime nor Shell is torn down and other threads stop
  // where they are.
  std::_Exit(shell.exit_code);
}

}  // namespace tarnwick
