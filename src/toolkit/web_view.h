// What differs between the desktops' web views: how they are made lighter,
// and how a window's view is kept to its origin and asks before it saves.
#pragma once

#include <wx/webview.h>

#include <functional>
#include <string>

#include "toolkit/web/url.h"

namespace drovek::toolkit {

// Once, before the toolkit starts and before any other thread runs.
void prepare_web_views();

// Once the toolkit has started, before the program goes by the application's
// id (go_by_app_id): the views' data and cache directories keep the names
// they have always had, the executable's.
void settle_web_data_dirs();

// Before each view is made, once the toolkit has started: the views keep
// their data (local storage, and cookies with an expiry) across starts,
// where the desktop's web view keeps an application's data; cookies without
// an expiry end with the application.
void keep_web_data();

struct WebViewGuard {
  Url home;  // the origin the view keeps to
  // Receives the http and https addresses of other origins that the page
  // asked to show; the view stays where it is.
  std::function<void(const std::string& url)> on_foreign_address;
  // Told, after the failure, when a page of the home origin did not load
  // for want of an answer (nothing listens, the connection broke off, no
  // answer in time), with the engine's own words; the view shows nothing of
  // its own about it.
  std::function<void(const std::string& reason)> on_no_answer;
};

// Before the view of a window on `home` is created: the desktop's web view
// may check requests in processes of its own, which learn the origin here.
void prepare_web_view_for(const Url& home);

// Right after the view is created, before the main loop runs again: from
// then on the view shows only `home`'s origin and the application's own
// content (a page and its redirects alike), refuses every other scheme with
// a log line, and saves a download only where the user picks in a save
// dialog; where it cannot ask, it refuses the download with a log line.
// A new window of another origin goes to the browser within the page's
// budget; the view takes its event before the handlers bound earlier, which
// get the rest.
void guard_web_view(wxWebView& view, WebViewGuard guard);

// Loads `home`, which the view keeps to from now on.
void load_home(wxWebView& view, const Url& home);

// Shows the application's own page (whole HTML) in place of whatever the
// view shows, as a document of no origin, until load_home.
void show_own_page(wxWebView& view, const std::string& html);

// When the engine's process that draws a view's page dies, the view logs it
// and shows again at once what it showed (its home, or its own page); if it
// dies again within 10 s of that, the view stays as it is until this is
// called (the user opens the panel): whether it showed it again.
bool reload_lost_page(wxWebView& view);

// At exit: no more save or print dialogs. The open ones are cancelled,
// every download still waiting for a dialog is cancelled, and so is each
// that starts from now on, and no page prints: nothing is written or
// printed. Where the web view would leave a download under way half written
// (macOS), it is cancelled and what it wrote removed.
void close_web_dialogs();

}  // namespace drovek::toolkit
