#include "downloads.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "gobject.hpp"
#ifdef SHELL_TEST_NETWORK
#include "test_network.hpp"
#endif

namespace shell::gtk {

namespace {

// One open save dialog and the download waiting for it; freed when the dialog answers. While
// it is open its webview is marked as asking, and further downloads of that window are refused:
// a page could otherwise stack dialogs without end.
struct Question {
  GObjectPtr<WebKitDownload> download;
  GObjectPtr<GtkFileChooserNative> chooser;
  GObjectPtr<WebKitWebView> asking;  // none for a download no page started
};

GQuark asking_key() { return g_quark_from_static_string("shell-save-dialog-open"); }

void save_to(WebKitDownload* download, const std::optional<std::string>& uri) {
  if (!uri) {
    webkit_download_cancel(download);
    return;
  }
  // The dialog has asked before replacing a file that exists.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri->c_str());
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  std::optional<std::string> uri;
  if (response == GTK_RESPONSE_ACCEPT)
    if (GCharPtr chosen{gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))}) uri = chosen.get();
  if (question->asking) g_object_set_qdata(G_OBJECT(question->asking.get()), asking_key(), nullptr);
  save_to(question->download.get(), uri);
  g_signal_handlers_disconnect_by_data(dialog, data);
}

GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  // A view outside any window has a toplevel that is no GtkWindow; the dialog then opens without a
  // parent.
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, char* suggested, gpointer) {
#ifdef SHELL_TEST_NETWORK
  if (auto choice = test_save_choice()) {
    save_to(download, *choice);
    return TRUE;
  }
#endif
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (view && g_object_get_qdata(G_OBJECT(view), asking_key())) {
    webkit_download_cancel(download);
    return TRUE;
  }
  auto question = std::make_unique<Question>();
  question->download = ref(download);
  question->asking = ref(view);
  if (view) g_object_set_qdata(G_OBJECT(view), asking_key(), question.get());
  question->chooser.reset(gtk_file_chooser_native_new("Save File", window_of(download), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                      "_Save", "_Cancel"));
  auto* chooser = GTK_FILE_CHOOSER(question->chooser.get());
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, folder ? folder : g_get_home_dir());
  // Only a name is offered; whatever path the response put in it is the user's to see.
  const GCharPtr name(g_path_get_basename(suggested && *suggested ? suggested : "download"));
  gtk_file_chooser_set_current_name(chooser, name.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(question->chooser.get()), TRUE);
  auto* dialog = GTK_NATIVE_DIALOG(question->chooser.get());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), question.release());
  gtk_native_dialog_show(dialog);
  return TRUE;  // the destination comes later, from the dialog's answer
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

void ask_where_to_save_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace shell::gtk
