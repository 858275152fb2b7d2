/*
 * Serves the page's facility/dialog/ calls. Each call is checked against the granted permissions,
 * its JSON body is parsed into a DialogRequest, and the dialog is shown on the main thread through
 * on_main_thread while the coroutine waits without holding a worker. Open and save dialogs answer
 * with the picked path, an array of paths when multiple is set, or null when cancelled; message
 * boxes answer true. Every picked path widens the security state's scopes before the answer goes
 * back. Test builds replace the GTK dialogs with a version answered from a file named in an
 * environment variable.
 */
#include "host/shell/linux/dialog.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/shell/file_facility.hpp"
#include "host/shell/linux/main_window.hpp"

namespace storyreel::shell {

using nlohmann::json;

namespace {

struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  enum class Kind { open, save, message } kind = Kind::open;
  std::string title;
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  std::string default_path;
  std::string message;
  std::string level;  // "info", "warning", "error"
};

// A missing or non-string value gives an empty string.
std::string text_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-boolean value counts as false.
bool flag_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Message options may be nested or flat: {"message":"Hi","options":{"kind":"warning"}} and
// {"message":"Hi","kind":"warning"} both give a warning box. For open and save, options that are
// not an object fall back to defaults.
Result<DialogRequest> parse_request(std::string_view op, const json& args) {
  DialogRequest r;
  if (op == "message") {
    r.kind = DialogRequest::Kind::message;
    r.message = text_of(args, "message");
    const json& options = args.contains("options") && args["options"].is_object() ? args["options"] : args;
    r.title = text_of(options, "title");
    r.level = text_of(options, "kind");
    return r;
  }
  // Any other operation name is refused with an error naming it.
  if (op != "open" && op != "save") return fail("facility/dialog/" + std::string(op) + " is not supported on this platform");
  r.kind = op == "open" ? DialogRequest::Kind::open : DialogRequest::Kind::save;
  const json options = args.contains("options") && args["options"].is_object() ? args["options"] : json::object();
  r.title = text_of(options, "title");
  r.default_path = text_of(options, "defaultPath");
  // multiple and directory are honoured only for open; a save request always leaves them false.
  r.multiple = r.kind == DialogRequest::Kind::open && flag_of(options, "multiple");
  r.directory = r.kind == DialogRequest::Kind::open && flag_of(options, "directory");
  if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      // One filter that is not an object fails the whole request, while non-string or empty
      // extensions are just dropped.
      if (!f.is_object()) return fail("Invalid dialog filter");
      Filter filter{text_of(f, "name"), {}};
      if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string() && !e.get<std::string>().empty()) filter.extensions.push_back(e.get<std::string>());
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

// The user's picks, or none when the dialog was cancelled.
using Picked = std::vector<std::string>;

#ifdef STORYREEL_TEST_BUILD
// Whole-app tests set the answer in a file: its content is the path the next
// dialog picks (empty: cancelled). What was asked goes beside it as JSON.
void show_dialog(const DialogRequest& request, std::function<void(Picked)> done) {
  // With the variable unset or empty, every dialog comes back cancelled.
  const char* answer_file = std::getenv("STORYREEL_TEST_DIALOG_ANSWER");
  Picked picked;
  if (answer_file && *answer_file) {
    json asked = {{"defaultPath", request.default_path},
                  {"directory", request.directory},
                  {"kind", request.kind == DialogRequest::Kind::open   ? "open"
                           : request.kind == DialogRequest::Kind::save ? "save"
                                                                        : "message"},
                  {"message", request.message},
                  {"multiple", request.multiple},
                  {"title", request.title}};
    json filters = json::array();
    for (const auto& f : request.filters) filters.push_back({{"extensions", f.extensions}, {"name", f.name}});
    asked["filters"] = filters;
    // The request is written to "<answer file>.asked" before the answer is read, so a test can
    // check what was asked; each non-empty line of the answer file is one pick.
    std::ofstream(std::string(answer_file) + ".asked") << asked.dump();
    std::ifstream in(answer_file);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) picked.push_back(line);
  }
  // A message box records what was asked but never returns picks.
  if (request.kind == DialogRequest::Kind::message) picked.clear();
  done(std::move(picked));
}
#else
// GTK's patterns are case-sensitive; "jpg" must also match Photo.JPG.
std::string any_case_pattern(const std::string& extension) {
  // Example: "jpg" becomes "*.[jJ][pP][gG]"; a bare "*" matches every file.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

// Owns the callback while the dialog is open; the response handler takes it back into a unique_ptr
// and frees it.
struct Pending {
  std::function<void(Picked)> done;
};

void show_dialog(const DialogRequest& request, std::function<void(Picked)> done) {
  GtkWindow* parent = gtk::main_window();
  if (request.kind == DialogRequest::Kind::message) {
    GtkMessageType type = request.level == "error"     ? GTK_MESSAGE_ERROR
                          : request.level == "warning" ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
    GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                            GTK_BUTTONS_OK, "%s", request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
    // Any response, OK or closing the box, destroys it and calls done with no picks.
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                       std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       pending->done({});
                     }),
                     new Pending{std::move(done)});
    gtk_widget_show(box);
    return;
  }

  bool save = request.kind == DialogRequest::Kind::save;
  // Save wins over directory, and directory is only ever set for open requests.
  GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = !request.title.empty() ? request.title : save ? "Save File" : "Open File";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Local-only makes every pick a local file name, which gtk_file_chooser_get_filenames returns.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  // An existing folder opens as the current folder. Otherwise an absolute parent becomes the
  // folder, save proposes the file name, and open preselects an absolute path: save
  // "/home/u/clip.mp4" opens /home/u with "clip.mp4" filled in, a bare "clip.mp4" only fills in
  // the name.
  if (!request.default_path.empty()) {
    std::filesystem::path p(request.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && p.is_absolute()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else if (p.is_absolute()) gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, any_case_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }

  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                     Picked picked;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The list and its strings belong to us: each name is copied into picked,
                       // then freed along with the list.
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* n = names; n; n = n->next) {
                         picked.emplace_back(static_cast<char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                     pending->done(std::move(picked));
                   }),
                   new Pending{std::move(done)});
  gtk_widget_show(dialog);
}
#endif

}  // namespace

Result<void> DialogFacility::init(ShellSetup& setup) {
  const AppContext& context = setup.context();
  SecurityState& state = security_state(context);
  // The lambda captures state and context by reference, so both must outlive the IPC handler.
  setup.ipc().add_prefix("facility/dialog/", [&state, &context](std::string name, Request request)
                                                 -> asio::awaitable<Response> {
    if (auto refused = refuse_unless_granted(state, context, name, request)) co_return *refused;
    std::string op = name.substr(std::string_view("facility/dialog/").size());
    // A body that is not valid JSON or not an object counts as {}, e.g. an empty body opens a
    // default dialog.
    json args = json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) args = json::object();
    auto parsed = parse_request(op, args);
    if (!parsed) co_return ipc_failure(parsed.error());
    DialogRequest dialog = std::move(*parsed);

    // The request is copied into the lambda because the dialog runs on the main thread after this
    // coroutine has suspended; show is named as the header asks.
    std::function<void(std::function<void(Picked)>)> show = [dialog](std::function<void(Picked)> done) {
      show_dialog(dialog, std::move(done));
    };
    auto shown = on_main_thread<Picked>(std::move(show));
    Picked picked = co_await std::move(shown);

    if (dialog.kind == DialogRequest::Kind::message) co_return facility_answer(json(true));
    // Without multiple only the first pick is kept, whatever the source returned.
    if (!dialog.multiple && picked.size() > 1) picked.resize(1);
    // Scopes grow before the answer is sent, so the page can read a picked path as soon as it has
    // it; the flag tells grow whether a folder was picked.
    for (const auto& path : picked) state.scopes.grow(path, dialog.directory);
    if (picked.empty()) co_return facility_answer(json(nullptr));
    if (dialog.multiple) co_return facility_answer(json(picked));
    co_return facility_answer(json(picked.front()));
  });
  return {};
}

}  // namespace storyreel::shell
