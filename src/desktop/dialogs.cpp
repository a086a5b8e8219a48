// File choosers and the page's message boxes. Both stay non-blocking: a chooser answers
// from its response signal, so GTK's loop keeps running while the user picks.
#include "desktop/dialogs.hpp"

#include <webkit2/webkit2.h>

#include "desktop/shell_impl.hpp"

namespace vorpex::desktop {
namespace {

// Each FileFilter becomes one GTK filter under its own name, and each extension becomes a glob.
// For example, {"Logs", {"log", "txt"}} gives "*.log" and "*.txt", while "*" stays as it is and
// matches every file.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // The temporary from "*." + ext lives to the end of the full expression, so its c_str() stays
    // valid for the call.
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// GTK returns names in the file system's encoding. Each name is converted to UTF-8, and the raw
// bytes are kept when conversion fails. The list and all its strings are freed before returning.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n != nullptr; n = n->next) {
    const char* name = static_cast<const char*>(n->data);
    gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
    paths.emplace_back(utf8 != nullptr ? utf8 : name);
    g_free(utf8);
  }
  g_slist_free_full(names, g_free);
  return paths;
}

// Owns the chooser until it answered.
template <class Answer>
struct Pending {
  // This is the reference from gtk_file_chooser_native_new. It is released in on_response once the
  // chooser has answered.
  GtkFileChooserNative* chooser;
  Done<Answer> done;
};

// The answer starts empty, so a cancel, a close or any response other than accept reports nothing.
// After done runs, the chooser is unreferenced and the Pending deleted, so this handler must run
// only once for each chooser.
template <class Answer>
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending<Answer>*>(data);
  Answer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    // Chosen at compile time: an open answer gets the whole list. A save answer gets the first
    // path only, and an accept with no path still answers nothing.
    if constexpr (std::is_same_v<Answer, OpenAnswer>) answer = std::move(paths);
    else if (!paths.empty()) answer = std::move(paths.front());
  }
  pending->done(std::move(answer));
  g_object_unref(pending->chooser);
  delete pending;
}

// The Pending is the signal's user data, so it and the chooser live until on_response. Showing
// returns at once, and modality only blocks input to the parent, not GTK's loop.
template <class Answer>
void show(GtkFileChooserNative* chooser, Done<Answer> done) {
  auto* pending = new Pending<Answer>{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_response<Answer>), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// For a confirm, OK maps to true, and Cancel or closing the box maps to false. An alert needs no
// answer. Closing the script dialog lets the page go on, then the reference taken in
// on_script_dialog is dropped and the box destroyed.
void on_message_response(GtkDialog* box, gint response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

// `alert` and `confirm` become message boxes of the desktop; the page waits for them as
// it would for the browser's own.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Only alert and confirm are handled here. Returning FALSE leaves every other dialog type to
  // WebKit's default handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  // The box is modal over the view's toplevel window. "%s" keeps any '%' in the page's message
  // from being read as a format.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))),
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                                          alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                          webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "Vorpex");
  // The extra reference keeps the dialog alive after this handler returns. Returning TRUE marks it
  // as handled, and it is answered later from on_message_response.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_message_response), dialog);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

void choose_to_open(GtkWindow* parent, const OpenDialogRequest& request, Done<OpenAnswer> done) {
  // With directory set, the chooser picks folders. With multiple set, several choices come back
  // together.
  const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Null button labels leave GTK's default accept and cancel labels.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
  add_filters(GTK_FILE_CHOOSER(chooser), request.filters);
  show<OpenAnswer>(chooser, std::move(done));
}

void choose_to_save(GtkWindow* parent, const SaveDialogRequest& request, Done<SaveAnswer> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  // GTK asks before overwriting an existing file. The name field is pre-filled only when a default
  // name was given.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (request.default_name) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.default_name->c_str());
  add_filters(GTK_FILE_CHOOSER(chooser), request.filters);
  show<SaveAnswer>(chooser, std::move(done));
}

void connect_script_dialogs(WebKitWebView* view) {
  // Null user data: the handlers need only the dialog WebKit passes in.
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace vorpex::desktop
