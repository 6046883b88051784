#include <cstdlib>

#include "toolkit/web_view.h"

namespace drovek::toolkit {

void prepare_web_views() {
  // The dashboard is a plain page that gains nothing from GL: drawn without
  // it, WebKit's web process needs about half the memory and a sixth of the
  // idle CPU, and the page shows sooner. The policy has to
  // be in place before the first load (wxWidgets loads inside Create(), and
  // switching it on a running web process crashes that process), so it is
  // set the one way WebKit reads before any view exists: its own variable,
  // read once when the first view's settings are made. A value the user has
  // set is kept: WEBKIT_DISABLE_COMPOSITING_MODE=0 turns acceleration back on.
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace drovek::toolkit
