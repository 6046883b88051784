// The downloads of GTK's web view: each asks where to save it, in a save
// dialog of its own, one dialog at a time.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <wx/app.h>
#include <wx/toplevel.h>

#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "desktop/glib_ptr.h"
#include "toolkit/web/one_at_a_time.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_view.h"
#include "toolkit/web_view_gtk.h"

namespace drovek::toolkit {
namespace {

// Whether the answer suggests a file name with a "/" in it, plain or
// percent-encoded. WebKit crashes on working out such a name (the network
// process on a download, and this process when asked for it), before anyone
// is asked where to save, so the header is read as it came.
bool names_a_path(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition == nullptr) return false;
  const std::string value = disposition;
  return value.find('/') != std::string::npos || value.find("%2F") != std::string::npos ||
         value.find("%2f") != std::string::npos;
}

std::string download_uri(WebKitDownload* download) {
  return request_uri(webkit_download_get_request(download));
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    return;
  }
  log_app("下载 " + shown_address(download_uri(download)) + " 失败: " + error->message);
}

// A download waiting to be asked about.
struct PendingSave {
  SharedGuard guard;
  GlibPtr<WebKitDownload, g_object_unref> download;
  std::string name;
};

// The dialog that is open, and the download it asks about. The dialog runs
// no loop of its own (it answers through its response), so the tray menu and
// the exit go on as usual while it is open. Once the application is ending,
// none is asked: each download is cancelled.
struct SaveDialog {
  GtkWidget* dialog = nullptr;
  std::optional<PendingSave> asked;
  bool ending = false;
};

SaveDialog& save_dialog() {
  static SaveDialog dialog;  // main thread only
  return dialog;
}

void ask_where_to_save(PendingSave& save);

// One save dialog at a time, so that dialogs never pile up: a download that
// starts while one is open waits and is asked next, in the order they came.
OneAtATime<PendingSave>& waiting_saves() {
  static OneAtATime<PendingSave> saves(ask_where_to_save);  // main thread only
  return saves;
}

// GTK holds a modal dialog's grab within the dialog's window group. Alone in
// a group of its own, the dialog keeps its place above the window it belongs
// to, and the tray icon and its menu go on working.
void keep_grab_to_itself(GtkWidget* dialog) {
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(dialog));
  g_object_unref(group);  // the window holds it
}

// Nothing is written unless the user picks a place.
void on_save_response(GtkDialog* dialog, gint response, gpointer) {
  SaveDialog& open = save_dialog();
  PendingSave save = std::move(*open.asked);
  open.asked.reset();
  open.dialog = nullptr;
  const GCharPtr uri(response == GTK_RESPONSE_ACCEPT && !open.ending
                         ? gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))
                         : nullptr);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (uri) {
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(save.download.get(), TRUE);
    webkit_download_set_destination(save.download.get(), uri.get());
  } else {
    webkit_download_cancel(save.download.get());
  }
  waiting_saves().answered();
}

// Another program may destroy the dialog's window, and GTK the dialog with
// it: its download is cancelled, as if the user had cancelled it, and the
// next is asked, once GTK is done with the window.
void on_save_dialog_destroyed(GtkWidget* dialog, gpointer) {
  SaveDialog& open = save_dialog();
  if (open.dialog != dialog) return;  // answered: its answer destroyed it
  const PendingSave save = std::move(*open.asked);
  open.asked.reset();
  open.dialog = nullptr;
  webkit_download_cancel(save.download.get());
  wxTheApp->CallAfter([] { waiting_saves().answered(); });
}

void ask_where_to_save(PendingSave& save) {
  SaveDialog& open = save_dialog();
  if (open.ending || !save.guard->view) {
    webkit_download_cancel(save.download.get());
    return;
  }
  GtkWindow* parent = GTK_WINDOW(wxGetTopLevelParent(save.guard->view)->GetHandle());
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new("保存下载的文件", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "取消",
                                  GTK_RESPONSE_CANCEL, "保存", GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(
      chooser,
      download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir()).c_str());
  gtk_file_chooser_set_current_name(chooser, save.name.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  keep_grab_to_itself(dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_save_dialog_destroyed), nullptr);
  open.asked = std::move(save);
  open.dialog = dialog;
  waiting_saves().answer_later();
  gtk_widget_show(dialog);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  if (save_dialog().ending) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The download waits until it is decided.
  g_object_ref(download);
  if (waiting_saves().add({*static_cast<SharedGuard*>(data),
                           GlibPtr<WebKitDownload, g_object_unref>(download),
                           plain_file_name(suggested ? suggested : "")})) {
    // After the signal, so that the dialog is not made inside WebKit's
    // emission.
    wxTheApp->CallAfter([] { waiting_saves().answer_waiting(); });
  }
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const SharedGuard& guard = *static_cast<SharedGuard*>(data);
  if (!guard->view || webkit_download_get_web_view(download) != guard->native) return;
  connect(download, "decide-destination", on_decide_destination, guard);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

struct ContextHandler {
  WebKitWebContext* context;
  gulong id;
};

// The context outlives the view; its handler goes with the view.
void disconnect_context(gpointer data, GObject*) {
  auto* handler = static_cast<ContextHandler*>(data);
  g_signal_handler_disconnect(handler->context, handler->id);
  delete handler;
}

}  // namespace

bool decide_download(const Guard& guard, WebKitResponsePolicyDecision* response) {
  auto* decision = WEBKIT_POLICY_DECISION(response);
  const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
  // A file the dashboard built is saved as any download.
  if (is_own_blob(url, guard.options.home) &&
      webkit_response_policy_decision_is_main_frame_main_resource(response)) {
    webkit_policy_decision_download(decision);
    return true;
  }
  if (names_a_path(webkit_response_policy_decision_get_response(response))) {
    log_app("拒绝下载 " + shown_address(url) + ": 建议的文件名含有 \"/\"");
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

void guard_downloads(const SharedGuard& guard) {
  WebKitWebContext* context = webkit_web_view_get_context(guard->native);
  const gulong id = connect(context, "download-started", on_download_started, guard);
  g_object_weak_ref(G_OBJECT(guard->native), disconnect_context, new ContextHandler{context, id});
}

void stop_asking_where_to_save() {
  SaveDialog& open = save_dialog();
  open.ending = true;
  if (open.dialog != nullptr) {
    cancel_questions_of(open.dialog);
    // Its answer cancels the download, and those still waiting after it.
    gtk_dialog_response(GTK_DIALOG(open.dialog), GTK_RESPONSE_CANCEL);
  } else {
    waiting_saves().answer_waiting();
  }
}

}  // namespace drovek::toolkit
