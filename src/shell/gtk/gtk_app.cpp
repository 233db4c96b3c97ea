// The desktop shell on GTK 3 and WebKitGTK: one window showing the embedded page under
// the app's own scheme, with the bridge, the folder picker and the confirm question.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_builder.h"
#include "shell/bridge.h"
#include "shell/command_thread.h"
#include "shell/data_dir.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread.h"
#include "shell/router.h"
#include "shell/run_or_abort.h"

namespace veltrin {

namespace {

constexpr const char* kScheme = "veltrin";
constexpr std::string_view kOrigin = "veltrin://localhost";
constexpr const char* kChannel = "veltrin";
// As much stack as the main thread has, where the commands used to run.
constexpr std::size_t kCommandStackSize = 8 * 1024 * 1024;

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(101);
}

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u.substr(0, kOrigin.size()) == kOrigin && (u.size() == kOrigin.size() || u[kOrigin.size()] == '/');
}

// One call of the page waiting for its answer. Only the main thread may touch it.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply_(webkit_script_message_reply_ref(r)), context_(c) {
    g_object_ref(context_);
  }
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const InvokeAnswer& answer) {
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_, bridge_answer_text(answer).c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The page's calls still waiting, by number: the command thread carries only the number,
// so no WebKit object is ever touched, or let go of, on that thread.
class PendingReplies {
 public:
  std::uint64_t add(WebKitScriptMessageReply* reply, JSCContext* context) {
    const std::uint64_t id = next_++;
    waiting_.emplace(id, std::make_unique<PendingReply>(reply, context));
    return id;
  }
  // The first answer goes to the page; a later one for the same call finds nothing.
  void send(std::uint64_t id, const InvokeAnswer& answer) {
    const auto it = waiting_.find(id);
    if (it == waiting_.end()) return;
    const std::unique_ptr<PendingReply> pending = std::move(it->second);
    waiting_.erase(it);
    pending->send(answer);
  }

 private:
  std::uint64_t next_ = 1;
  std::unordered_map<std::uint64_t, std::unique_ptr<PendingReply>> waiting_;
};

struct Shell {
  Shell(AppContext ctx, bool dialog, CommandHandler handler)
      : context(std::move(ctx)),
        app(context.config.identifier),
        router{context.capability, dialog ? FolderPicker([this](const FolderPickRequest& r, FolderPicked done) {
                                      pick_folder(r, std::move(done));
                                    })
                                          : FolderPicker(),
               std::move(handler)} {}

  void pick_folder(const FolderPickRequest& request, FolderPicked done);

  AppContext context;
  DesktopApp app;
  Router router;
  const std::string bridge_key = new_bridge_key();
  const WindowConfig* window_config = nullptr;
  std::string start_url;
  GObjectPtr<WebKitWebContext> web_context;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PendingReplies replies;
  // Runs the application's commands; started once the set-up step has run.
  std::unique_ptr<CommandThread> commands;
  // Where the folder picker opens next time; the folder picked last.
  std::optional<std::string> last_picked;
};

void Shell::pick_folder(const FolderPickRequest& request, FolderPicked done) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(request.title.c_str(), GTK_WINDOW(window),
                                                   GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                   GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  // Left alone, the picker opens on its recent files, where no folder can be selected.
  if (const auto start = picker_start_folder(last_picked, g_get_home_dir()))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
  struct Pick {
    Shell* shell;
    FolderPicked done;
  };
  auto on_response = +[](GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<Pick> pick(static_cast<Pick*>(data));
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        pick->shell->last_picked = file;
        path = std::string(file);  // the system's bytes: the answer carries any that are not UTF-8
        g_free(file);
      }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pick->done(std::move(path));
  };
  auto* pick = new Pick{this, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), pick);
  gtk_widget_show(chooser);
}

// No exception may cross into WebKit or out of the command thread.
void route_or_abort(const Router& router, Invocation& inv, const InvokeSource& source) {
  run_or_abort("command " + inv.name, [&] { router.route(inv, source); });
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // Only the app's own page gets answers; navigation elsewhere is refused anyway, and
  // only the top frame's bridge knows the key.
  if (!is_app_uri(webkit_web_view_get_uri(shell.view))) {
    webkit_script_message_reply_return_error_message(reply, "This page may not invoke commands");
    return TRUE;
  }
  const std::uint64_t id = shell.replies.add(reply, jsc_value_get_context(value));
  char* text = jsc_value_to_string(value);
  auto request = parse_bridge_request(text != nullptr ? text : "", shell.bridge_key);
  g_free(text);
  if (!request) {
    shell.replies.send(id, {false, json_string(request.error())});
    return TRUE;
  }
  // Whichever thread answers, the answer reaches the page from the main loop.
  ReplyChannel channel = [&shell, id](InvokeAnswer answer) {
    run_on_main([&shell, id, answer = std::move(answer)] { shell.replies.send(id, answer); });
  };
  Invocation inv{request->cmd, std::move(request->args), std::move(channel), shell.app, shell.app.state()};
  const InvokeSource source{shell.window_config->label, true};
  // The folder picker is a window of its own: it opens here and answers once the user has
  // chosen. Everything else waits its turn on the command thread, so the window stays live.
  if (is_dialog_command(inv.name)) {
    route_or_abort(shell.router, inv, source);
    return TRUE;
  }
  // Refused only once the loop has ended, when no answer could reach the page anyway.
  (void)shell.commands->post(
      [&shell, inv = std::move(inv), source]() mutable { route_or_abort(shell.router, inv, source); });
  return TRUE;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  const Asset* asset = lookup_asset(shell.context.assets, webkit_uri_scheme_request_get_path(request));
  Result<std::string> body = asset != nullptr ? decompress(*asset) : Result<std::string>(fail("no page"));
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string type = content_type_for(asset->key, *body);
  const auto size = static_cast<gint64>(body->size());
  // The bytes own the decompressed text until WebKit has read it.
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      break;
  }
  return "was ended";
}

// Without its process the view keeps showing the last frame and answers nothing.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  std::fprintf(stderr, "veltrin: the page's web process %s; loading the page again\n", termination_text(reason));
  webkit_web_view_load_uri(view, shell.start_url.c_str());
}

// The web view's own storage goes under the app's identifier, its data beside the app's
// and its cache in the cache folder; left alone, WebKit names its folders after the program.
GObjectPtr<WebKitWebsiteDataManager> new_data_manager(const DesktopApp& app) {
  const auto data = app.private_data_dir();
  const auto cache = app.private_cache_dir();
  // Then nothing is kept, rather than kept under the program's name; without a data folder
  // the set-up step stops the program anyway.
  if (!data || !cache) return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr));
}

// window.confirm: a modal yes/no question over the window.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  auto& shell = *static_cast<Shell*>(data);
  GtkWidget* question = gtk_message_dialog_new(GTK_WINDOW(shell.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_YES_NO, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(question), shell.window_config->title.c_str());
  const int response = gtk_dialog_run(GTK_DIALOG(question));
  gtk_widget_destroy(question);
  webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_YES);
  return TRUE;
}

Status create_main_window(Shell& shell) {
  const auto& windows = shell.context.config.windows;
  for (const WindowConfig& w : windows)
    if (w.label == "main") shell.window_config = &w;
  if (shell.window_config == nullptr) return fail("the configuration has no window labelled main");
  const WindowConfig& config = *shell.window_config;

  shell.web_context.reset(webkit_web_context_new_with_website_data_manager(new_data_manager(shell.app).get()));
  WebKitWebContext* web_context = shell.web_context.get();
  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_asset, &shell, nullptr);
  // Module scripts carry crossorigin; the app's own scheme must count as a CORS-capable origin.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(web_context),
                                                               kScheme);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string origin_pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {origin_pattern.c_str(), nullptr};
  const std::string script =
      bridge_script("(body) => window.webkit.messageHandlers.veltrin.postMessage(body)", shell.bridge_key);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kChannel, nullptr))
    return fail("could not register the page bridge");
  g_signal_connect(content.get(), "script-message-with-reply-received::veltrin", G_CALLBACK(on_invoke), &shell);

  shell.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content.get(), nullptr));
  if (shell.view == nullptr) return fail("could not create the web view");
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_javascript(settings, config.javascript);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);

  shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(shell.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  if (config.min_width && config.min_height) {
    GdkGeometry hints{};
    hints.min_width = *config.min_width;
    hints.min_height = *config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const WindowIcon& icon = shell.context.default_window_icon;
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                        icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
  g_signal_connect(shell.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  if (config.visible) gtk_widget_show_all(shell.window);
  shell.start_url = std::string(kOrigin) + "/" + config.url;
  webkit_web_view_load_uri(shell.view, shell.start_url.c_str());
  return {};
}

}  // namespace

Error AppBuilder::run(AppContext context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(display != nullptr && display[0] != '\0' ? std::string("cannot open display ") + display
                                                         : "cannot open display: DISPLAY is not set");
  }
  // Lives until the process ends.
  auto* shell = new Shell(std::move(context), dialog_, std::move(handler_));

  // The ready event: the window first, then the set-up step, all before the loop
  // handles anything from the page.
  if (auto st = create_main_window(*shell); !st) stop("Failed to setup app: " + st.error());
  if (auto st = setup_(shell->app); !st)
    stop("Failed to setup app: error encountered during setup hook: " + st.error());
  auto commands = CommandThread::start(kCommandStackSize);
  if (!commands) return fail("unable to create the command thread: " + commands.error());
  shell->commands = std::move(*commands);

  gtk_main();
  // The window is gone: show that at once, before the running command, if any, has
  // finished. Commands still waiting are dropped, and so are answers on their way; the
  // state and its connection outlive the thread, which is joined here.
  gdk_display_flush(gdk_display_get_default());
  shell->commands->stop();
  std::exit(0);
}

}  // namespace veltrin
