// The downloads of macOS's web view: each asks where to save it, in a save
// panel of its own, one panel at a time.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "common/log.h"
#include "common/result.h"
#include "toolkit/web/one_at_a_time.h"
#include "toolkit/web/web_policy.h"
#include "toolkit/web_view.h"
#include "toolkit/web_view_macos.h"

namespace drovek::toolkit {
namespace {

// A download waiting for the user to pick where it goes: `answer` is
// WebKit's, called once with the place or nil, which cancels it.
struct SaveRequest {
  wxWeakRef<wxWebView> view;
  std::string url;
  std::string name;  // already a plain file name
  void (^answer)(NSURL* destination);
};

// The user's Downloads folder where there is one, else the home folder.
wxString save_folder() {
  NSURL* downloads = [[NSFileManager defaultManager] URLsForDirectory:NSDownloadsDirectory
                                                            inDomains:NSUserDomainMask]
                         .firstObject;
  const std::string folder = download_folder(downloads.fileSystemRepresentation,
                                             NSHomeDirectory().fileSystemRepresentation);
  return wxString(folder.c_str(), *wxConvFileName);
}

// Set at exit: no dialog is shown any more, and each download still
// waiting for one is cancelled.
bool stopped_asking = false;

// Asks where to save; nil when the user cancels, the view is gone or the
// application is ending, so that nothing is written without the user's
// choice.
NSURL* chosen_destination(const SaveRequest& request) {
  if (!request.view || stopped_asking) return nil;
  wxFileDialog dialog(wxGetTopLevelParent(request.view), wxString::FromUTF8("保存下载的文件"),
                      save_folder(), wxString::FromUTF8(request.name),
                      wxFileSelectorDefaultWildcardStr, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return nil;
  const auto path = dialog.GetPath().fn_str();
  return [NSURL fileURLWithFileSystemRepresentation:path.data() isDirectory:NO relativeToURL:nil];
}

// The place for the download's bytes, reserved beside `chosen`: nothing when
// none can be made there (logged).
std::optional<SavePlace> reserve_save_place(const std::string& url, const std::string& chosen) {
  const std::string::size_type slash = chosen.rfind('/');
  std::string partial = (slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1)) +
                        ".drovek-download-XXXXXX";
  const int fd = ::mkstemp(partial.data());
  if (fd < 0) {
    log_app("下载 " + shown_address(url) + " 失败: " + OsError::last().text());
    return std::nullopt;
  }
  ::close(fd);
  // Reserved by its unique name; WKDownload makes the file itself.
  ::unlink(partial.c_str());
  return SavePlace{chosen, std::move(partial)};
}

// One save dialog at a time: the downloads that start meanwhile wait for it.
OneAtATime<SaveRequest>& waiting_saves() {
  static OneAtATime<SaveRequest> saves(
      [](SaveRequest& request) { request.answer(chosen_destination(request)); });
  return saves;
}

// Asked after WebKit's call has returned, so that no dialog's loop runs
// inside it; the download waits until then.
void ask_where_to_save(SaveRequest request) {
  if (waiting_saves().add(std::move(request))) {
    wxTheApp->CallAfter([] { waiting_saves().answer_waiting(); });
  }
}

// The downloads of every view, which the exit ends.
NSHashTable<DrovekDownloads*>* all_downloads() API_AVAILABLE(macos(11.3)) {
  static NSHashTable<DrovekDownloads*>* downloads = [NSHashTable weakObjectsHashTable];
  return downloads;
}

// The address of a download as its log lines show it.
std::string shown_download(WKDownload* download) API_AVAILABLE(macos(11.3)) {
  return shown_address(address_of(download.originalRequest.URL));
}

}  // namespace

bool is_attachment(NSURLResponse* response) {
  if (![response isKindOfClass:[NSHTTPURLResponse class]]) return false;
  // Looked up by hand, whatever the case of its name: macOS has
  // valueForHTTPHeaderField: for answers only from 10.15 on.
  NSDictionary* headers = ((NSHTTPURLResponse*)response).allHeaderFields;
  for (id name in headers) {
    if (![name isKindOfClass:[NSString class]] ||
        [(NSString*)name caseInsensitiveCompare:@"Content-Disposition"] != NSOrderedSame) {
      continue;
    }
    id disposition = [headers objectForKey:name];
    return [disposition isKindOfClass:[NSString class]] &&
           [[(NSString*)disposition lowercaseString] hasPrefix:@"attachment"];
  }
  return false;
}

void stop_asking_where_to_save() {
  stopped_asking = true;
  // The open save panel runs a modal session inside the main loop; it ends
  // as if cancelled, and those waiting after it are answered nil.
  if (NSApp.modalWindow != nil) [NSApp abortModal];
  // WKDownload would leave the part it wrote beside the place chosen.
  if (@available(macOS 11.3, *)) {
    for (DrovekDownloads* downloads in all_downloads()) [downloads cancelRunning];
  }
}

}  // namespace drovek::toolkit

using drovek::toolkit::SaveRequest;

@implementation DrovekDownloads
- (void)watch:(WKDownload*)download {
  if (running == nil) running = [NSMutableSet set];
  [running addObject:download];
  [drovek::toolkit::all_downloads() addObject:self];
  download.delegate = self;
}

- (void)cancelRunning {
  for (WKDownload* download in running.allObjects) {
    const auto found = places.find((__bridge const void*)download);
    // One still waiting for its place is answered nil.
    if (found == places.end()) continue;
    const std::string partial = std::move(found->second.partial);
    places.erase(found);
    // Now, and again once WebKit has stopped writing, should it have made
    // the file only after this.
    ::unlink(partial.c_str());
    [download cancel:^(NSData*) {
      ::unlink(partial.c_str());
    }];
  }
}

- (void)download:(WKDownload*)download
    decideDestinationUsingResponse:(NSURLResponse*)response
                 suggestedFilename:(NSString*)suggestedFilename
                 completionHandler:(void (^)(NSURL* destination))completionHandler {
  (void)response;
  const std::string url = drovek::toolkit::address_of(download.originalRequest.URL);
  __weak DrovekDownloads* weak_self = self;
  drovek::toolkit::ask_where_to_save(SaveRequest{
      view, url, drovek::toolkit::plain_file_name(drovek::toolkit::text_of(suggestedFilename)),
      ^(NSURL* chosen) {
        DrovekDownloads* downloads = weak_self;
        std::optional<drovek::toolkit::SavePlace> place;
        if (chosen != nil && downloads != nil) {
    place = drovek::toolkit::reserve_save_place(url, chosen.fileSystemRepresentation);
        }
        if (!place) {
    completionHandler(nil);
    return;
        }
        NSURL* partial = [NSURL fileURLWithFileSystemRepresentation:place->partial.c_str()
                                                        isDirectory:NO
                                                      relativeToURL:nil];
        downloads->places[(__bridge const void*)download] = std::move(*place);
        completionHandler(partial);
}
});
}

- (void)downloadDidFinish:(WKDownload*)download {
  const auto found = places.find((__bridge const void*)download);
  if (found != places.end()) {
    const drovek::toolkit::SavePlace place = std::move(found->second);
    places.erase(found);
    if (::rename(place.partial.c_str(), place.chosen.c_str()) != 0) {
      drovek::log_app("下载 " + drovek::toolkit::shown_download(download) +
                      " 失败: " + drovek::OsError::last().text());
      ::unlink(place.partial.c_str());
    }
  }
  [running removeObject:download];
}

- (void)download:(WKDownload*)download
    didFailWithError:(NSError*)error
          resumeData:(NSData*)resumeData {
  (void)resumeData;
  // What was written so far goes; the place chosen is as it was.
  const auto found = places.find((__bridge const void*)download);
  if (found != places.end()) {
    ::unlink(found->second.partial.c_str());
    places.erase(found);
  }
  [running removeObject:download];
  // Cancelled: the user chose no place.
  if ([error.domain isEqualToString:NSURLErrorDomain] && error.code == NSURLErrorCancelled) return;
  drovek::log_app("下载 " + drovek::toolkit::shown_download(download) +
                  " 失败: " + drovek::toolkit::text_of(error.localizedDescription));
}
@end
